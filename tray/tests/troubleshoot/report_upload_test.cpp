/*
 * Checks the path of a troubleshooting report from raw log lines to the stored blob. The first
 * tests take the parts alone: the filter that decides which event fields may leave the machine,
 * and the derivation of the upload address from the relay address. The UploadLogs fixture then
 * covers which logs are chosen, in what order and how they are shortened. UploadToRelay runs
 * send_diagnostics_report against a running relay and reads the result back from storage, which
 * shows that the filter is applied on the way.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fstream>

#include "common/json/reader.hpp"
#include "common/json/writer.hpp"
#include "tests/support/temp_folder.hpp"
#include "tray/src/troubleshoot/logs/log_event_filter.hpp"
#include "tray/src/troubleshoot/report_upload.hpp"
#include "tray/tests/troubleshoot/report_relay.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// An empty result means the whole event was dropped, as opposed to an event that merely lost some
// fields.
std::optional<std::string> sanitized(std::string_view line) {
  auto parsed = json::parse(line);
  EXPECT_TRUE(parsed) << line;
  auto clean = sanitize_log_event(*parsed);
  if (!clean) return std::nullopt;
  return json::to_json(*clean);
}

constexpr std::string_view kBuild = "0123456789abcdef0123456789abcdef01234567";

// Builds an input event with "run" and "device" fields that must not survive; kept() builds the
// same event without them. The extra text follows the payload and brings its own leading comma.
std::string line(std::string_view event, std::string_view payload, std::string_view extra = R"(,"elapsed_ms":3)") {
  return fmt::format(R"({{"run":"r","at_unix_ms":7,"event":"{}","role":"watch","build":"{}","device":"d","payload":{}{}}})",
                     event, kBuild, payload, extra);
}

std::string kept(std::string_view event, std::string_view payload, std::string_view extra = R"(,"elapsed_ms":3)") {
  return fmt::format(R"({{"at_unix_ms":7,"event":"{}","role":"watch","build":"{}","payload":{}{}}})", event, kBuild,
                     payload, extra);
}

// There are two degrees of refusal. An event that is not listed, an unknown role or a payload that
// makes no sense as a whole drops the line, while an unknown field or value inside an object is
// usually just removed: "waiting" is no known stage, so that event keeps only its name. Matching
// is exact, so "checking" in lower case is refused where "Checking" passes.
TEST(LogEventFilter, AllowListsDecideWhatLeaves) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  // Outputs are compared as text, so field order matters: ice-runtime arrives with gst_nano first
  // and leaves with it last. In the host-viewer-42 case the build "dev" becomes "unknown" and the
  // negative elapsed time is removed, but the event stays.
  const Case cases[] = {
      {line("element-create", "{}"), std::nullopt},
      {line("audio-decode-timeline", "{}"), std::nullopt},
      {line("webrtc-stats", R"({"packets_lost":3,"remote_address":"10.0.0.2","rtp":[1],"inbound_video":{"bytes":9}})"),
       kept("webrtc-stats", R"({"packets_lost":3,"inbound_video":{"bytes":9}})")},
      {line("ice-state", R"("Checking")"), kept("ice-state", R"("Checking")")},
      {line("ice-state", R"("checking")"), std::nullopt},
      {line("diagnostic-session", fmt::format(R"({{"id":"{}"}})", std::string(31, 'a'))), std::nullopt},
      {line("diagnostic-session", fmt::format(R"({{"id":"{}","host":"x"}})", std::string(32, 'A'))),
       kept("diagnostic-session", fmt::format(R"({{"id":"{}"}})", std::string(32, 'A')))},
      {line("connection-stage", R"({"stage":"joining-room","event":"watch-started","elapsed_ms":120})"),
       kept("connection-stage", R"({"stage":"joining-room","event":"watch-started","elapsed_ms":120})")},
      {line("connection-stage", R"({"stage":"waiting","event":"watch-started"})"),
       kept("connection-stage", R"({"event":"watch-started"})")},
      {line("ice-route", R"({"selected":false,"local":{"kind":"host","transport":"udp","family":"ipv4","scope":"private","address":"10.0.0.1"}})"),
       kept("ice-route", R"({"selected":false})")},
      {line("ice-route", R"({"selected":true,"local":{"kind":"host","transport":"udp","family":"ipv4","scope":"site"},"remote":{"kind":"host","transport":"udp","family":"ipv4","scope":"private"}})"),
       std::nullopt},
      {line("ice-candidate", R"({"address":"10.0.0.1","scope":"private","kind":"srflx","transport":"udp","family":"ipv4","direction":"local","action":"gathered","mline":0})"),
       kept("ice-candidate", R"({"kind":"srflx","transport":"udp","family":"ipv4","scope":"private","direction":"local","action":"gathered","mline":0})")},
      {line("ice-runtime", R"({"gst_nano":0,"gst_major":1,"gst_minor":22,"gst_micro":0})"),
       kept("ice-runtime", R"({"gst_major":1,"gst_minor":22,"gst_micro":0,"gst_nano":0})")},
      {line("media-progress", R"("free text")"), std::nullopt},
      {line("operation-started", R"({"operation":"has space","element":"x264enc"})"),
       kept("operation-started", R"({"element":"x264enc"})")},
      {fmt::format(R"({{"at_unix_ms":7,"event":"ice-state","role":"host-viewer-42","build":"dev","payload":"New","elapsed_ms":-5}})"),
       R"({"at_unix_ms":7,"event":"ice-state","role":"host-viewer-42","build":"unknown","payload":"New"})"},
      {R"({"at_unix_ms":7,"event":"ice-state","role":"viewer","payload":"New"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitized(c.input), c.output) << c.input;
  // A negative event time drops the event, unlike a negative elapsed time, which only loses that
  // field.
  EXPECT_FALSE(sanitized(R"({"at_unix_ms":-1,"event":"ice-state","role":"watch","payload":"New"})"));
  // The two kinds of id differ in case: a support reference may use upper-case hex digits, a
  // report id may not.
  EXPECT_TRUE(is_support_reference(std::string(32, 'A')));
  EXPECT_FALSE(is_report_id(std::string(32, 'A')));
  EXPECT_TRUE(is_report_id(std::string(32, 'a')));
}

TEST(DiagnosticsEndpoint, FromTheRelayAddress) {
  struct Case {
    const char* relay;
    std::optional<std::string> endpoint;
  };
  // wss becomes https for any host, but ws is accepted only for the local machine, so a report
  // cannot leave it unencrypted. The host is compared as a whole, which is why
  // localhost.example.test is refused. Addresses with a query or user part are refused too, not
  // trimmed.
  for (auto c : {Case{"wss://relay.example.test/ws", "https://relay.example.test/diagnostics"},
                 Case{"ws://127.0.0.1:8080/ws", "http://127.0.0.1:8080/diagnostics"},
                 Case{"ws://LOCALHOST:9/ws", "http://localhost:9/diagnostics"},
                 Case{"ws://[::1]:9/ws", "http://[::1]:9/diagnostics"},
                 Case{"ws://relay.example.test/ws", std::nullopt}, Case{"ws://localhost.example.test/ws", std::nullopt},
                 Case{"ws://10.0.0.1/ws", std::nullopt}, Case{"https://relay.example.test/ws", std::nullopt},
                 Case{"wss://relay.example.test/ws?x=1", std::nullopt}, Case{"wss://me@relay.example.test/ws", std::nullopt}}) {
    auto endpoint = diagnostics_endpoint(c.relay);
    EXPECT_EQ(endpoint ? std::optional(*endpoint) : std::nullopt, c.endpoint) << c.relay;
  }
  // Surrounding spaces and additional fields are tolerated, but a repeated report_id is ambiguous
  // and a number is not an id, so neither gives a result.
  EXPECT_EQ(read_upload_response(R"( {"report_id":"abc","other":1} )"), "abc");
  EXPECT_FALSE(read_upload_response(R"({"report_id":"a","report_id":"b"})"));
  EXPECT_FALSE(read_upload_response(R"({"report_id":5})"));
}

class UploadLogs : public ::testing::Test {
 protected:
  // The file age is set by hand so that it can contradict the event times inside the file.
  void write(std::uint32_t pid, const std::string& text, int age_s) {
    auto path = folder_.path() / fmt::format("tandor-media-{}.jsonl", pid);
    std::ofstream(path) << text;
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  static std::string event_at(std::uint64_t at) {
    return fmt::format(R"({{"at_unix_ms":{},"event":"ice-state","role":"watch","build":"x","payload":"New"}})", at) + "\n";
  }
  tandor::testing::TempFolder folder_;
  std::atomic<bool> cancel_{false};
};

TEST_F(UploadLogs, ThreeNewestByEventTimeWithTheSessionHeader) {
  // File times run against the expected order on purpose: log 4 is newer on disk than log 2, and
  // log 6 is the newest of all, yet neither comes first. Sorting by the last event time gives 2
  // and 4 at 500, 3 at 300, 6 at 200 and 1 at 100, and the first three are taken.
  write(1, event_at(100), 50);
  write(2, event_at(500), 40);
  write(3, event_at(300), 30);
  write(4, event_at(500), 20);
  write(5, "not json\n" + std::string("{\"event\":\"secret\"}\n"), 10);  // nothing survives: not sent
  const std::string session =
      fmt::format(R"({{"at_unix_ms":1,"event":"diagnostic-session","role":"watch","payload":{{"id":"{}"}}}})", std::string(32, 'c')) + "\n";
  // The header is the first line of a log larger than 131072 bytes, so the tail alone would not
  // contain it; it has to be fetched from the start of the file.
  std::string big = session;
  while (big.size() <= 140000) big += event_at(200);
  big += session;  // in the tail too: not repeated
  write(6, big, 0);

  auto collected = collect_upload_logs(folder_.path(), cancel_);
  ASSERT_TRUE(collected);
  // Leaving out older logs and the one with no usable events is normal and gives no note.
  EXPECT_FALSE(collected->note);
  ASSERT_EQ(collected->logs.size(), 3u);
  EXPECT_EQ(collected->logs[0].name, "tandor-media-2.jsonl");
  EXPECT_EQ(collected->logs[1].name, "tandor-media-4.jsonl") << "equal times: by name";
  EXPECT_EQ(collected->logs[2].name, "tandor-media-3.jsonl");

  // With the three winners gone, logs 6 and 1 move up. Log 5 still does not fill the free third
  // place.
  std::filesystem::remove(folder_.path() / "tandor-media-2.jsonl");
  std::filesystem::remove(folder_.path() / "tandor-media-4.jsonl");
  std::filesystem::remove(folder_.path() / "tandor-media-3.jsonl");
  collected = collect_upload_logs(folder_.path(), cancel_);
  ASSERT_TRUE(collected);
  ASSERT_EQ(collected->logs.size(), 2u);
  const auto& truncated = collected->logs[0];
  EXPECT_EQ(truncated.name, "tandor-media-6.jsonl");
  EXPECT_TRUE(truncated.truncated);
  // The limit covers the finished text, with the header that was put in front counted in.
  EXPECT_LE(truncated.contents.size(), 131072u);
  EXPECT_TRUE(truncated.contents.starts_with(R"({"at_unix_ms":1,"event":"diagnostic-session")"));
  // The search starts at the first line feed, just after the header, so it would find the second
  // copy that was written at the end of the log.
  EXPECT_EQ(truncated.contents.find("diagnostic-session", truncated.contents.find('\n')), std::string::npos)
      << "the header is not repeated";

  auto missing = collect_upload_logs(folder_.path() / "absent", cancel_);
  // A missing folder is a success with nothing to send, so a report can go out before any stream
  // was tried.
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->logs.empty());
  EXPECT_FALSE(missing->note);
}

class UploadToRelay : public ::testing::Test {
 protected:
  // A failed start would only leave start() itself; the wrapper ends SetUp as a fatal failure, and
  // the test body, which needs the relay, is then not run.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(reports_.start()); }
  std::string relay_url() const { return reports_.relay_url(); }

  testing::ReportRelay reports_;
  // Refers to a member of reports_, so it has to stay declared after it.
  const std::string& token_ = reports_.token;
  tandor::testing::TempFolder logs_;
};

TEST_F(UploadToRelay, ReportReachesTheRelayAndComesBackWithASupportReference) {
  std::ofstream(logs_.path() / "tandor-media-42.jsonl")
      << R"({"at_unix_ms":9,"event":"ice-state","role":"watch","build":"x","payload":"Failed","device":"secret-device"})" << "\n";
  std::atomic<bool> cancel{false};
  // The result has two layers: the outer one says whether the upload ran to an answer, the inner
  // variant says which answer it was.
  auto outcome = send_diagnostics_report({"Tandor troubleshoot report", relay_url(), token_, logs_.path()}, cancel);
  ASSERT_TRUE(outcome);
  auto* sent = std::get_if<UploadSent>(&*outcome);
  // Prints the relay's error output on failure, since the cause of a refusal lies in the other
  // process.
  ASSERT_TRUE(sent) << "relay said: " << reports_.relay->err();
  EXPECT_TRUE(is_report_id(sent->report_id));
  auto stored = reports_.stored_report(sent->report_id);
  ASSERT_TRUE(stored) << stored.error().full();
  EXPECT_NE(stored->find("Tandor troubleshoot report"), std::string::npos);
  EXPECT_NE(stored->find("tandor-media-42.jsonl"), std::string::npos);
  // The device value was in the log on disk, so its absence from the blob shows that the log was
  // filtered and not copied.
  EXPECT_EQ(stored->find("secret-device"), std::string::npos) << "the filter ran before the upload";

  // The token has the length of the known one but no session row, so the relay rejects it, and
  // this is reported as an expired session and not as a failed upload. Without a log folder the
  // report goes alone.
  auto unknown = send_diagnostics_report({"r", relay_url(), std::string(48, 'u'), std::nullopt}, cancel);
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(std::holds_alternative<UploadSessionExpired>(*unknown));

  // Refused before any request.
  for (auto upload : {ReportUpload{"r", relay_url(), "   ", std::nullopt},
                      ReportUpload{std::string(32769, 'r'), relay_url(), token_, std::nullopt},
                      ReportUpload{"r", "ws://relay.example.test/ws", token_, std::nullopt}}) {
    // The three cases are a token of blanks only, a report of 32769 bytes, one more than 32768,
    // and an unencrypted address that is not local. Each comes back as UploadFailed inside a
    // successful result.
    auto refused = send_diagnostics_report(upload, cancel);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(std::holds_alternative<UploadFailed>(*refused));
  }
  std::atomic<bool> cancelled{true};
  // Cancellation is the one case here that leaves the outer result without a value, so callers can
  // tell it from a refusal.
  EXPECT_FALSE(send_diagnostics_report({"r", relay_url(), token_, std::nullopt}, cancelled));
}

}  // namespace
}  // namespace tandor::tray
