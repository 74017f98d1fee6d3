#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/line_ring.hpp"

namespace tandor::output {
namespace {

using namespace std::chrono_literals;

// A reader whose reading a test can stop and resume; it records what it was given. Shared with
// the ring's thread, which may outlive the test's reference when it is left stuck.
class GatedReader {
 public:
  static LineRing::Write write(std::shared_ptr<GatedReader> reader) {
    return [reader](std::string_view line) {
      std::unique_lock lock(reader->mutex_);
      ++reader->entered_;
      reader->changed_.notify_all();
      reader->changed_.wait(lock, [&] { return reader->is_open_; });
      reader->lines_.emplace_back(line);
      return true;
    };
  }
  void set_open(bool open) {
    std::lock_guard lock(mutex_);
    is_open_ = open;
    changed_.notify_all();
  }
  // Until the ring's thread has begun `count` writes in all.
  void wait_entered(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return entered_ >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool is_open_ = true;
  int entered_ = 0;
  std::vector<std::string> lines_;
};

struct GatedRing {
  explicit GatedRing(LineRingLimits limits) {
    auto started = LineRing::start("ring-test", limits, GatedReader::write(reader));
    if (!started) throw std::runtime_error(started.error().full());
    ring = std::move(*started);
  }
  // Closes the reader and waits until the ring's thread is inside its write of one more line, so
  // the ring itself is empty again.
  void stall() {
    reader->set_open(false);
    ring->push("stuck");
    reader->wait_entered(static_cast<int>(reader->lines().size()) + 1);
  }

  std::shared_ptr<GatedReader> reader = std::make_shared<GatedReader>();
  std::shared_ptr<LineRing> ring;
};

TEST(LineRing, WritesEachLineWholeAndInOrder) {
  GatedRing gated(LineRingLimits{});
  auto& ring = gated.ring;
  for (const char* line : {"one", "two", "three"}) EXPECT_TRUE(ring->push(line));
  ASSERT_TRUE(ring->drain(5s));
  EXPECT_EQ(gated.reader->lines(), (std::vector<std::string>{"one\n", "two\n", "three\n"}));
  EXPECT_EQ(ring->dropped_lines(), 0u);
}

TEST(LineRing, AFullRingDropsTheNewestAndSaysSoWhereTheyWentMissing) {
  GatedRing gated(LineRingLimits{.lines = 2});
  auto& ring = gated.ring;
  gated.stall();
  EXPECT_TRUE(ring->push("a"));
  EXPECT_TRUE(ring->push("b"));
  EXPECT_FALSE(ring->push("lost 1"));
  EXPECT_FALSE(ring->push("lost 2"));
  EXPECT_EQ(ring->dropped_lines(), 2u);

  gated.reader->set_open(true);
  ASSERT_TRUE(ring->drain(5s));
  // Nothing came after the loss: the count follows as soon as the reader reads again.
  EXPECT_EQ(gated.reader->lines(),
            (std::vector<std::string>{"stuck\n", "a\n", "b\n", "[output] 2 lines dropped: the output was not read in time\n"}));
}

TEST(LineRing, BoundedInBytesAsWellAsInLines) {
  GatedRing gated(LineRingLimits{.lines = 100, .bytes = 64});
  auto& ring = gated.ring;
  gated.stall();
  EXPECT_FALSE(ring->push(std::string(100, 'x')));
  EXPECT_TRUE(ring->push(std::string(40, 'y')));
  EXPECT_FALSE(ring->push(std::string(40, 'z')));  // 41 + 41 bytes with their line feeds
  EXPECT_EQ(ring->dropped_lines(), 2u);
  gated.reader->set_open(true);
  ASSERT_TRUE(ring->drain(5s));
  const std::string notice = "[output] 1 line dropped: the output was not read in time\n";
  EXPECT_EQ(gated.reader->lines(), (std::vector<std::string>{"stuck\n", notice, std::string(40, 'y') + "\n", notice}));
}

TEST(LineRing, AStuckReaderHoldsUpNeitherTheCallerNorTheEnd) {
  GatedRing gated(LineRingLimits{.lines = 4});
  auto& ring = gated.ring;
  gated.stall();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 10'000; ++i) ring->push("line " + std::to_string(i));
  EXPECT_FALSE(ring->drain(100ms));
  ring.reset();  // leaves the stuck thread behind after a moment
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(gated.reader->lines().empty());
  gated.reader->set_open(true);  // the thread left behind ends now
}

}  // namespace
}  // namespace tandor::output
