#include "platform/x11/window_pixels.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/display_loss.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#undef Status

namespace tandor::x11 {

// Where the pixels land: one shared-memory image the server writes into, or, on a server
// without shared memory, the image of the last plain read.
struct WindowPixels::Image {
  ::Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;

  ~Image() {
    if (shared) {
      XShmDetach(display, &shm);
      XSync(display, False);
    }
    if (image != nullptr && shared) image->data = nullptr;  // the segment is not Xlib's to free
    if (image != nullptr) XDestroyImage(image);
    if (shared) shmdt(shm.shmaddr);
  }
};

namespace {

constexpr unsigned long kBgrxRed = 0xff0000;
constexpr unsigned long kBgrxBlue = 0x0000ff;

// A segment the server has attached; marked for removal at once, so it goes with its last user
// even if this process dies.
std::unique_ptr<WindowPixels::Image> shared_image(const Connection& connection, Visual* visual, int depth, int width,
                                                  int height);

}  // namespace

Result<std::unique_ptr<WindowPixels>> WindowPixels::open(WindowId window, const std::string& display_name) {
  auto connection = Connection::open(display_name);
  if (!connection) return fail(std::move(connection.error()));
  ::Display* display = connection->display();
  int event_base = 0;
  int error_base = 0;
  if (XCompositeQueryExtension(display, &event_base, &error_base) == 0) {
    return fail("the X display has no Composite extension");
  }
  XWindowAttributes attributes{};
  bool exists = connection->checked([&] {
    if (XGetWindowAttributes(display, window, &attributes) == 0) attributes.depth = 0;
  });
  if (!exists || attributes.depth == 0) return fail(fmt::format("window {} does not exist", window));
  Visual* visual = attributes.visual;
  if ((attributes.depth != 24 && attributes.depth != 32) || visual->c_class != TrueColor ||
      visual->red_mask != kBgrxRed || visual->blue_mask != kBgrxBlue) {
    return fail(fmt::format("window {} has pixels of a kind capture cannot read (depth {})", window, attributes.depth));
  }
  // Selected before the redirection, so no resize after it goes unseen.
  bool redirected = connection->checked([&] {
    XSelectInput(display, window, StructureNotifyMask);
    XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
  });
  if (!redirected) return fail(fmt::format("window {} does not exist", window));
  std::unique_ptr<WindowPixels> pixels(new WindowPixels(std::move(*connection), window));
  pixels->mapped_ = attributes.map_state == IsViewable;
  int damage_event = 0;
  int damage_error = 0;
  if (XDamageQueryExtension(display, &damage_event, &damage_error) != 0) {
    Damage damage = 0;
    if (pixels->connection_.checked([&] { damage = XDamageCreate(display, window, XDamageReportNonEmpty); })) {
      pixels->damage_ = damage;
      pixels->damage_event_ = damage_event + XDamageNotify;
    }
  }
  return pixels;
}

WindowPixels::WindowPixels(Connection connection, WindowId window)
    : connection_(std::move(connection)), window_(window) {}

WindowPixels::~WindowPixels() {
  image_.reset();
  drop_pixmap();
  if (damage_ != 0) connection_.checked([&] { XDamageDestroy(connection_.display(), damage_); });
}

int WindowPixels::stride() const { return image_ != nullptr ? image_->image->bytes_per_line : 0; }

const std::uint8_t* WindowPixels::pixels() const {
  return image_ != nullptr ? reinterpret_cast<const std::uint8_t*>(image_->image->data) : nullptr;
}

void WindowPixels::follow_events() {
  ::Display* display = connection_.display();
  while (XPending(display) > 0) {
    XEvent event{};
    XNextEvent(display, &event);
    if (event.type == damage_event_) {
      changed_ = true;
      continue;
    }
    switch (event.type) {
      case ConfigureNotify:
        if (event.xconfigure.width != width_ || event.xconfigure.height != height_) stale_ = true;
        break;
      case MapNotify:
        mapped_ = true;
        stale_ = true;
        break;
      case UnmapNotify:
        mapped_ = false;
        break;
      case DestroyNotify:
        mapped_ = false;
        drop_pixmap();
        break;
      default:
        break;
    }
  }
}

void WindowPixels::drop_pixmap() {
  if (pixmap_ == 0) return;
  ::Display* display = connection_.display();
  connection_.checked([&] { XFreePixmap(display, pixmap_); });
  pixmap_ = 0;
}

// The server makes a new copy of the window on each map and resize; the old one stops changing.
bool WindowPixels::name_pixmap() {
  drop_pixmap();
  ::Display* display = connection_.display();
  Pixmap pixmap = 0;
  if (!connection_.checked([&] { pixmap = XCompositeNameWindowPixmap(display, window_); })) return false;
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!connection_.checked([&] { XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth); }) ||
      width == 0 || height == 0) {
    connection_.checked([&] { XFreePixmap(display, pixmap); });
    return false;
  }
  pixmap_ = pixmap;
  stale_ = false;
  if (image_ != nullptr && static_cast<int>(width) == width_ && static_cast<int>(height) == height_) return true;
  image_.reset();
  width_ = static_cast<int>(width);
  height_ = static_cast<int>(height);
  XWindowAttributes attributes{};
  connection_.checked([&] { XGetWindowAttributes(display, window_, &attributes); });
  if (attributes.visual != nullptr) {
    image_ = shared_image(connection_, attributes.visual, static_cast<int>(depth), width_, height_);
  }
  return true;
}

bool WindowPixels::read() {
  if (display_loss()) return false;
  follow_events();
  if (!mapped_) return false;
  if ((stale_ || pixmap_ == 0) && !name_pixmap()) return false;
  ::Display* display = connection_.display();
  // Marked read before reading, so drawing that lands during the read is seen next time.
  changed_ = false;
  if (damage_ != 0) XDamageSubtract(display, damage_, 0, 0);
  if (image_ != nullptr && image_->shared) {
    return connection_.checked([&] { XShmGetImage(display, pixmap_, image_->image, 0, 0, AllPlanes); });
  }
  XImage* plain = nullptr;
  connection_.checked([&] {
    plain = XGetImage(display, pixmap_, 0, 0, static_cast<unsigned>(width_), static_cast<unsigned>(height_), AllPlanes,
                      ZPixmap);
  });
  if (plain == nullptr) return false;
  if (plain->bits_per_pixel != 32) {
    XDestroyImage(plain);
    return false;
  }
  image_ = std::make_unique<Image>();
  image_->display = display;
  image_->image = plain;
  return true;
}

bool WindowPixels::changed() {
  if (damage_ == 0) return false;
  follow_events();
  return changed_;
}

bool WindowPixels::wait_for_change(std::chrono::milliseconds limit, int wake_fd) {
  ::Display* display = connection_.display();
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (changed()) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || display_loss()) return true;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return true;
    if ((fds[1].revents & POLLIN) != 0) return false;
    // Reading is what notices a closed connection.
    if ((fds[0].revents & (POLLHUP | POLLERR)) != 0) XSync(display, False);
  }
}

namespace {

std::unique_ptr<WindowPixels::Image> shared_image(const Connection& connection, Visual* visual, int depth, int width,
                                                  int height) {
  ::Display* display = connection.display();
  if (XShmQueryExtension(display) == 0) return nullptr;
  auto image = std::make_unique<WindowPixels::Image>();
  image->display = display;
  image->image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &image->shm,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (image->image == nullptr || image->image->bits_per_pixel != 32) return nullptr;
  auto size = static_cast<std::size_t>(image->image->bytes_per_line) * static_cast<std::size_t>(height);
  image->shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (image->shm.shmid < 0) return nullptr;
  image->shm.shmaddr = static_cast<char*>(shmat(image->shm.shmid, nullptr, 0));
  if (image->shm.shmaddr == reinterpret_cast<char*>(-1)) {
    shmctl(image->shm.shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  image->image->data = image->shm.shmaddr;
  image->shm.readOnly = False;
  bool attached = connection.checked([&] { XShmAttach(display, &image->shm); });
  shmctl(image->shm.shmid, IPC_RMID, nullptr);
  if (!attached) {
    image->image->data = nullptr;
    shmdt(image->shm.shmaddr);
    return nullptr;
  }
  image->shared = true;
  return image;
}

}  // namespace

}  // namespace tandor::x11
