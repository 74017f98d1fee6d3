/*
 * Checks how an update manifest is read and how versions are ordered. Each table case edits a
 * valid set of JSON field texts, manifest() joins them into one document, and
 * read_update_manifest() judges it against a fixed store origin and the running version 1.5.2.
 * There are three outcomes: an error, an empty value for up to date, or an offer. A second test
 * walks an ascending list of versions and then a list of malformed ones.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "tray/src/update/semantic_version.hpp"
#include "tray/src/update/update_check.hpp"

namespace tandor::tray {
namespace {

constexpr std::string_view kStore = "https://releases.example.test";
const std::string kBuild(40, 'a');
// The second run of 16 digits is upper case and the others lower, so the all-upper-case digest
// expected from an accepted manifest shows that the reader normalises it.
const std::string kDigest = "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

struct Fields {
  std::string schema = "1";
  std::string channel = "\"beta\"";
  std::string version = "\"1.6.0\"";
  std::string build = "\"" + kBuild + "\"";
  std::string installer_url = "\"https://releases.example.test/releases/tandor-setup-1.6.0\"";
  std::string sha256 = "\"" + kDigest + "\"";
  std::string notes = "\"Faster start\"";
  // Pasted straight after the notes value, so it must bring its own leading comma: `,"size":1`
  // adds an eighth member, empty text adds none.
  std::string extra;
};

std::string manifest(const Fields& f) {
  // Doubled braces are fmt's escape for one literal brace, so the tail stands for notes, extra and
  // the closing brace.
  return fmt::format(R"({{"schema":{},"channel":{},"version":{},"build":{},"installer_url":{},"sha256":{},"notes":{}{}}})",
                     f.schema, f.channel, f.version, f.build, f.installer_url, f.sha256, f.notes, f.extra);
}

struct ManifestCase {
  const char* what;
  Fields fields;
  // Available with this version, UpToDate (empty), or the failure's outermost message.
  std::optional<std::string> offered;
  // Empty when reading must succeed; when it is set, the test never looks at `offered`.
  std::string failure;
};

// Starts from the accepted defaults, so a refusal can only come from what `change` touched.
Fields with(std::function<void(Fields&)> change) {
  Fields f;
  change(f);
  return f;
}

class ManifestValidation : public ::testing::TestWithParam<ManifestCase> {};

TEST_P(ManifestValidation, AcceptsOrRefuses) {
  const auto& c = GetParam();
  auto read = read_update_manifest(manifest(c.fields), kStore, "1.5.2");
  if (!c.failure.empty()) {
    ASSERT_FALSE(read) << c.what;
    // Compares the outermost message only; the full error text is printed when the comparison
    // fails.
    EXPECT_EQ(read.error().message(), c.failure) << c.what << ": " << read.error().full();
    return;
  }
  ASSERT_TRUE(read) << c.what << ": " << read.error().full();
  // A successful read may still hold no offer: that is the up-to-date answer, distinct from an
  // error.
  if (!c.offered) {
    EXPECT_FALSE(*read) << c.what;
    return;
  }
  ASSERT_TRUE(*read) << c.what;
  EXPECT_EQ((*read)->version.text(), *c.offered);
  EXPECT_EQ((*read)->sha256, "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ManifestValidation,
    ::testing::Values(
        ManifestCase{"valid", Fields{}, "1.6.0", ""},
        ManifestCase{"channel Beta", with([](Fields& f) { f.channel = "\"Beta\""; f.build = "\"x\""; }), {}, "unsupported update manifest"},
        ManifestCase{"schema 2", with([](Fields& f) { f.schema = "2"; }), {}, "unsupported update manifest"},
        ManifestCase{"upper-case build", with([](Fields& f) { f.build = "\"" + std::string(39, 'a') + "A\""; }), {}, "invalid update identity"},
        ManifestCase{"short digest", with([](Fields& f) { f.sha256 = "\"abc\""; }), {}, "invalid update identity"},
        ManifestCase{"notes of 500 bytes", with([](Fields& f) { f.notes = "\"" + std::string(500, 'n') + "\""; }), "1.6.0", ""},
        ManifestCase{"notes of 501 bytes", with([](Fields& f) { f.notes = "\"" + std::string(501, 'n') + "\""; }), {}, "invalid update notes"},
        ManifestCase{"notes with a tab", with([](Fields& f) { f.notes = "\"a\\tb\""; }), {}, "invalid update notes"},
        ManifestCase{"notes with U+0085", with([](Fields& f) { f.notes = "\"a\\u0085b\""; }), {}, "invalid update notes"},
        ManifestCase{"extra member", with([](Fields& f) { f.extra = ",\"size\":1"; }), {}, "invalid update manifest"},
        ManifestCase{"duplicate member", with([](Fields& f) { f.extra = ",\"notes\":\"x\""; }), {}, "invalid update manifest"},
        ManifestCase{"bad version", with([](Fields& f) { f.version = "\"1.6\""; }), {}, "invalid update version"},
        ManifestCase{"relative installer URL", with([](Fields& f) { f.installer_url = "\"/releases/tandor-setup-1.6.0\""; }), {}, "invalid installer URL"},
        ManifestCase{"query", with([](Fields& f) { f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.6.0?x=1\""; }), {}, "untrusted installer URL"},
        ManifestCase{"empty query", with([](Fields& f) { f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.6.0?\""; }), {}, "untrusted installer URL"},
        ManifestCase{"fragment", with([](Fields& f) { f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.6.0#a\""; }), {}, "untrusted installer URL"},
        ManifestCase{"http", with([](Fields& f) { f.installer_url = "\"http://releases.example.test/releases/tandor-setup-1.6.0\""; }), {}, "untrusted installer URL"},
        ManifestCase{"other host", with([](Fields& f) { f.installer_url = "\"https://evil.example.test/releases/tandor-setup-1.6.0\""; }), {}, "untrusted installer URL"},
        ManifestCase{"other version in the name", with([](Fields& f) { f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.7.0\""; }), {}, "untrusted installer URL"},
        ManifestCase{"host in upper case", with([](Fields& f) { f.installer_url = "\"https://RELEASES.example.test/releases/tandor-setup-1.6.0\""; }), "1.6.0", ""},
        ManifestCase{"same version", with([](Fields& f) {
                       // The URL has to name the manifest's own version, or the case would be
                       // about an untrusted URL, so both fields move together.
                       f.version = "\"1.5.2\"";
                       f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.5.2\"";
                     }), std::nullopt, ""},
        ManifestCase{"older version", with([](Fields& f) {
                       f.version = "\"1.5.1\"";
                       f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.5.1\"";
                     }), std::nullopt, ""},
        ManifestCase{"build metadata is newer", with([](Fields& f) {
                       // SemVer precedence ignores build metadata, but here it counts:
                       // 1.5.2+build.7 is offered to a client running 1.5.2.
                       f.version = "\"1.5.2+build.7\"";
                       f.installer_url = "\"https://releases.example.test/releases/tandor-setup-1.5.2+build.7\"";
                     }), "1.5.2+build.7", ""}));

// Numeric parts compare as numbers, so beta.2 comes before beta.11 and 1.6.0 before 1.10.0. A
// pre-release sorts below its release, and a release with build metadata above the plain one.
TEST(SemanticVersion, TotalOrder) {
  const char* ascending[] = {"1.5.2-alpha", "1.5.2-alpha.1", "1.5.2-alpha.beta", "1.5.2-beta.2", "1.5.2-beta.11",
                             "1.5.2-rc.1",  "1.5.2",         "1.5.2+build.2",    "1.5.2+build.11", "1.6.0-beta.1",
                             "1.6.0",       "1.10.0",        "2.0.0"};
  // Compares neighbours only, 12 pairs for the 13 entries, so a new version must be inserted at
  // its exact place in the order.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
  }
  // In turn: a missing number, a leading zero, an empty pre-release, a numeric pre-release part
  // with a leading zero, letters for numbers, empty build metadata, and an empty part between two
  // dots.
  for (const char* bad : {"1.5", "01.5.2", "1.5.2-", "1.5.2-01", "a.b.c", "1.5.2+", "1.5.2-a..b"}) {
    EXPECT_FALSE(parse_semantic_version(bad)) << bad;
  }
}

}  // namespace
}  // namespace tandor::tray
