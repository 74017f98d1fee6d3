// The report line the desktop client parses, and the five local checks over a registry the test
// controls.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/src/troubleshoot/local_checks.hpp"
#include "engine/src/troubleshoot/troubleshoot_report.hpp"

namespace tandor::engine::troubleshoot {
namespace {

// Fills every position with a passing check, then replaces the last one, so a test has to spell
// out only the firewall check.
TroubleshootReport report_with(TroubleshootCheck firewall) {
  TroubleshootReport report;
  for (std::size_t i = 0; i < kCheckCount; ++i) {
    // The cast works because the enum's values are the positions in the report: 0 is runtime and 8
    // is firewall.
    report.checks[i] = TroubleshootCheck{static_cast<TroubleshootCheckId>(i), CheckStatus::Pass, "ok", false};
  }
  report.checks[8] = std::move(firewall);
  return report;
}

// The exact text is compared because the desktop client parses it: key order, no spaces and a
// closing newline are all part of the format. In the healthy report no check is repairable, so
// that key must not appear at all.
TEST(TroubleshootReport, IsOneCompactLineWithRepairableOnlyWhenSet) {
  auto healthy = troubleshoot_report_line(report_with({TroubleshootCheckId::Firewall, CheckStatus::Pass, "ok", false}));
  EXPECT_EQ(healthy,
            R"({"schema":2,"checks":[{"id":"runtime","status":"pass","detail":"ok"},{"id":"capture","status":"pass","detail":"ok"},)"
            R"({"id":"encoder","status":"pass","detail":"ok"},{"id":"decoder","status":"pass","detail":"ok"},)"
            R"({"id":"audio","status":"pass","detail":"ok"},{"id":"signalling","status":"pass","detail":"ok"},)"
            R"({"id":"stun","status":"pass","detail":"ok"},{"id":"ice","status":"pass","detail":"ok"},)"
            R"({"id":"firewall","status":"pass","detail":"ok"}]})"
            "\n");
  // The detail holds real quotes and one backslash. In the line both come out escaped, while é
  // stays as it is.
  auto blocked = troubleshoot_report_line(
      report_with({TroubleshootCheckId::Firewall, CheckStatus::Fail, "say \"no\" \\ é", true}));
  EXPECT_NE(blocked.find(R"({"id":"firewall","status":"fail","detail":"say \"no\" \\ é","repairable":true})"),
            std::string::npos)
      << blocked;
  // The first newline is also the last character, so nothing inside the report breaks the line.
  EXPECT_EQ(blocked.find('\n'), blocked.size() - 1);
}

// Stands in for the machine the checks look at. The defaults describe a healthy one: GStreamer
// starts, every factory exists, an encoder is found and the display lacks nothing. A `display` of
// nullopt means that none could be opened.
struct Registry {
  std::vector<std::string_view> missing;
  bool starts = true;
  bool encoder_found = true;
  std::optional<CaptureDisplay> display = CaptureDisplay{};

  // The probes hold a pointer to this object, so it must outlive them. Both tests keep the
  // registry alive until run_local_checks has returned.
  LocalCheckProbes probes() const {
    return LocalCheckProbes{
        .init_runtime = [this] { return starts; },
        .factory_exists = [this](std::string_view name) { return std::find(missing.begin(), missing.end(), name) == missing.end(); },
        .select_encoder = [this]() -> Result<EncoderChoice> {
          // The encoder check is expected to replace this text with general advice, so it shows up
          // in no expected detail.
          if (!encoder_found) return fail("no encoder: tried x264enc, x265enc");
          return EncoderChoice{VideoCodec::H265, "x265enc"};
        },
        .capture_display = [this] { return display; },
    };
  }
};

// Each row sets up one registry, runs all five local checks and compares a single one of them: 0
// runtime, 1 capture, 2 encoder, 3 decoder, 4 audio.
TEST(LocalChecks, FollowTheRegistry) {
  constexpr auto Pass = CheckStatus::Pass;
  constexpr auto Fail = CheckStatus::Fail;
  constexpr auto Inconclusive = CheckStatus::Inconclusive;
  struct Case {
    // Written by position in the rows: missing factories, whether the runtime starts, whether an
    // encoder is found, then the display. {{}, true, false} is therefore a machine that lacks only
    // an encoder.
    Registry registry;
    std::size_t check;
    CheckStatus status;
    // Missing factories are not named in the order a row lists them: {"rtpbin", "nicesrc"} is
    // reported as nicesrc,rtpbin. The row without nicesink looks at the decoder check, because a
    // missing transport factory fails the runtime and the decoder is then skipped. The decoder
    // check fails only when both codecs are missing; with one codec left, or with only the
    // renderer missing, it is inconclusive.
    std::string detail;
  } cases[] = {
      {{{}, false}, 0, Fail, "GStreamer runtime could not initialize. Repair or update Tandor, then retry."},
      {{{"rtpbin", "nicesrc"}}, 0, Fail, "Missing runtime factories: nicesrc,rtpbin. Repair or update Tandor, then retry."},
      {{{"nicesink"}}, 3, Inconclusive, std::string(kRuntimeSkipped)},
      {{{}}, 0, Pass, "Runtime and WebRTC transport factories are available for checks."},
      {{{"ximagesrc"}}, 1, Fail, "Missing capture factories: ximagesrc. Repair or update Tandor, then retry."},
      {{{}}, 1, Pass, "Capture factories and the display's Composite, MIT-SHM and DAMAGE are available; no capture was started."},
      {{{}, true, true, CaptureDisplay{{"Composite"}}},
       1,
       Fail,
       "The X display lacks Composite, which window capture needs. Use a desktop session whose X server offers them, "
       "then retry."},
      {{{}, true, true, CaptureDisplay{{"MIT-SHM", "DAMAGE"}}},
       1,
       Inconclusive,
       "The X display lacks MIT-SHM,DAMAGE: window capture works without them, but capture will be slower and may not "
       "keep up."},
      {{{}, true, true, CaptureDisplay{{"DAMAGE"}}},
       1,
       Inconclusive,
       "The X display lacks DAMAGE: window capture works without it, but reads the whole window for every frame, so "
       "capture will be slower."},
      // Only what capture cannot do without is named as missing.
      {{{}, true, true, CaptureDisplay{{"Composite", "DAMAGE"}}},
       1,
       Fail,
       "The X display lacks Composite, which window capture needs. Use a desktop session whose X server offers them, "
       "then retry."},
      {{{}, true, true, CaptureDisplay{{"MIT-SHM"}}},
       1,
       Inconclusive,
       "The X display lacks MIT-SHM: window capture works without shared memory, but may not keep up."},
      // Xwayland offers every extension, but neither the whole screen nor Wayland programs are X's to read.
      {{{}, true, true, CaptureDisplay{{}, true}},
       1,
       Inconclusive,
       "This is a Wayland desktop: windows of X11 programs can be shared; the whole screen and windows of Wayland "
       "programs cannot."},
      {{{}, true, true, CaptureDisplay{{"Composite"}, true}},
       1,
       Fail,
       "The X display lacks Composite, which window capture needs. Use a desktop session whose X server offers them, "
       "then retry."},
      {{{}, true, true, std::nullopt},
       1,
       Inconclusive,
       "Capture factories are available, but no X display could be opened to check window capture on."},
      {{{}, true, false},
       2,
       Fail,
       "No compatible video encoder found. Update GPU drivers, update Tandor, or try another PC."},
      {{{"rtph265pay"}},
       2,
       Fail,
       "Selected H265 via x265enc, but missing rtph265pay. Repair/update Tandor; update GPU drivers or try another PC."},
      {{{}}, 2, Pass, "Auto-selected H265 via x265enc; parser/payloader present. Availability only, no encode run."},
      {{{"ximagesink"}},
       3,
       Inconclusive,
       "H265:ready H264:ready Render:missing; missing ximagesink. Repair/update Tandor; update GPU drivers or try "
       "another PC for codec support."},
      {{{"h265parse", "h264parse"}},
       3,
       Fail,
       "H265:missing H264:missing Render:ready; missing h264parse,h265parse. Repair/update Tandor; update GPU drivers "
       "or try another PC for codec support."},
      {{{"avdec_h265"}},
       3,
       Inconclusive,
       "H265:missing H264:ready Render:ready; missing avdec_h265. Repair/update Tandor; update GPU drivers or try "
       "another PC for codec support."},
      {{{"pulsesink", "opusenc"}}, 4, Fail, "Missing audio factories: opusenc,pulsesink. Repair or update Tandor, then retry."},
      {{{}}, 4, Pass, "Host and receive audio factories are available with a PulseAudio sink; no audio output was played."},
  };
  for (const Case& c : cases) {
    LocalChecks checks = run_local_checks(c.registry.probes());
    const TroubleshootCheck& got = checks.checks[c.check];
    EXPECT_EQ(got.status, c.status) << c.detail;
    EXPECT_EQ(got.detail, c.detail);
    // None of the local checks may offer a repair, whatever its status.
    EXPECT_FALSE(got.repairable);
    // Checked in every row, also those about another check, so the flag cannot drift from the
    // runtime check's own status.
    EXPECT_EQ(checks.runtime_ok, checks.checks[0].status == Pass);
  }
}

// No factory is missing here; only the start of the runtime fails. The later checks would pass if
// they ran, so an inconclusive status shows that they were skipped.
TEST(LocalChecks, SkipEverythingAfterAFailedRuntime) {
  Registry registry{{}, false};
  LocalChecks checks = run_local_checks(registry.probes());
  EXPECT_FALSE(checks.runtime_ok);
  // Starts at 1 because position 0 is the runtime check, the one that failed.
  for (std::size_t i = 1; i < checks.checks.size(); ++i) {
    EXPECT_EQ(checks.checks[i].status, CheckStatus::Inconclusive);
    EXPECT_EQ(checks.checks[i].detail, kRuntimeSkipped);
    // Skipped checks keep their own ids, so the report still lists every check in its usual place.
    EXPECT_EQ(checks.checks[i].id, static_cast<TroubleshootCheckId>(i));
  }
}

}  // namespace
}  // namespace tandor::engine::troubleshoot
