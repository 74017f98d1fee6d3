// The system's close of the main window, answered through the window's close hook.

#include "tray/src/main/close_request.hpp"
#include "tray/tests/client/engine_child_fixture.hpp"
#include "tray/tests/view/view_fixture.hpp"

namespace tandor::tray::testing {
namespace {

using CloseRequestTest = ViewFixture;

TEST_F(CloseRequestTest, WithATrayTheWindowMinimisesAndEverythingKeepsRunning) {
  model->screen = Screen::Streaming;
  model->host_session.emplace(running_child());
  // The hook is kept by the window, so it holds the model weakly and does not prolong its life.
  std::weak_ptr<Tandor> weak = model;
  window.set_should_close([weak](ui::Window& w) { return on_main_window_should_close(weak, w, true); });
  // False refuses the close, and the window is minimised instead.
  EXPECT_FALSE(window.should_close());
  EXPECT_EQ(host.minimised, 1);
  // The sum is zero only if the window was neither closed nor hidden.
  EXPECT_EQ(host.closed + host.hidden, 0);
  EXPECT_EQ(model->screen, Screen::Streaming);
  EXPECT_TRUE(model->host_session);
  EXPECT_TRUE(clicks.empty());
}

TEST_F(CloseRequestTest, WithoutATrayOrOnceTheModelIsGoneTheCloseGoesAhead) {
  std::weak_ptr<Tandor> weak = model;
  window.set_should_close([weak](ui::Window& w) { return on_main_window_should_close(weak, w, false); });
  EXPECT_TRUE(window.should_close());
  // The only owner is a temporary, so the pointer has expired by the next line. The hook then
  // passes true for the tray, so it is the missing model that lets the close through.
  std::weak_ptr<Tandor> gone = std::make_shared<Tandor>(clock);
  window.set_should_close([gone](ui::Window& w) { return on_main_window_should_close(gone, w, true); });
  EXPECT_TRUE(window.should_close());
  // Covers both closes above.
  EXPECT_EQ(host.minimised, 0);
}

}  // namespace
}  // namespace tandor::tray::testing
