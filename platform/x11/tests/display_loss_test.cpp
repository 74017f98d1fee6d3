// A display that goes away under open connections: the process lives on, the loss is told once,
// and the connections fail at once from any thread. A program of its own, since a loss is for
// the rest of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/x11/display_loss.hpp"
#include "platform/x11/tests/xvfb.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#undef Status

namespace tandor::x11 {
namespace {

using namespace std::chrono_literals;

TEST(X11DisplayLoss, ALostDisplayIsRecordedAndToldWithoutEndingTheProcess) {
  XInitThreads();  // as in the engine, where GStreamer's X elements share connections between threads
  testing::Xvfb server;
  ASSERT_TRUE(server.running());
  auto opened = Connection::open(server.display());
  ASSERT_TRUE(opened);
  ::Display* display = opened->display();
  std::atomic<int> told{0};
  std::string told_text;
  DisplayLossWatch watch([&](const Error& loss) {
    told_text = loss.message();
    ++told;
  });
  EXPECT_FALSE(display_loss());

  server.stop();
  XSync(display, False);  // Xlib's own handlers would end the process here
  auto loss = display_loss();
  ASSERT_TRUE(loss);
  EXPECT_EQ(loss->message(), "lost the connection to the X display " + server.display());
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(told_text, loss->message());

  // Xlib holds the connection's lock for the exit it expected; another thread must not wait for it.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread([display, done] {
    XSync(display, False);
    XNoOp(display);
    XFlush(display);
    *done = true;
  }).detach();
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(*done) << "a second thread hung on the lost connection";

  // A watch started after the loss hears of it at once.
  int late = 0;
  DisplayLossWatch after([&](const Error&) { ++late; });
  EXPECT_EQ(late, 1);
  EXPECT_EQ(told.load(), 1);
}

}  // namespace
}  // namespace tandor::x11
