// The single instance through its real lock file and socket: claims in this process (each claim
// opens the lock file afresh, so a second claim meets the first one's lock as another process
// would) and, at the end, two starts of the demo program.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/desktop/single_instance.hpp"
#include "tests/support/engine_process.hpp"
#include "tests/support/run_process.hpp"
#include "tests/support/temp_folder.hpp"

namespace {

using tandor::platform::SingleInstance;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls `done` for up to two seconds.
template <class Done>
bool eventually(Done done) {
  // 200 rounds of 10 ms make the two seconds; the call after the loop gives the verdict, so a
  // condition met during the last sleep still counts.
  for (int i = 0; i < 200 && !done(); ++i) std::this_thread::sleep_for(10ms);
  return done();
}

// Builds the name on its own instead of asking the library, so a changed file name shows up as a
// failing test.
fs::path socket_file(const fs::path& folder) {
  return folder / ("tandor-show-" + std::string(tandor::platform::kInstanceGuid) + ".sock");
}

// A raw connection to the show socket, as any local program could make; -1 when refused.
int connect_to(const fs::path& folder) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, socket_file(folder).c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return fd;
  ::close(fd);
  return -1;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  // Each call opens the lock file anew in the test's own folder; the result is moved out because a
  // SingleInstance cannot be copied.
  SingleInstance claim() {
    auto claimed = SingleInstance::claim(folder_.path());
    EXPECT_TRUE(claimed.has_value()) << claimed.error().full();
    return std::move(*claimed);
  }

  tandor::testing::TempFolder folder_;
};

TEST_F(SingleInstanceTest, SecondClaimAsksTheFirstToShow) {
  SingleInstance first = claim();
  ASSERT_TRUE(first.is_first());
  // Atomic because the listener thread counts while the test thread reads.
  std::atomic<int> shows = 0;
  ASSERT_TRUE(first.listen([&] { ++shows; }).has_value());

  SingleInstance second = claim();
  EXPECT_FALSE(second.is_first());
  // Each call makes its own connection, so two requests must give two calls. They are served on
  // another thread after the send returns, hence the polling.
  ASSERT_TRUE(second.ask_first_to_show().has_value());
  ASSERT_TRUE(second.ask_first_to_show().has_value());
  EXPECT_TRUE(eventually([&] { return shows == 2; }));
  EXPECT_TRUE(fs::exists(folder_.path() / ("tandor-instance-" + std::string(tandor::platform::kInstanceGuid) + ".lock")));
}

// Holding the lock alone creates no socket, so the second start has nothing to connect to. Nor may
// it listen itself, since it is not the first.
TEST_F(SingleInstanceTest, SecondStartFindsNobodyWhenTheFirstDoesNotListen) {
  SingleInstance first = claim();
  SingleInstance second = claim();
  ASSERT_FALSE(second.is_first());
  EXPECT_FALSE(second.ask_first_to_show().has_value());
  EXPECT_FALSE(second.listen([] {}).has_value());
}

TEST_F(SingleInstanceTest, LockAndSocketGoWithTheFirstAndAStaleSocketIsReplaced) {
  // An ordinary file at the socket's path would make bind fail, so listen() succeeds only if it
  // removes the leftover first.
  std::ofstream(socket_file(folder_.path())) << "left by a crash";
  {
    SingleInstance first = claim();
    ASSERT_TRUE(first.listen([] {}).has_value());
  }
  // The block above destroyed the first instance: its socket file is gone and its lock released,
  // so the next claim becomes the first although the lock file is still there.
  EXPECT_FALSE(fs::exists(socket_file(folder_.path())));
  SingleInstance next = claim();
  EXPECT_TRUE(next.is_first());
}

TEST_F(SingleInstanceTest, OnlyTheExactRequestShows) {
  SingleInstance first = claim();
  std::atomic<int> shows = 0;
  ASSERT_TRUE(first.listen([&] { ++shows; }).has_value());
  auto send_raw = [&](const std::string& bytes) {
    int fd = connect_to(folder_.path());
    ASSERT_GE(fd, 0);
    if (!bytes.empty()) {
      ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
  };
  // Three ways to miss: an end of stream before any byte, five wrong bytes (as many as the request
  // has), and the right five followed by more.
  send_raw("");
  send_raw("hello");
  send_raw("show\nmore");
  // A silent peer is dropped after its wait, and the listener still serves the next one.
  int silent = connect_to(folder_.path());
  ASSERT_GE(silent, 0);
  // Queued behind the silent peer, which the listener drops after one second; that leaves about
  // another second of the polling below.
  send_raw("show\n");
  EXPECT_TRUE(eventually([&] { return shows == 1; }));
  // Gives a wrongly accepted request time to show up before the count is checked again.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(shows, 1);
  ::close(silent);
}

TEST(SingleInstanceDemo, SecondStartSignalsTheFirstAndExits) {
  tandor::testing::TempFolder runtime;
  const tandor::testing::EnvironmentChanges env{{"XDG_RUNTIME_DIR", runtime.path().string()}};
  tandor::testing::EngineProcess first({"instance"}, env, std::nullopt, "tandor-desktop-demo");
  // The demo prints this line after its call to listen(), so a second start launched now finds the
  // socket.
  ASSERT_TRUE(first.wait_for_out("[demo] ready\n", 10s)) << first.err();

  auto second = tandor::testing::run_process({tandor::testing::built_program("tandor-desktop-demo"), "instance"},
                                             {.env = env, .timeout_seconds = 10});
  EXPECT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, "[demo] asked the first start to show\n");

  // The demo returns 0 here only after a show request; with none it would give up after 60 seconds
  // and return 1.
  EXPECT_EQ(first.wait_exit(10s), std::optional<int>(0)) << first.err();
  EXPECT_EQ(first.out(), "[demo] ready\n[demo] asked to show\n");
  // The lock file outlives both processes; only the lock on it is gone.
  EXPECT_TRUE(fs::exists(runtime.path() / "tandor" / ("tandor-instance-" + std::string(tandor::platform::kInstanceGuid) + ".lock")));
}

}  // namespace
