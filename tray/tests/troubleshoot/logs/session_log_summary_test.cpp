/*
 * Checks how media session logs are condensed into the lines and the latest outcome that
 * troubleshooting shows. The fixture writes JSON-lines files into a temporary folder, gives them
 * chosen ages and runs summarize_session_logs against a clock fixed at kNow, so that ages and
 * order are repeatable. The expected sentences are spelled out in full, so a change of wording has
 * to be made here as well. The last two tests cover the helpers underneath: file names, build ids,
 * ages and reading the tail of a log.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>

#include "common/clock.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/troubleshoot/logs/media_log_files.hpp"
#include "tray/src/troubleshoot/logs/session_log_summary.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNow = 1'700'000'000'000;
const std::string kBuild = "0123456789abcdef0123456789abcdef01234567";

// The payload is inserted as raw JSON, so a string payload must bring its own quotes, as in
// R"("Failed")".
std::string event(std::string_view role, std::uint64_t at, std::string_view kind, std::string_view payload,
                  std::string_view build = kBuild) {
  return fmt::format(R"({{"at_unix_ms":{},"event":"{}","role":"{}","build":"{}","elapsed_ms":1,"payload":{}}})", at, kind,
                     role, build, payload);
}

class SummaryFolder : public ::testing::Test {
 protected:
  // The clock is set to kNow because the ages in the summary are differences between it and the
  // event times, not the file times.
  SummaryFolder() { clock_.set_wall(std::chrono::system_clock::time_point(std::chrono::milliseconds(kNow))); }

  // Writes a log whose last write is `age_s` seconds old (newer files sort first).
  void write_log(std::uint32_t pid, const std::vector<std::string>& lines, int age_s = 0) {
    auto path = folder_.path() / fmt::format("tandor-media-{}.jsonl", pid);
    std::ofstream out(path);
    for (const auto& line : lines) out << line << "\n";
    // Closed before the time is set, since a later flush would write again and move the file's
    // time back to the present.
    out.close();
    // Files of one test are written within moments of each other, so the order between them is set
    // by hand and not left to the speed of the disk.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  SessionLogSummary summarize() { return summarize_session_logs(folder_.path(), cancel_, clock_); }

  tandor::testing::TempFolder folder_;
  ManualClock clock_;
  std::atomic<bool> cancel_{false};
};

// The build is passed apart from the log's own value because a build the summary does not accept
// is shown as "unknown".
std::string viewer_line(std::string_view age, std::uint64_t at, std::string_view build, std::string_view verdict) {
  return fmt::format("Viewer \u2014 {}; event Unix ms {}; build {}: {}", age, at, build, verdict);
}

constexpr std::string_view kConnected =
    "Peer connected; media delivery is not confirmed by this summary. Try a stream with the intended friend to verify "
    "picture and sound.";
constexpr std::string_view kIceFailure =
    "ICE connectivity checks failed. No working direct route was available at the failure. This does not identify a "
    "firewall, NAT, or candidate-exchange fault. Retry without a VPN or on another network and collect both peers' "
    "logs from the same attempt.";
constexpr std::string_view kNoOutcome =
    "No terminal connection outcome in the inspected log tail. The attempt may still be running, may have been "
    "closed, or may be incomplete. Reproduce the issue and run Troubleshoot again.";

TEST_F(SummaryFolder, ConnectedViewerThreeMinutesAgo) {
  // 180000 ms is three minutes. Both the age and the printed time come from the last event, not
  // from the watch-started event two seconds earlier.
  const std::uint64_t at = kNow - 180000;
  write_log(100, {event("watch", at - 2000, "connection-stage", R"({"stage":"joining-room","event":"watch-started"})"),
                  event("watch", at - 1000, "ice-state", R"("Checking")"),
                  event("watch", at, "peer-connection-state", R"("Connected")")});
  auto summary = summarize();
  EXPECT_EQ(summary.lines, std::vector<std::string>{viewer_line("3 min ago", at, kBuild, kConnected)});
  EXPECT_EQ(summary.latest, (LatestConnection{at, ConnectionOutcome::Established}));
}

TEST_F(SummaryFolder, OnlyTheLastAttemptOfARoleCounts) {
  // The failure comes before a watch-started event, which opens a new attempt and discards what
  // the role did earlier. Without that reset the old failure could still colour the verdict.
  write_log(100, {event("watch", kNow - 5000, "ice-state", R"("Failed")"),
                  event("watch", kNow - 4000, "connection-stage", R"({"stage":"joining-room","event":"watch-started"})"),
                  event("watch", kNow - 3000, "peer-connection-state", R"("Connected")")});
  auto summary = summarize();
  ASSERT_EQ(summary.lines.size(), 1u);
  EXPECT_TRUE(summary.lines[0].ends_with(kConnected));
}

TEST_F(SummaryFolder, VerdictsRanksAndNotices) {
  // Newest first across files: the host side with RTP only, then an ICE and room failure, then
  // an unknown build; a fourth session is left out of the lines; a line with a bad time is ignored.
  write_log(1, {event("host-viewer-7", kNow - 1000, "media-progress", R"({"progress":{"rtp":{"buffers":12}}})"),
                event("host", kNow, "ice-state", R"("Failed")"),
                R"({"role":"watch","at_unix_ms":1.5,"event":"ice-state","payload":"Failed"})"},
            0);
  // Two failures share one time, and the ICE verdict is the one reported, so the room failure that
  // follows it does not replace it.
  write_log(2, {event("watch", kNow - 7200000, "ice-state", R"("Failed")"),
                event("watch", kNow - 7200000, "connection-stage", R"({"stage":"failed-room","event":"room-failed"})")},
            10);
  // "xyz" is no build id, so the line says "unknown" but the session still counts.
  write_log(3, {event("watch", kNow - 3 * 86400000ull, "ice-state", R"("New")", "xyz")}, 20);
  write_log(4, {event("watch", kNow - 4 * 86400000ull, "ice-state", R"("New")")}, 30);
  std::ofstream(folder_.path() / "tandor-media-5.jsonl") << "x";
  ::chmod((folder_.path() / "tandor-media-5.jsonl").c_str(), 0);
  // A privileged user can read a file with mode 0, in which case there is no unreadable log and no
  // notice to expect.
  const bool can_bypass_modes = ::access((folder_.path() / "tandor-media-5.jsonl").c_str(), R_OK) == 0;

  auto summary = summarize();
  // Three session lines are the most that appear, so the fourth log is left out without a word;
  // the notice is added after them.
  std::vector<std::string> expected{
      fmt::format("Host connection \u2014 less than a minute ago; event Unix ms {}; build {}: {}", kNow - 1000, kBuild,
                  kNoOutcome),
      viewer_line("2 h ago", kNow - 7200000, kBuild, kIceFailure),
      viewer_line("3 days ago", kNow - 3 * 86400000ull, "unknown", kNoOutcome),
  };
  if (!can_bypass_modes) expected.push_back("Some session logs could not be read; this history is incomplete.");
  EXPECT_EQ(summary.lines, expected);
  // The line text and the outcome follow different rules: received RTP leaves the text at "no
  // terminal outcome" but marks the connection as established.
  EXPECT_EQ(summary.latest, (LatestConnection{kNow - 1000, ConnectionOutcome::Established}))
      << "RTP on the host side counts for the outcome";
}

TEST_F(SummaryFolder, EmptyMissingAndCrowdedFolders) {
  // The event itself would be usable, but pid 0 is not a valid log name, so the file adds no
  // evidence.
  std::ofstream(folder_.path() / "tandor-media-0.jsonl") << event("watch", kNow, "ice-state", R"("Failed")");
  auto empty = summarize();
  EXPECT_EQ(empty.lines, std::vector<std::string>{
                             "No usable connection evidence in recent log tails. Try a stream, then run Troubleshoot again."});
  EXPECT_FALSE(empty.latest);

  // A folder that does not exist gets a different sentence from one without usable evidence.
  auto missing = summarize_session_logs(folder_.path() / "absent", cancel_, clock_);
  EXPECT_EQ(missing.lines, std::vector<std::string>{"No session logs yet. Try a stream, then run Troubleshoot again."});

  // 300 valid logs exceed the scan limit, which gives the three session lines plus the notice as a
  // fourth.
  for (std::uint32_t pid = 10; pid < 310; ++pid) write_log(pid, {event("watch", kNow, "ice-state", R"("New")")});
  auto crowded = summarize();
  ASSERT_EQ(crowded.lines.size(), 4u);
  EXPECT_EQ(crowded.lines.back(), "The log scan reached its file limit; older or additional sessions may be omitted.");

  std::atomic<bool> cancelled{true};
  // A cancelled scan returns nothing at all, not even a notice, although the folder is full.
  auto none = summarize_session_logs(folder_.path(), cancelled, clock_);
  EXPECT_TRUE(none.lines.empty());
  EXPECT_FALSE(none.latest);
}

TEST(MediaLogFiles, NamesBuildIdsAndAges) {
  // Refused in turn: pid zero, a leading zero, no digits, eleven digits, 2^32, which no longer
  // fits 32 bits, and a wrong extension. The largest 32-bit value below is still accepted.
  for (const char* refused : {"tandor-media-0.jsonl", "tandor-media-01.jsonl", "tandor-media-.jsonl",
                              "tandor-media-12345678901.jsonl", "tandor-media-4294967296.jsonl", "tandor-media-12.json"}) {
    EXPECT_FALSE(parse_media_log_name(refused)) << refused;
  }
  EXPECT_EQ(parse_media_log_name("tandor-media-4294967295.jsonl"), 4294967295u);
  // Seven hex digits of either case are enough, six are too few and 41 too many.
  EXPECT_TRUE(is_build_id("abcDEF1"));
  EXPECT_FALSE(is_build_id("abcdef"));
  EXPECT_FALSE(is_build_id(std::string(41, 'a')));
  // The arguments are event time and current time in milliseconds. An event later than now is
  // named as such, not turned into a huge unsigned age, and partial units are cut: two days and 5
  // ms is "2 days ago".
  EXPECT_EQ(describe_log_age(10, 5), "recorded with a future clock");
  EXPECT_EQ(describe_log_age(0, 59999), "less than a minute ago");
  EXPECT_EQ(describe_log_age(0, 86400000 * 2ull + 5), "2 days ago");
}

TEST(MediaLogFiles, TailDropsTheCutLineOnlyWhenTruncated) {
  tandor::testing::TempFolder folder;
  auto write = [&](std::size_t size) {
    auto path = folder.path() / "log";
    std::string bytes(size, 'a');
    // The only line feed sits at index 10, so the number of bytes dropped can be worked out
    // exactly.
    bytes[10] = '\n';
    std::ofstream(path) << bytes;
    return read_log_tail(path);
  };
  auto exact = write(kLogTailBytes);
  ASSERT_TRUE(exact);
  EXPECT_FALSE(exact->truncated);
  EXPECT_EQ(exact->bytes.size(), kLogTailBytes);
  auto longer = write(kLogTailBytes + 1);
  ASSERT_TRUE(longer);
  EXPECT_TRUE(longer->truncated);
  // With one byte too many the tail starts at index 1. Indexes 1 to 10, the rest of the cut line
  // and its line feed, are ten bytes, and those are removed.
  EXPECT_EQ(longer->bytes.size(), kLogTailBytes - 10) << "bytes up to the first line feed go";
}

}  // namespace
}  // namespace tandor::tray
