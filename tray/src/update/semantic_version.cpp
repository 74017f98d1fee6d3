/*
 * Turns version text into its parts and back, and ranks two versions. Parsing cuts the build
 * metadata off first, then the pre-release, and reads the three numbers from what remains; the
 * first bad part ends it with an error. Ranking walks the same parts from major to build and stops
 * at the first difference. The identifier checks made while parsing are what let the comparison
 * work on plain strings.
 */
#include "tray/src/update/semantic_version.hpp"

#include <charconv>
#include <fmt/format.h>

namespace tandor::tray {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view text) {
  return !text.empty() &&
         text.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-") ==
             std::string_view::npos;
}

// The digit check comes first, so from_chars sees no sign or space and can fail only on overflow:
// 18446744073709551615 is read, one more is "too large". A lone "0" passes, "01" does not.
Result<std::uint64_t> read_number(std::string_view text, std::string_view what) {
  if (!is_digits(text)) return fail(fmt::format("invalid {} number", what));
  if (text.size() > 1 && text[0] == '0') return fail(fmt::format("{} number has a leading zero", what));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return fail(fmt::format("{} number is too large", what));
  return value;
}

Result<std::vector<std::string>> read_identifiers(std::string_view text, bool pre_release) {
  std::vector<std::string> identifiers;
  // With no dot left, substr takes the whole rest and the loop ends after storing it. A trailing
  // dot, as in "beta.", leaves an empty text for the next round, which is_identifier refuses.
  for (;;) {
    auto dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (!is_identifier(part)) return fail(pre_release ? "invalid pre-release identifier" : "invalid build metadata");
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return fail("pre-release number has a leading zero");
    }
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) return identifiers;
    text.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = is_digits(a);
  const bool b_number = is_digits(b);
  // Pre-release numbers stay text, so their size has no limit: "9" ranks below "10" because it is
  // shorter, and equal lengths compare digit by digit.
  if (a_number && b_number) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros in pre-releases
    return a.compare(b) <=> 0;
  }
  if (a_number != b_number) return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

// The installer path the update check accepts and the downloaded file's name both contain this
// text, so changing the format changes which installers match.
std::string SemanticVersion::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) out += fmt::format("+{}", fmt::join(build, "."));
  return out;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The plus is looked for before the dash because build metadata may contain dashes: in
  // "1.6.0+a-b" the dash must not start a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = read_identifiers(text.substr(plus + 1), false);
    if (!build) return fail(build.error());
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = read_identifiers(text.substr(dash + 1), true);
    if (!pre) return fail(pre.error());
    version.pre_release = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto first = text.find('.');
  auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return fail("expected major.minor.patch");
  auto major = read_number(text.substr(0, first), "major");
  if (!major) return fail(major.error());
  auto minor = read_number(text.substr(first + 1, second - first - 1), "minor");
  if (!minor) return fail(minor.error());
  auto patch = read_number(text.substr(second + 1), "patch");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // Having no list means opposite things for the two parts: 1.6.0-beta.1 is below 1.6.0, which is
  // below 1.6.0+build.7.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_lists(a.pre_release, b.pre_release); order != 0) return order;
  if (a.build.empty() != b.build.empty()) {
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  }
  return compare_lists(a.build, b.build);
}

}  // namespace tandor::tray
