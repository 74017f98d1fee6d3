// `tandor characterize-bitrate` on this machine's software encoders: one worker per encoder, each
// printing its report; each verdict is one of the four with what it implies of the report, and
// the exit code follows the verdicts. (How figures become a verdict is judged on fixed figures
// beside the verdict's rules.)
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string_view>

#include "common/json/reader.hpp"
#include "tests/support/run_process.hpp"

namespace tandor::testing {
namespace {

// Runs the built program and checks that its three outputs agree: the JSON reports on stdout, the
// messages on stderr and the exit code. Real encoders give different figures on each machine, so
// no particular verdict is expected; the test looks up what the printed verdict implies and holds
// the other fields to it. tandor() starts the process with a 100 second limit, and lines_of splits
// its output into one report per line.
ProcessResult tandor(std::vector<std::string> args) {
  args.insert(args.begin(), built_program("tandor"));
  return run_process(args, {.timeout_seconds = 100});
}

// getline drops the line ends, and a final newline adds no empty entry, so the size of the result
// is the number of reports printed.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CharacterizeBitrateCommand, RunsAWorkerPerEncoderAndJudgesEachReport) {
  auto r = tandor({"characterize-bitrate"});
  auto reports = lines_of(r.out);
  // Must stop the test on a mismatch: the loop uses the same index for the reports and for the two
  // encoder names.
  ASSERT_EQ(reports.size(), 2u) << r.out << r.err;
  const char* encoders[] = {"x265enc", "x264enc"};
  bool all_safe = true;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const std::string prefix = "[bitrate-characterization] ";
    ASSERT_TRUE(reports[i].starts_with(prefix)) << reports[i];
    // Only the text after the prefix is JSON; parsing the whole line would fail.
    auto report = json::parse(std::string_view(reports[i]).substr(prefix.size()));
    ASSERT_TRUE(report) << reports[i];
    EXPECT_EQ(report->find("encoder")->as_string(), encoders[i]);
    EXPECT_EQ(report->find("resolution")->as_string(), "1920x1080");
    const auto& phases = report->find("phases")->as_array();
    ASSERT_EQ(phases.size(), 4u);
    // Gathers the flags of all phases, since one broken phase is enough for the interrupted
    // verdict.
    bool continuous = true;
    // Full rate, half, a quarter, then full again: 22800 / 2 = 11400 and 11400 / 2 = 5700. The
    // last step shows whether the encoder climbs back up.
    const uint64_t requested[] = {22800, 11400, 5700, 22800};
    for (std::size_t p = 0; p < phases.size(); ++p) {
      EXPECT_EQ(phases[p].find("requested_bitrate_kbps")->as_unsigned(), requested[p]);
      // Asks only that something arrived. How many frames a software encoder manages depends on
      // the machine, and too few shows up in the continuous flag instead.
      EXPECT_GT(phases[p].find("encoded")->find("frames")->as_unsigned(), 0u);
      EXPECT_GT(phases[p].find("receiver")->find("frames")->as_unsigned(), 0u);
      continuous = continuous && phases[p].find("continuous")->as_bool();
    }
    // The first phase has no bitrate change before it, so it has no time to report for setting one
    // and no keyframe that could lie near one.
    EXPECT_EQ(phases[0].find("property_set_ms")->as_unsigned(), 0u);
    EXPECT_FALSE(phases[0].find("keyframe_near_mutation")->as_bool());
    // What each verdict says of the report it closes.
    struct Implied {
      std::string_view verdict;
      bool safe;
      // An empty optional means that the verdict says nothing about that field. The reasons are
      // judged in order, so "interrupted" implies a mutable bitrate but leaves the response open,
      // while "did not follow" also implies that every phase was continuous.
      std::optional<bool> mutable_in_playing, continuous, response;
    };
    const Implied implied[] = {
        {"live mutation passed the bounded characterization", true, true, true, true},
        {"live mutation interrupted encoded or receiver continuity", false, true, false, std::nullopt},
        {"encoded output did not follow the requested bitrate changes", false, true, true, false},
        {"bitrate is not advertised mutable in PLAYING", false, false, std::nullopt, std::nullopt},
    };
    const std::string verdict_text = report->find("verdict")->as_string();
    // Stays null when the text matches no entry, and the assertion after the loop then stops the
    // test before the pointer is used.
    const Implied* verdict = nullptr;
    for (const Implied& entry : implied) {
      if (entry.verdict == verdict_text) verdict = &entry;
    }
    ASSERT_NE(verdict, nullptr) << verdict_text;
    EXPECT_EQ(report->find("safe_for_live_budgeting")->as_bool(), verdict->safe) << verdict_text;
    const bool mutable_in_playing = report->find("bitrate_mutable_in_playing")->as_bool();
    const bool response = report->find("bitrate_response_effective")->as_bool();
    const std::pair<std::optional<bool>, bool> said[] = {{verdict->mutable_in_playing, mutable_in_playing},
                                                         {verdict->continuous, continuous},
                                                         {verdict->response, response}};
    for (const auto& [implied_value, reported] : said) {
      // Holds when nothing is implied or when the implied value equals the reported one. For "not
      // mutable" just the first pair is really compared.
      EXPECT_TRUE(!implied_value || *implied_value == reported) << verdict_text;
    }
    bool failed_line = r.err.find(std::string("[bitrate-characterization] ") + encoders[i] + ": failed the safety gate") !=
                       std::string::npos;
    // Checked both ways: the line must be there for an unsafe encoder and must be absent for a
    // safe one.
    EXPECT_EQ(failed_line, !verdict->safe) << r.err;
    all_safe = all_safe && verdict->safe;
  }
  // One unsafe encoder is enough for exit code 1, even if the other one passed.
  EXPECT_EQ(r.exit_code, all_safe ? 0 : 1) << r.err;
  if (!all_safe) {
    EXPECT_TRUE(r.err.ends_with("Error: live bitrate mutation is not safe across the available H.265 and H.264 "
                                "encoders; host budgeting remains disabled\n"))
        << r.err;
  }
}

// The known name in capitals is refused. Empty stdout shows that no report was printed before the
// refusal.
TEST(CharacterizeBitrateCommand, RefusesAnEncoderItDoesNotKnow) {
  auto r = tandor({"characterize-bitrate", "--encoder", "X265ENC"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: unsupported characterization encoder 'X265ENC' (expected x265enc or x264enc)\n");
}

}  // namespace
}  // namespace tandor::testing
