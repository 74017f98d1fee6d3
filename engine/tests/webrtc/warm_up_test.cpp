// The warm-up thread: its steps run in order on a thread of the given name, and a warm-up that
// goes away stops between steps instead of running the rest.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/webrtc/warm_up.hpp"

namespace tandor::engine::webrtc {
namespace {

using namespace std::chrono_literals;

std::string current_thread_name() {
  // Linux keeps thread names to 15 characters plus the terminating zero, so 16 bytes hold a full
  // one; "share-warm-up" takes 13.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(WarmUp, RunsItsStepsInOrderOnItsOwnNamedThread) {
  std::mutex mutex;
  std::vector<std::string> seen;
  const std::thread::id caller = std::this_thread::get_id();
  auto step = [&](std::string label) {
    // The label is copied because the parameter dies when the factory returns. The mutex, the list
    // and the caller's id are only referenced, so they are declared before the warm-up that uses
    // them.
    return [&, label] {
      std::lock_guard lock(mutex);
      seen.push_back(label + (std::this_thread::get_id() == caller ? " on the caller" : " on ") + current_thread_name());
    };
  };
  WarmUp warm_up("share-warm-up", {step("first"), step("second"), step("third")});
  ASSERT_TRUE(warm_up.wait_done(5s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"first on share-warm-up", "second on share-warm-up", "third on share-warm-up"}));
}

TEST(WarmUp, GoingAwayStopsBetweenStepsAndWaitsForTheStepUnderWay) {
  std::atomic<bool> release{false};
  std::atomic<bool> first_started{false};
  std::atomic<bool> first_finished{false};
  std::atomic<bool> second_ran{false};
  // Declared outside the block so that it can be joined after the warm-up has been destroyed.
  std::thread releaser;
  {
    WarmUp warm_up("join-warm-up", {[&] {
                                      first_started = true;
                                      while (!release) std::this_thread::sleep_for(1ms);
                                      first_finished = true;
                                    },
                                    [&] { second_ran = true; }});
    while (!first_started) std::this_thread::sleep_for(1ms);
    // This thread goes straight on to the warm-up's destructor, so another thread has to end the
    // first step. The 50 ms make it likely that destruction has begun while that step still spins,
    // which is the case being tested.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(50ms);
      release = true;
    });
  }
  releaser.join();
  EXPECT_TRUE(first_finished) << "the step under way was cut short";
  EXPECT_FALSE(second_ran) << "a step ran after the warm-up went away";
}

}  // namespace
}  // namespace tandor::engine::webrtc
