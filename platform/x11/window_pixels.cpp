#include "platform/x11/window_pixels.hpp"

#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "platform/x11/display_loss.hpp"

// Xlib last: its macros (Status, None, Bool) would otherwise rewrite our headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#undef Status

namespace tandor::x11 {

// Where the pixels land: a shared-memory segment the server writes into, or the image of a plain
// read on a server without shared memory.
struct WindowPixels::Image : WindowPicture {
  // For detaching the segment; none once the image outlives its connection, whose end detaches it.
  ::Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool shared = false;
  std::optional<std::uint64_t> read_number{};  // the read whose picture it holds

  void describe() {
    width_ = image->width;
    height_ = image->height;
    stride_ = image->bytes_per_line;
    pixels_ = reinterpret_cast<const std::uint8_t*>(image->data);
  }

  ~Image() {
    if (shared && display != nullptr) {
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
// Enough for the pictures a capture chain holds at once (its queue, the converter, the last
// one sent); past it, reads go the slow way over the connection.
constexpr std::size_t kSharedImages = 8;
// Reads back, how far the rows drawn are remembered.
constexpr std::size_t kDrawnKept = 2 * kSharedImages;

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
  int fixes_event = 0;
  int fixes_error = 0;
  int fixes_major = 0;
  int fixes_minor = 0;
  if (pixels->damage_ != 0 && XFixesQueryExtension(display, &fixes_event, &fixes_error) != 0 &&
      XFixesQueryVersion(display, &fixes_major, &fixes_minor) != 0) {
    XserverRegion parts = 0;
    if (pixels->connection_.checked([&] { parts = XFixesCreateRegion(display, nullptr, 0); })) {
      pixels->damage_parts_ = parts;
    }
  }
  return pixels;
}

WindowPixels::WindowPixels(Connection connection, WindowId window)
    : connection_(std::move(connection)), window_(window) {}

WindowPixels::~WindowPixels() {
  current_.reset();
  for (auto* images : {&images_, &retired_}) {
    // A picture still held outlives the connection, whose end detaches its segment.
    for (auto& image : *images) {
      if (image.use_count() > 1) image->display = nullptr;
    }
    images->clear();
  }
  drop_pixmap();
  ::Display* display = connection_.display();
  if (damage_parts_ != 0) connection_.checked([&] { XFixesDestroyRegion(display, damage_parts_); });
  if (damage_ != 0) connection_.checked([&] { XDamageDestroy(display, damage_); });
}

int WindowPixels::width() const { return current_ != nullptr ? current_->width() : 0; }
int WindowPixels::height() const { return current_ != nullptr ? current_->height() : 0; }
int WindowPixels::stride() const { return current_ != nullptr ? current_->stride() : 0; }
const std::uint8_t* WindowPixels::pixels() const { return current_ != nullptr ? current_->pixels() : nullptr; }
std::shared_ptr<const WindowPicture> WindowPixels::picture() const { return current_; }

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
  XWindowAttributes attributes{};
  connection_.checked([&] { XGetWindowAttributes(display, window_, &attributes); });
  border_ = attributes.border_width;
  // A new copy: the images may hold an older picture than its first.
  for (auto& image : images_) image->read_number.reset();
  if (static_cast<int>(width) != width_ || static_cast<int>(height) != height_) {
    for (auto& image : images_) {
      if (image == current_ || held_elsewhere(image)) retired_.push_back(std::move(image));
    }
    images_.clear();
    width_ = static_cast<int>(width);
    height_ = static_cast<int>(height);
  }
  return true;
}

bool WindowPixels::held_elsewhere(const std::shared_ptr<Image>& image) const {
  return image.use_count() > (image == current_ ? 2 : 1);
}

// The rows drawn since the last read, all of them when that is not known.
WindowPixels::Rows WindowPixels::take_damage() {
  const Rows all{0, height_};
  if (damage_ == 0) return all;
  ::Display* display = connection_.display();
  if (damage_parts_ == 0) {
    XDamageSubtract(display, damage_, 0, 0);
    return all;
  }
  int count = 0;
  XRectangle bounds{};
  bool fetched = false;
  connection_.checked([&] {
    XDamageSubtract(display, damage_, 0, damage_parts_);
    XRectangle* rectangles = XFixesFetchRegionAndBounds(display, damage_parts_, &count, &bounds);
    fetched = rectangles != nullptr;
    if (rectangles != nullptr) XFree(rectangles);
  });
  if (!fetched) return all;
  if (count == 0) return {};
  // Damage counts from inside the border; the copy includes it.
  return Rows{std::clamp(bounds.y + border_, 0, height_), std::clamp(bounds.y + bounds.height + border_, 0, height_)};
}

// The rows of `image` that differ from the window as the latest read found it.
WindowPixels::Rows WindowPixels::rows_since(const Image& image) const {
  const Rows all{0, height_};
  if (!image.read_number || drawn_.empty() || drawn_.front().first > *image.read_number + 1) return all;
  Rows rows{height_, 0};
  for (const auto& [number, drawn] : drawn_) {
    if (number <= *image.read_number || drawn.empty()) continue;
    rows.top = std::min(rows.top, drawn.top);
    rows.bottom = std::max(rows.bottom, drawn.bottom);
  }
  return rows;
}

// An image no picture holds, the one closest to the window's latest picture; a new one while
// there are fewer than the limit. None without shared memory.
std::shared_ptr<WindowPixels::Image> WindowPixels::free_image() {
  std::erase_if(retired_,
                [&](const std::shared_ptr<Image>& image) { return image != current_ && !held_elsewhere(image); });
  std::shared_ptr<Image> best;
  for (const auto& image : images_) {
    if (held_elsewhere(image)) continue;
    if (image == current_) {
      best = image;  // holds the latest picture: only new drawing is left to read
      break;
    }
    if (best == nullptr || image->read_number.value_or(0) > best->read_number.value_or(0)) best = image;
  }
  if (best == nullptr && shared_memory_ && images_.size() < kSharedImages) {
    XWindowAttributes attributes{};
    connection_.checked([&] { XGetWindowAttributes(connection_.display(), window_, &attributes); });
    std::unique_ptr<Image> made;
    if (attributes.visual != nullptr) made = shared_image(connection_, attributes.visual, attributes.depth, width_, height_);
    if (made == nullptr) {
      shared_memory_ = false;
      return nullptr;
    }
    best = std::move(made);
    images_.push_back(best);
  }
  // The image is written next: whatever its last holder read of it must come first.
  std::atomic_thread_fence(std::memory_order_acquire);
  return best;
}

bool WindowPixels::read() {
  if (display_loss()) return false;
  follow_events();
  if (!mapped_) return false;
  if ((stale_ || pixmap_ == 0) && !name_pixmap()) return false;
  // Marked read before reading, so drawing that lands during the read is seen next time.
  changed_ = false;
  const Rows drawn = take_damage();
  const std::uint64_t number = ++reads_;
  drawn_.emplace_back(number, drawn);
  while (drawn_.size() > kDrawnKept) drawn_.pop_front();
  std::shared_ptr<Image> target = free_image();
  if (target == nullptr) return read_plain();
  const Rows rows = rows_since(*target);
  target->read_number.reset();  // until the read is whole
  if (!rows.empty()) {
    // The rows go straight into their place in the image: same row length, later offset.
    XImage strip = *target->image;
    strip.data += static_cast<std::ptrdiff_t>(rows.top) * strip.bytes_per_line;
    strip.height = rows.bottom - rows.top;
    ::Display* display = connection_.display();
    if (!connection_.checked([&] { XShmGetImage(display, pixmap_, &strip, 0, rows.top, AllPlanes); })) return false;
  }
  target->read_number = number;
  current_ = std::move(target);
  return true;
}

bool WindowPixels::read_plain() {
  ::Display* display = connection_.display();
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
  auto image = std::make_shared<Image>();
  image->display = display;
  image->image = plain;
  image->describe();
  current_ = std::move(image);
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
  image->describe();
  return image;
}

}  // namespace

}  // namespace tandor::x11
