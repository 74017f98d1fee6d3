/*
 * Checks the media diagnostics log from both ends: how a context starts and stops its writer, and
 * which bytes reach the file. Lines go from a sender through a bounded channel to the writing
 * side, which appends them to a log named after the process id. The first request for the writer
 * starts it and the outcome is kept. Closing drains the queue, so the tests close the context
 * before they read or measure the file.
 */
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "engine/src/media_diagnostics/writer/events.hpp"
#include "engine/src/media_diagnostics/writer/writer.hpp"
#include "tests/support/temp_folder.hpp"

namespace tandor::engine {
namespace {

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path log_in(const std::filesystem::path& folder) {
  return folder / ("tandor-media-" + std::to_string(::getpid()) + ".jsonl");
}

TEST(MediaDiagnosticsWriter, StartsOnceCreatesFoldersAndDrainsOnClose) {
  testing::TempFolder tmp;
  auto folder = tmp.path() / "a" / "b";
  MediaDiagnosticsContext context(MediaDiagnosticsSettings{.log_dir = folder.string()});

  std::shared_ptr<MediaDiagnosticsWriter> first, second;
  // Both threads ask at once, each filling its own pointer; the joins come before the pointers are
  // compared.
  std::thread t1([&] { first = context.writer(); });
  std::thread t2([&] { second = context.writer(); });
  t1.join();
  t2.join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  for (int i = 0; i < 128; ++i) first->sender()->try_send("{\"n\":" + std::to_string(i) + "}");
  context.close();

  std::string text = read_all(log_in(folder));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 128);
  EXPECT_EQ(text.substr(0, 8), "{\"n\":0}\n");
  // A closed context hands out no writer, and the one still held here no longer gives a sender.
  EXPECT_EQ(context.writer(), nullptr);
  EXPECT_FALSE(first->sender().has_value());
}

TEST(MediaDiagnosticsWriter, FailedStartIsNotRetried) {
  testing::TempFolder tmp;
  auto blocker = tmp.path() / "file";
  std::ofstream(blocker) << "x";
  MediaDiagnosticsContext context(MediaDiagnosticsSettings{.log_dir = (blocker / "logs").string()});
  EXPECT_EQ(context.writer(), nullptr);
  // With the blocker gone the folder could be made, so a second null shows that the first failure
  // was remembered.
  std::filesystem::remove(blocker);
  EXPECT_EQ(context.writer(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(blocker));
}

TEST(MediaDiagnosticsWriter, ClosingAPendingContextTouchesNothing) {
  testing::TempFolder tmp;
  auto folder = tmp.path() / "never";
  MediaDiagnosticsContext context(MediaDiagnosticsSettings{.log_dir = folder.string()});
  context.close();
  EXPECT_EQ(context.writer(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(MediaDiagnosticsWriter, BudgetCountsLineFeedsAndStaysFull) {
  testing::TempFolder tmp;
  auto path = tmp.path() / "log.jsonl";
  auto channel = std::make_shared<LineChannel>(16);
  {
    // The sender is destroyed before the writing call below, which runs on this thread and returns
    // once the queue has ended.
    LineSender sender(channel);
    // 89 + 1 and 9 + 1 bytes use up the budget of 100 exactly. The empty line would still need 1
    // byte for its line feed and "c" needs 2, so neither is written.
    for (std::string line : {std::string(89, 'a'), std::string(9, 'b'), std::string(), std::string("c")}) {
      sender.try_send(line);
    }
  }
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  write_media_diagnostics(channel, MediaLogFile{fd, path, 100});
  EXPECT_EQ(read_all(path), std::string(89, 'a') + "\n" + std::string(9, 'b') + "\n");
}

TEST(MediaDiagnosticsWriter, FullExistingFileLeavesNoBudget) {
  testing::TempFolder tmp;
  auto path = log_in(tmp.path());
  { std::ofstream touch(path); }
  std::filesystem::resize_file(path, kMediaLogBudgetBytes);  // sparse: cheap to make
  MediaDiagnosticsContext context(MediaDiagnosticsSettings{.log_dir = tmp.path().string()});
  auto writer = context.writer();
  ASSERT_NE(writer, nullptr);
  // The writer starts even on a full file; the line is accepted here and dropped when it would be
  // written.
  writer->sender()->try_send("{}");
  context.close();
  EXPECT_EQ(std::filesystem::file_size(path), kMediaLogBudgetBytes);
}

TEST(LineChannel, SendingNeverWaits) {
  auto channel = std::make_shared<LineChannel>(2);
  LineSender sender(channel);
  EXPECT_EQ(sender.try_send("1"), LineChannel::Offer::Sent);
  EXPECT_EQ(sender.try_send("2"), LineChannel::Offer::Sent);
  EXPECT_EQ(sender.try_send("3"), LineChannel::Offer::Full);
  channel->close_receiver();
  // Two lines are still queued here, so Closed takes precedence over Full.
  EXPECT_EQ(sender.try_send("4"), LineChannel::Offer::Closed);
}

TEST(MediaDiagnosticsEvent, EnvelopeMembersInOrder) {
  auto channel = std::make_shared<LineChannel>(1);
  MediaDiagnosticsWriter bare(MediaDiagnosticsSettings{}, channel);
  // An empty build id is still written as "build":"", while the unset labels of the bare writer
  // leave their members out. Role and labels are escaped; the payload goes in as ready JSON.
  MediaDiagnosticsWriter labelled(
      MediaDiagnosticsSettings{.build_id = "", .run_id = "r1", .device_id = "d\"1", .test_profile = "beta"}, channel);
  EventTimes times{1700000000123, 42};
  struct Case {
    const MediaDiagnosticsWriter* writer;
    std::string role;
    std::string payload;
    std::string line;
  } cases[] = {
      {&bare, "watch", "{}",
       R"({"at_unix_ms":1700000000123,"elapsed_ms":42,"event":"pipeline-eos","role":"watch","payload":{}})"},
      {&labelled, "host-viewer-3", "\"Checking\"",
       R"({"at_unix_ms":1700000000123,"elapsed_ms":42,"event":"pipeline-eos","role":"host-viewer-3","build":"","run":"r1","device":"d\"1","profile":"beta","payload":"Checking"})"},
      {&bare, "a\"b\\c\nd", "null",
       R"({"at_unix_ms":1700000000123,"elapsed_ms":42,"event":"pipeline-eos","role":"a\"b\\c\nd","payload":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(media_event_line(*c.writer, times, "pipeline-eos", c.role, c.payload), c.line);
  }
}

TEST(MediaDiagnosticsEvent, ElapsedCountsFromTheWriterStart) {
  MediaDiagnosticsWriter writer(MediaDiagnosticsSettings{}, std::make_shared<LineChannel>(1));
  EXPECT_LT(event_times_now(writer).elapsed_ms, 1000u);
}

}  // namespace
}  // namespace tandor::engine
