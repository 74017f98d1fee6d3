#include "relay/src/server/accept_loop.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/use_tuple.hpp"
#include "relay/src/server/socket_options.hpp"

namespace tandor::relay::server {
namespace {

using boost::asio::ip::tcp;

// One descriptor kept open so that there is always one to give up.
class SpareDescriptor {
 public:
  SpareDescriptor() { restore(); }
  ~SpareDescriptor() { release(); }
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void restore() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

bool out_of_descriptors(const boost::system::error_code& error) {
  return error == boost::asio::error::no_descriptors || error == boost::system::errc::too_many_files_open_in_system;
}

// Accepts the connection waiting in the backlog with the spare descriptor and closes it, so its
// client learns at once. False when there was none to take (another thread took the descriptor).
bool turn_away_one(tcp::acceptor& acceptor, SpareDescriptor& spare) {
  spare.release();
  boost::system::error_code accepted;
  tcp::socket turned_away = acceptor.accept(accepted);
  boost::system::error_code ignored;
  turned_away.close(ignored);
  spare.restore();
  return !accepted;
}

}  // namespace

boost::asio::awaitable<Status> accept_connections(tcp::acceptor& acceptor, async::Semaphore& places,
                                                  const RelayLimits& limits, StartConnection start) {
  SpareDescriptor spare;
  boost::system::error_code ignored;
  acceptor.non_blocking(true, ignored);  // the spare's accept must never wait
  for (;;) {
    relay::ConnectionStrand strand = relay::new_connection_strand(acceptor.get_executor());
    auto [error, socket] = co_await acceptor.async_accept(strand, async::kUseTuple);
    if (error == boost::asio::error::operation_aborted) co_return fail(Error(error.message()));
    if (out_of_descriptors(error)) {
      if (!turn_away_one(acceptor, spare)) co_await async::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (error) {
      // One failed accept (a reset before it was taken) ends no one else; pause so that a
      // persistent failure does not spin.
      co_await async::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    tcp::socket accepted(std::move(socket));
    auto place = places.try_acquire();
    if (!place) {
      accepted.close(ignored);
      continue;
    }
    tune_accepted_socket(accepted, limits);
    start(AcceptedConnection{.socket = std::move(accepted), .strand = std::move(strand), .place = std::move(*place)});
  }
}

}  // namespace tandor::relay::server
