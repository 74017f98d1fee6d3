/*
 * Runs the X server and window manager the tests need as child processes, and creates windows
 * through plain Xlib calls. Xvfb comes first: its constructor tries random display numbers until a
 * server reports its own over a pipe. WindowManager then needs that display, and uses
 * create_window itself to probe whether openbox manages windows yet. Constructors do not throw on
 * a failed start but leave running() false, so callers check it.
 */
#include "platform/x11/tests/xvfb.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>

namespace tandor::x11::testing {

namespace {

// Display numbers are drawn at random from a wide range: a number that another test's server held
// a moment ago may still lose its file socket to that server's exit, and clients in other network
// namespaces, which cannot see the abstract socket, then find no server.
std::string random_display_number() {
  // Seeded once per process, so repeated attempts draw different numbers from one sequence.
  static std::mt19937 draw(std::random_device{}());
  return std::to_string(std::uniform_int_distribution<int>(100, 30000)(draw));
}

}  // namespace

// Forks the server and waits for the line it writes to -displayfd once it is ready. True means
// display_ is set; after a failure no child is left, so the constructor can call again.
bool Xvfb::start_on(const std::string& number) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    // The display number comes back on fd 3; everything else of Xvfb's chatter is dropped.
    // -noreset: otherwise the server resets whenever its last client leaves, refusing connections meanwhile.
    dup2(fds[1], 3);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    setpgid(0, 0);
    const std::string display = ":" + number;
    std::vector<const char*> argv{"Xvfb", display.c_str(), "-displayfd", "3", "-screen", "0", "1920x1080x24",
                                  "-noreset", "-nolisten", "tcp"};
    // Each name adds a pair of arguments, such as -extension MIT-SHM. The pointers stay good
    // because the strings outlive the execvp call.
    for (const std::string& extension : without_extensions_) {
      argv.push_back("-extension");
      argv.push_back(extension.c_str());
    }
    argv.push_back(nullptr);
    execvp("Xvfb", const_cast<char* const*>(argv.data()));
    _exit(127);
  }
  // Without this the parent would hold the write end open itself, and a server that exits at once
  // would not show as end of file, costing the full 20 seconds.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  std::string announced;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[32];
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    // The number may arrive in pieces; only the newline marks it complete.
    announced.append(buffer, static_cast<std::size_t>(n));
    if (announced.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  // "1234\n" gives ":1234"; an empty line counts as a failure.
  if (auto end = announced.find('\n'); end != std::string::npos && end > 0) {
    display_ = ":" + announced.substr(0, end);
    return true;
  }
  stop();
  return false;
}

Xvfb::Xvfb(std::vector<std::string> without_extensions) : without_extensions_(std::move(without_extensions)) {
  // A number already taken makes the server exit at once; another draw is tried.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (start_on(random_display_number())) return;
  }
}

Xvfb::~Xvfb() { stop(); }

// Waits for the server to exit. Setting pid_ to -1 makes a second call, such as the destructor's,
// do nothing.
void Xvfb::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Waits in two stages under one 20-second limit: first for the root property, then for a probe
// window to be reparented. running_ turns true only after the second.
WindowManager::WindowManager(const std::string& display) {
  pid_ = fork();
  if (pid_ == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setpgid(0, 0);
    setenv("DISPLAY", display.c_str(), 1);
    execlp("openbox", "openbox", "--sm-disable", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (pid_ < 0) return;
  auto connection = Connection::open(display);
  if (!connection) return;
  // Openbox announces itself on the root before it handles map requests, and drops those that
  // come too early; it is ready once it has reparented a probe window of ours into a frame.
  ::Display* d = connection->display();
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool announced = false;
  while (!announced && std::chrono::steady_clock::now() < deadline) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A missing property also returns Success, with type None, so both are checked.
    announced = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                   &count, &after, &data) == Success && type != None;
    if (data != nullptr) XFree(data);
    if (!announced) usleep(20000);
  }
  while (announced && !running_ && std::chrono::steady_clock::now() < deadline) {
    // A map request that came too early is lost, so each round maps a new probe and watches it for
    // about 200 ms.
    WindowId probe = create_window(*connection, {.width = 400, .height = 300, .net_wm_name = "probe"});
    for (int i = 0; i < 10 && !running_; ++i) {
      ::Window root = 0;
      ::Window parent = 0;
      ::Window* children = nullptr;
      unsigned int n = 0;
      // Unmanaged, the probe is a direct child of the root; a different parent is the frame.
      if (XQueryTree(d, probe, &root, &parent, &children, &n) != 0) running_ = parent != root;
      if (children != nullptr) XFree(children);
      if (!running_) usleep(20000);
    }
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
}

WindowManager::~WindowManager() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

WindowId create_window(const Connection& connection, const TestWindow& wanted) {
  ::Display* d = connection.display();
  XSetWindowAttributes attributes{};
  attributes.override_redirect = wanted.override_redirect ? True : False;
  attributes.background_pixel = BlackPixel(d, DefaultScreen(d));
  ::Window w = XCreateWindow(d, DefaultRootWindow(d), wanted.x, wanted.y, static_cast<unsigned>(wanted.width),
                             static_cast<unsigned>(wanted.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attributes);
  // Writes the bytes unchecked and without a terminator, so tests can set malformed text.
  auto set_bytes = [&](const char* name, Atom type, const std::string& bytes) {
    XChangeProperty(d, w, XInternAtom(d, name, False), type, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  };
  if (wanted.net_wm_name) set_bytes("_NET_WM_NAME", XInternAtom(d, "UTF8_STRING", False), *wanted.net_wm_name);
  if (wanted.wm_name) set_bytes("WM_NAME", XA_STRING, *wanted.wm_name);
  if (wanted.pid) {
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the pid is
    // widened before its address is passed.
    long value = *wanted.pid;
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&value), 1);
  }
  if (wanted.transient_for != 0) XSetTransientForHint(d, w, wanted.transient_for);
  if (wanted.window_type) {
    long type = static_cast<long>(XInternAtom(d, wanted.window_type->c_str(), False));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
  }
  // Mapped after the properties are set, so a window manager finds them when it handles the map
  // request.
  if (wanted.map) XMapWindow(d, w);
  // Once this returns the window exists on the server, and other connections can use its id.
  XSync(d, False);
  return w;
}

void paint_window(const Connection& connection, WindowId window, std::uint32_t rgb) {
  ::Display* d = connection.display();
  XColor colour{};
  // Widens 8 bits to the 16 of XColor: 0xff * 0x101 = 0xffff and 0x20 * 0x101 = 0x2020.
  colour.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 0x101);
  colour.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 0x101);
  colour.blue = static_cast<unsigned short>((rgb & 0xff) * 0x101);
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &colour);
  XSetWindowBackground(d, window, colour.pixel);
  // Setting the background changes nothing on screen; clearing paints it now.
  XClearWindow(d, window);
  XSync(d, False);
}

}  // namespace tandor::x11::testing
