// The Xlib layer against a private Xvfb with no window manager, where the test's own windows are
// the whole picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "platform/x11/tests/xvfb.hpp"
#include "platform/x11/windows.hpp"

// Last, and without its Status macro: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef Status

namespace tandor::x11 {
namespace {

using testing::create_window;
using testing::TestWindow;

// The tests share one server but each gets a new connection. Windows are destroyed at the end of a
// test so that they do not show up in, or cover, those of the next.
class X11Windows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::Xvfb();
    ASSERT_TRUE(server_->running()) << "Xvfb did not start";
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    auto opened = Connection::open(server_->display());
    ASSERT_TRUE(opened) << opened.error().full();
    connection_.emplace(std::move(*opened));
  }
  const Connection& conn() const { return *connection_; }

  // Null when the id is not listed. The pointer leads into `windows` and is good only as long as
  // that vector is unchanged.
  const TopLevelWindow* find(const std::vector<TopLevelWindow>& windows, WindowId id) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const TopLevelWindow& w) { return w.id == id; });
    return it == windows.end() ? nullptr : &*it;
  }

  static testing::Xvfb* server_;
  std::optional<Connection> connection_;
};

testing::Xvfb* X11Windows::server_ = nullptr;

// Creates one window for each property of interest, lists them all once, and checks each entry
// against what its window was given.
TEST_F(X11Windows, ReportsTitlesGeometryPidAndKindOfEachWindow) {
  auto main = create_window(conn(), {.x = 10, .y = 20, .width = 800, .height = 600,
                                     .net_wm_name = "Gäme – 世界", .wm_name = "ignored", .pid = 4242});
  // 0xe9 is é in Latin-1, the encoding of a STRING property; the title is expected back as UTF-8.
  auto latin = create_window(conn(), {.wm_name = std::string("caf\xe9")});
  // 0xff cannot occur in UTF-8. The literal is split because "\xffb" would take the b as a further
  // hex digit.
  auto broken = create_window(conn(), {.net_wm_name = std::string("a\xff" "b")});
  // Needs the id of `main`, so that window has to be created first.
  auto dialog = create_window(conn(), {.net_wm_name = "Dialog", .transient_for = main,
                                       .window_type = "_NET_WM_WINDOW_TYPE_DIALOG"});
  auto popup = create_window(conn(), {.net_wm_name = "Menu", .override_redirect = true});
  auto hidden = create_window(conn(), {.net_wm_name = "Hidden", .map = false});
  auto untitled = create_window(conn(), {});

  auto listed = list_top_level_windows(conn());
  ASSERT_TRUE(listed) << listed.error().full();

  const auto* m = find(*listed, main);
  ASSERT_NE(m, nullptr);
  // _NET_WM_NAME wins over WM_NAME when a window has both.
  EXPECT_EQ(m->title, "Gäme – 世界");
  EXPECT_EQ(m->geometry.x, 10);
  EXPECT_EQ(m->geometry.y, 20);
  EXPECT_EQ(m->geometry.width, 800);
  EXPECT_EQ(m->geometry.height, 600);
  EXPECT_EQ(m->pid, 4242u);
  EXPECT_TRUE(m->viewable);
  EXPECT_FALSE(m->transient);
  EXPECT_FALSE(m->override_redirect);
  EXPECT_TRUE(m->normal_type);

  ASSERT_NE(find(*listed, latin), nullptr);
  EXPECT_EQ(find(*listed, latin)->title, "café");
  // A window without _NET_WM_PID reports 0.
  EXPECT_EQ(find(*listed, latin)->pid, 0u);
  ASSERT_NE(find(*listed, broken), nullptr);
  // The bad byte becomes U+FFFD, bytes EF BF BD, and the text after it is kept.
  EXPECT_EQ(find(*listed, broken)->title, "a\xEF\xBF\xBD" "b");

  ASSERT_NE(find(*listed, dialog), nullptr);
  EXPECT_TRUE(find(*listed, dialog)->transient);
  EXPECT_FALSE(find(*listed, dialog)->normal_type);
  ASSERT_NE(find(*listed, popup), nullptr);
  EXPECT_TRUE(find(*listed, popup)->override_redirect);
  ASSERT_NE(find(*listed, hidden), nullptr);
  EXPECT_FALSE(find(*listed, hidden)->viewable);
  ASSERT_NE(find(*listed, untitled), nullptr);
  EXPECT_EQ(find(*listed, untitled)->title, "");

  // Without a window manager the root's children come topmost (last created) first.
  auto pos = [&](WindowId id) { return find(*listed, id) - listed->data(); };
  // A smaller index means nearer the top. The subtraction needs both windows to be in the list,
  // which the assertions above have established.
  EXPECT_LT(pos(untitled), pos(hidden));
  EXPECT_LT(pos(latin), pos(main));

  for (auto id : {main, latin, broken, dialog, popup, hidden, untitled}) XDestroyWindow(conn().display(), id);
  XSync(conn().display(), False);
}

TEST_F(X11Windows, GeometryOfRootAndWindowsAndMissingWindows) {
  Geometry root = root_geometry(conn());
  // The size comes from the -screen argument Xvfb is started with.
  EXPECT_EQ(root.width, 1920);
  EXPECT_EQ(root.height, 1080);

  // Differs from the 640x480 default of TestWindow, so a default cannot pass for the real answer.
  auto w = create_window(conn(), {.x = 5, .y = 7, .width = 321, .height = 241});
  auto g = window_geometry(conn(), w);
  ASSERT_TRUE(g) << g.error().full();
  EXPECT_EQ(g->width, 321);
  EXPECT_EQ(g->height, 241);
  XDestroyWindow(conn().display(), w);
  // XDestroyWindow is only queued; the sync makes the server carry it out before the id is
  // queried.
  XSync(conn().display(), False);

  // The id is gone now: an error the connection survives, not a crash.
  auto gone = window_geometry(conn(), w);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "window " + std::to_string(w) + " does not exist");
  EXPECT_FALSE(request_redraw(conn(), w));
  // A plain query still works on the same connection after two failed requests.
  EXPECT_EQ(root_geometry(conn()).width, 1920);
}

TEST_F(X11Windows, RefreshRateIsPlausibleForDisplayAndWindow) {
  // Xvfb reports a mode through XRandR; whatever it is, the answer is a usable frame rate.
  int display_hz = refresh_rate_hz(conn());
  EXPECT_GE(display_hz, 2);
  auto w = create_window(conn(), {});
  EXPECT_EQ(refresh_rate_hz(conn(), w), display_hz);
  // A vanished window falls back to the primary monitor rather than failing.
  XDestroyWindow(conn().display(), w);
  XSync(conn().display(), False);
  EXPECT_EQ(refresh_rate_hz(conn(), w), display_hz);
}

TEST_F(X11Windows, RequestedRedrawArrivesAsAnExposureOnTheOwnersConnection) {
  // Created unmapped, so that ExposureMask is selected before the first exposure can occur.
  auto w = create_window(conn(), {.map = false});
  XSelectInput(conn().display(), w, ExposureMask);
  XMapWindow(conn().display(), w);
  XSync(conn().display(), False);
  XEvent event;
  // Discards the exposures caused by mapping, which the sync has already brought into the queue;
  // one left over would pass for the requested redraw.
  while (XCheckTypedWindowEvent(conn().display(), w, Expose, &event)) {
  }

  // Another thread's connection asks, as the idle redraw does.
  auto other = Connection::open(server_->display());
  ASSERT_TRUE(other);
  ASSERT_TRUE(request_redraw(*other, w));

  bool exposed = false;
  // The request came over another connection, so the event may take a while: 50 tries 20 ms apart
  // allow about a second.
  for (int i = 0; i < 50 && !exposed; ++i) {
    XSync(conn().display(), False);
    exposed = XCheckTypedWindowEvent(conn().display(), w, Expose, &event);
    if (!exposed) usleep(20000);
  }
  ASSERT_TRUE(exposed);
  // The default window size: the exposure covers the whole window.
  EXPECT_EQ(event.xexpose.width, 640);
  EXPECT_EQ(event.xexpose.height, 480);
  // Xlib sets send_event on events made by XSendEvent, which tells this one from an exposure the
  // server generates.
  EXPECT_TRUE(event.xexpose.send_event) << "the server's own exposure follows an erase";
  XDestroyWindow(conn().display(), w);
  XSync(conn().display(), False);
}

TEST_F(X11Windows, ARedrawLeavesWhatTheOwnerDrewInPlace) {
  auto w = create_window(conn(), {.width = 64, .height = 64});
  ::Display* d = conn().display();
  GC gc = XCreateGC(d, w, 0, nullptr);
  XSetForeground(d, gc, WhitePixel(d, DefaultScreen(d)));
  // create_window gives a black background, so an erase would turn the white pixel read back below
  // to black.
  XFillRectangle(d, w, gc, 0, 0, 64, 64);  // over the black background
  XSync(d, False);
  ASSERT_TRUE(request_redraw(conn(), w));
  // XGetImage on a window fails unless it is mapped and lies fully on the screen; 64x64 at the
  // origin does.
  XImage* image = XGetImage(d, w, 0, 0, 64, 64, AllPlanes, ZPixmap);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(XGetPixel(image, 32, 32), WhitePixel(d, DefaultScreen(d)));
  XDestroyImage(image);
  XFreeGC(d, gc);
  EXPECT_FALSE(request_redraw(conn(), 0x1fffffff)) << "a window that does not exist";
  XDestroyWindow(d, w);
  XSync(d, False);
}

// A global, because a lambda that captures cannot be converted to the plain function pointer
// XSetErrorHandler takes.
int g_swapped_handler_calls = 0;

TEST_F(X11Windows, ErrorsStayWithTheirConnectionWhicheverHandlerIsInstalled) {
  // GStreamer's X elements swap Xlib's process-wide handler around their own requests.
  XErrorHandler previous = XSetErrorHandler([](::Display*, XErrorEvent*) {
    ++g_swapped_handler_calls;
    return 0;
  });
  auto other = Connection::open(server_->display());
  ASSERT_TRUE(other);
  constexpr WindowId kMissing = 0x1fffffff;
  // XMapWindow has no reply, so its error arrives later; the trap has to wait for the server
  // before it can return the code.
  EXPECT_EQ(trapped_error_code(conn().display(), [&] { XMapWindow(conn().display(), kMissing); }), BadWindow);
  EXPECT_EQ(trapped_error_code(conn().display(), [&] { XNoOp(conn().display()); }), 0) << "an error outlived its trap";
  EXPECT_TRUE(other->checked([&] { XNoOp(other->display()); })) << "an error crossed to another connection";
  EXPECT_FALSE(other->checked([&] { XUnmapWindow(other->display(), kMissing); }));
  XSetErrorHandler(previous);
  // Two bad requests were made above while the counting handler was installed, and neither may
  // have reached it.
  EXPECT_EQ(g_swapped_handler_calls, 0);
}

// The rate is dot_clock / (h_total * v_total), rounded: 148500000 / (2200 * 1125) = 60, and
// 586586000 / (2720 * 1481) = 145.6, giving 146. A zero clock or total, or a result below 2, gives
// 60.
TEST(X11RefreshRate, ModeTimingsGiveWholeHertzOrTheFallback) {
  struct Case {
    unsigned long dot_clock;
    unsigned int h_total;
    unsigned int v_total;
    int hz;
  } cases[] = {
      {148500000, 2200, 1125, 60},  // 1080p60
      {148351648, 2200, 1125, 60},  // 59.94 rounds up
      {586586000, 2720, 1481, 146},
      {144000000, 1000, 1000, 144},
      {1499999, 1000, 1000, 60},    // 1.5 Hz rounds to 1, implausible
      {2000000, 1000, 1000, 2},     // the lowest rate taken as reported
      {0, 2200, 1125, 60},          // Xvfb-style modes without timings
      {148500000, 0, 1125, 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refresh_rate_from_mode(c.dot_clock, c.h_total, c.v_total), c.hz) << c.dot_clock << " " << c.h_total;
  }
}

TEST(X11Process, ImageNameIsTheExecutableFileName) {
  // Tied to the name of the test binary: renaming the build target means changing this string.
  EXPECT_EQ(process_image_name(static_cast<std::uint32_t>(getpid())), "x11_platform_tests");
  // A pid without a readable executable gives an empty name, not an error.
  EXPECT_EQ(process_image_name(0), "");
  EXPECT_EQ(process_image_name(0x7ffffff0u), "");  // beyond pid_max
}

TEST(X11Connection, MissingDisplayIsAnError) {
  // Outside the 100 to 30000 that Xvfb here draws its display numbers from.
  auto opened = Connection::open(":987654");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "could not open the X display :987654");
}

}  // namespace
}  // namespace tandor::x11
