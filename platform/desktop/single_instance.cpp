/*
 * Decides by a file lock which start is the first and lets later starts reach it over a socket.
 * claim() tries the lock, and both outcomes give a usable object: the holder may call listen(),
 * another start ask_first_to_show(). One heap-allocated State owns the descriptors and the
 * listener thread, which stays in serve() until the destructor wakes it through the stop event.
 * The socket file is removed or replaced only while the lock is held.
 */
#include "platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "common/paths.hpp"
#include "common/thread_name.hpp"

namespace tandor::platform {
namespace {

constexpr std::string_view kShowRequest = "show\n";
// A connection that sends nothing is dropped after this long, so it cannot hold the listener.
constexpr int kRequestWaitMs = 1000;

std::filesystem::path lock_path(const std::filesystem::path& folder) {
  return folder / fmt::format("tandor-instance-{}.lock", kInstanceGuid);
}

std::filesystem::path socket_path(const std::filesystem::path& folder) {
  return folder / fmt::format("tandor-show-{}.sock", kInstanceGuid);
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  // The path needs room for its terminating zero: with Linux's 108-byte sun_path, 107 bytes fit
  // and 108 are refused.
  if (text.size() >= sizeof(address.sun_path)) return fail(fmt::format("socket path {} is too long", text));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The whole request, or less when the peer closed, stalled or sent something else.
bool read_show_request(int connection) {
  // Larger than the five-byte request so that extra bytes show up: "show\nmore" arriving in one
  // read fills nine and fails the comparison below.
  char buffer[16];
  std::size_t filled = 0;
  while (filled < kShowRequest.size()) {
    pollfd readable{connection, POLLIN, 0};
    if (::poll(&readable, 1, kRequestWaitMs) <= 0) return false;
    ssize_t got = ::read(connection, buffer + filled, sizeof(buffer) - filled);
    if (got <= 0) return false;
    filled += static_cast<std::size_t>(got);
  }
  return std::string_view(buffer, filled) == kShowRequest;
}

}  // namespace

struct SingleInstance::State {
  std::filesystem::path folder;
  int lock_fd = -1;
  bool first = false;
  int listen_fd = -1;
  int stop_fd = -1;
  std::thread listener;

  ~State() {
    // The thread must end before the descriptors it polls are closed. The eight-byte write makes
    // stop_fd readable. on_show must not destroy the instance, since the join would then wait for
    // its own thread.
    if (listener.joinable()) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t ignored = ::write(stop_fd, &one, sizeof(one));
      listener.join();
    }
    // Only an instance that listened has a listen_fd, so a second start never removes the first
    // one's socket. Unlinking comes before the lock is released, or it could delete the next
    // holder's socket.
    if (listen_fd >= 0) ::unlink(socket_path(folder).c_str());
    close_fd(listen_fd);
    close_fd(stop_fd);
    close_fd(lock_fd);
  }

  void serve(const std::function<void()>& on_show) const {
    set_current_thread_name("instance show");
    pollfd waits[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(waits, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Looked at before the listening socket, so a stop wins over connections still waiting.
      if (waits[1].revents != 0) return;
      int connection = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (connection < 0) continue;
      const bool asked = read_show_request(connection);
      ::close(connection);
      if (asked) on_show();
    }
  }
};

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

Result<SingleInstance> SingleInstance::claim() {
  auto folder = paths::private_temp_dir();
  if (!folder) return fail(folder.error().context("no folder for the single-instance lock"));
  return claim(*folder);
}

Result<SingleInstance> SingleInstance::claim(const std::filesystem::path& folder) {
  auto state = std::make_unique<State>();
  state->folder = folder;
  const auto lock = lock_path(folder);
  // The file stays behind after exit; the lock on it, not its existence, marks a running instance.
  // O_CLOEXEC keeps programs started from here from holding the lock on.
  state->lock_fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (state->lock_fd < 0) return fail(system_error(fmt::format("could not open {}", lock.string()), errno));
  // EWOULDBLOCK means another holder, which is still a successful claim, with `first` left false.
  if (::flock(state->lock_fd, LOCK_EX | LOCK_NB) == 0) {
    state->first = true;
  } else if (errno != EWOULDBLOCK) {
    return fail(system_error(fmt::format("could not lock {}", lock.string()), errno));
  }
  return SingleInstance(std::move(state));
}

bool SingleInstance::is_first() const { return state_->first; }

// Success means the request was handed to the socket, not that the window was shown.
Status SingleInstance::ask_first_to_show() const {
  auto address = socket_address(socket_path(state_->folder));
  if (!address) return fail(address.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(system_error("could not make a socket", errno));
  Status sent;
  // Non-blocking: a full backlog fails at once instead of waiting on the first start.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    sent = fail(system_error("the first start does not listen", errno));
  } else if (::send(fd, kShowRequest.data(), kShowRequest.size(), MSG_NOSIGNAL) !=
             static_cast<ssize_t>(kShowRequest.size())) {
    sent = fail(system_error("could not send the show request", errno));
  }
  ::close(fd);
  return sent;
}

Status SingleInstance::listen(std::function<void()> on_show) {
  if (!state_->first) return fail("only the first start listens for show requests");
  if (state_->listener.joinable()) return fail("already listening for show requests");
  const auto path = socket_path(state_->folder);
  auto address = socket_address(path);
  if (!address) return fail(address.error());
  int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd < 0) return fail(system_error("could not make a socket", errno));
  // We hold the lock, so a socket file left here is a crashed instance's.
  ::unlink(path.c_str());
  if (::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
      ::listen(listen_fd, 8) != 0) {
    // Saved first, because close() may change errno.
    int error = errno;
    ::close(listen_fd);
    return fail(system_error(fmt::format("could not listen on {}", path.string()), error));
  }
  // From here State's destructor closes the socket and removes its file, on the failure paths
  // below too.
  state_->listen_fd = listen_fd;
  state_->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state_->stop_fd < 0) return fail(system_error("could not make the listener's stop event", errno));
  try {
    // The raw pointer survives a move of the SingleInstance: only the unique_ptr changes hands,
    // and State stays where it is until its destructor has joined the thread.
    state_->listener = std::thread([state = state_.get(), on_show = std::move(on_show)] { state->serve(on_show); });
  } catch (const std::system_error& error) {
    return fail(Error("could not start the show listener").caused_by(Error(error.what())));
  }
  return {};
}

}  // namespace tandor::platform
