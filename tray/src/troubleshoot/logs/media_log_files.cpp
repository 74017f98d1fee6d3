/*
 * Recognises media log files by name, reads a bounded piece from their end and words the age of an
 * event. The functions are independent and keep no state; read_log_tail reports system errors as
 * text, while the name check gives an empty result.
 */
#include "tray/src/troubleshoot/logs/media_log_files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "platform/process/child_process.hpp"

namespace tandor::tray {

std::optional<std::uint32_t> parse_media_log_name(std::string_view name) {
  constexpr std::string_view kPrefix = "tandor-media-";
  constexpr std::string_view kSuffix = ".jsonl";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  auto digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty() || digits.size() > 10 || digits[0] == '0') return std::nullopt;
  // Ten digits at most fit easily in 64 bits, so the range can be checked after the loop:
  // 4294967296 is read correctly and then refused.
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 4294967295u) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

bool is_build_id(std::string_view text) {
  return text.size() >= 7 && text.size() <= 40 &&
         text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

Result<LogTail> read_log_tail(const std::filesystem::path& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(Error(std::strerror(errno)));
  const off_t size = ::lseek(file.get(), 0, SEEK_END);
  if (size < 0) return fail(Error(std::strerror(errno)));
  // A file of 131073 bytes is read from offset 1, a shorter one from 0.
  const off_t start = size > static_cast<off_t>(kLogTailBytes) ? size - static_cast<off_t>(kLogTailBytes) : 0;
  if (::lseek(file.get(), start, SEEK_SET) < 0) return fail(Error(std::strerror(errno)));
  LogTail tail;
  tail.bytes.resize(kLogTailBytes);
  std::size_t filled = 0;
  // A read may return less than asked or be interrupted by a signal, so it repeats until the
  // buffer is full or the file ends. Bytes appended meanwhile cannot push it past the limit.
  while (filled < kLogTailBytes) {
    ssize_t got = ::read(file.get(), tail.bytes.data() + filled, kLogTailBytes - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(Error(std::strerror(errno)));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  tail.bytes.resize(filled);
  tail.truncated = size > static_cast<off_t>(kLogTailBytes);
  if (tail.truncated) {
    // The cut may have split a line.
    auto feed = tail.bytes.find('\n');
    tail.bytes = feed == std::string::npos ? std::string() : tail.bytes.substr(feed + 1);
  }
  return tail;
}

std::string describe_log_age(std::uint64_t event_ms, std::uint64_t now_ms) {
  // Checked first because the unsigned subtraction below would wrap to a huge age. The divisions
  // round down, so 119999 ms gives "1 min ago".
  if (now_ms < event_ms) return "recorded with a future clock";
  const std::uint64_t age = now_ms - event_ms;
  if (age < 60000) return "less than a minute ago";
  if (age < 3600000) return fmt::format("{} min ago", age / 60000);
  if (age < 86400000) return fmt::format("{} h ago", age / 3600000);
  return fmt::format("{} days ago", age / 86400000);
}

}  // namespace tandor::tray
