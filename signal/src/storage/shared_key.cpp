/*
 * Signs texts with an account key given in base64, and formats dates for HTTP headers.
 * sign_with_account_key decodes the key through decode_account_key and decode_base64_strict, then
 * hmac_sha256_base64 computes the MAC and encodes it as base64 again. A key that does not decode
 * comes back as a failure before anything is signed. http_date stands apart from this path and
 * shares no state with it.
 */
#include "signal/src/storage/shared_key.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <chrono>

namespace tandor::signal::storage {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: the two must change together. '=' gives -1 too, so callers have to
// deal with padding first.
int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

// A first pass checks the whole text, so the second can decode without checking symbols. Failures
// name an offset rather than the character, which keeps the key's content out of the error text.
// Empty text decodes to no bytes.
Result<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '=') {
      ++padding;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      return fail(fmt::format("a blank or line break at offset {}", i));
    }
    if (symbol_value(c) < 0) return fail(fmt::format("a symbol outside the base64 alphabet at offset {}", i));
    // Any symbol after a '=' fails, so padding can stand only at the end and subtracting its count
    // from the size leaves just the symbols.
    if (padding > 0) return fail(fmt::format("padding before the symbol at offset {}", i));
  }
  if (text.size() % 4 != 0) return fail("the last group is not completed to four symbols");
  if (padding > 2) return fail("more padding than a group can hold");

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  const std::size_t symbols = text.size() - padding;
  for (std::size_t i = 0; i < symbols; ++i) {
    // Bytes already written out drift off the top of the unsigned value. At most 12 low bits still
    // count here: up to 6 held over and 6 new. For "TWE=", 'T' and 'W' give byte 77 with 4 bits
    // held, and 'E' completes byte 97 with 2 zero bits left. "TWF=" leaves the bits 01 and is
    // refused below.
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(text[i]));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>((bits >> held) & 0xff));
    }
  }
  // Two symbols carry one byte and three carry two; whatever bits are left must be zero, or two
  // texts would decode to the same key.
  if ((bits & ((1u << held) - 1)) != 0) return fail("the last symbol has bits set beyond the encoded bytes");
  return out;
}

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, which would wrap around for fewer than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i + 1 == bytes.size()) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode_account_key(std::string_view key) {
  auto bytes = decode_base64_strict(key);
  if (!bytes) return fail(Error("TANDOR_TABLE_KEY is not valid base64").caused_by(bytes.error()));
  return bytes;
}

std::string hmac_sha256_base64(std::span<const std::uint8_t> key, std::string_view message) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  // An empty key is still a key to HMAC; OpenSSL wants a non-null pointer for it.
  static const std::uint8_t kNoKey = 0;
  const std::uint8_t* key_data = key.empty() ? &kNoKey : key.data();
  HMAC(EVP_sha256(), key_data, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac.data(), &size);
  // OpenSSL sets size to the digest's length, 32 bytes for SHA-256, so only that part of the
  // larger buffer is encoded: 44 characters, the last a '='.
  return encode_base64(std::span(mac.data(), size));
}

Result<std::string> sign_with_account_key(std::string_view key, std::string_view string_to_sign) {
  auto bytes = decode_account_key(key);
  if (!bytes) return fail(std::move(bytes.error()));
  return hmac_sha256_base64(*bytes, string_to_sign);
}

// The names come from fixed English tables, so the text does not depend on a locale.
std::string http_date(Clock::WallTime at) {
  using namespace std::chrono;
  static constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto seconds = floor<std::chrono::seconds>(at);
  // Rounding down rather than towards zero keeps the time of day non-negative before 1970: one
  // second before the epoch gives "Wed, 31 Dec 1969 23:59:59 GMT".
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const hh_mm_ss clock{seconds - day};
  // c_encoding counts from Sunday as 0, matching kDays, while months count from 1 and need the
  // subtraction.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[weekday{day}.c_encoding()],
                     static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<int>(date.year()), clock.hours().count(), clock.minutes().count(),
                     clock.seconds().count());
}

}  // namespace tandor::signal::storage
