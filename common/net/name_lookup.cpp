#include "common/net/name_lookup.hpp"

#include <netdb.h>
#include <sys/socket.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fmt/format.h>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/async/oneshot.hpp"
#include "common/async/select.hpp"
#include "common/thread_name.hpp"

namespace tandor::net {
namespace asio = boost::asio;
using asio::ip::tcp;
using Deadline = std::chrono::steady_clock::time_point;

namespace {

// A thread with nothing to do for this long ends; the next lookup starts a new one.
constexpr auto kIdleThreadLife = std::chrono::seconds(30);

struct Job {
  std::string host;
  std::string port;
  LookupFunction lookup;
  Deadline deadline;
  async::OneshotSender<Result<Endpoints>> answer;
};

// Threads are started on demand up to kLookupThreads and take queued jobs in order. They are never
// joined: getaddrinfo cannot be interrupted, so a stuck one is left to end with the process. For
// that reason the queue is never destroyed either.
class LookupThreads {
 public:
  static LookupThreads& instance() {
    static LookupThreads& threads = *new LookupThreads;
    return threads;
  }

  // False when no thread runs and none could be started.
  bool submit(Job job) {
    std::lock_guard lock(mutex_);
    // While every thread is stuck the queue would only grow; jobs past their deadline have no
    // waiter any more.
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(jobs_, [now](const Job& queued) { return now >= queued.deadline; });
    jobs_.push_back(std::move(job));
    if (jobs_.size() > idle_ && running_ < kLookupThreads) {
      try {
        std::thread([this] { work(); }).detach();
        ++running_;
      } catch (const std::system_error&) {
        if (running_ == 0) {
          jobs_.pop_back();
          return false;
        }
      }
    }
    work_.notify_one();
    return true;
  }

 private:
  void work() {
    set_current_thread_name("name-lookup");
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      const bool woken = work_.wait_for(lock, kIdleThreadLife, [this] { return !jobs_.empty(); });
      --idle_;
      if (!woken) break;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      // Its waiter has given up already.
      if (std::chrono::steady_clock::now() >= job.deadline) continue;
      lock.unlock();
      job.answer.send(job.lookup ? job.lookup(job.host, job.port) : system_lookup(job.host, job.port));
      lock.lock();
    }
    --running_;
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<Job> jobs_;
  std::size_t running_ = 0;
  std::size_t idle_ = 0;
};

Error timed_out() { return Error("dns error: operation timed out"); }

}  // namespace

Result<Endpoints> system_lookup(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (status != 0) return fail(fmt::format("dns error: {}", ::gai_strerror(status)));
  Endpoints endpoints;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    tcp::endpoint endpoint;
    if (entry->ai_addrlen > endpoint.capacity()) continue;
    std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
    endpoint.resize(entry->ai_addrlen);
    endpoints.push_back(endpoint);
  }
  ::freeaddrinfo(found);
  if (endpoints.empty()) return fail("dns error: no addresses");
  return endpoints;
}

asio::awaitable<Result<Endpoints>> look_up(std::string host, std::string port, Deadline deadline,
                                           LookupFunction lookup) {
  boost::system::error_code not_literal;
  const auto address = asio::ip::make_address(host, not_literal);
  if (!not_literal) {
    unsigned short number = 0;
    std::from_chars(port.data(), port.data() + port.size(), number);
    co_return Endpoints{tcp::endpoint(address, number)};
  }
  const auto now = std::chrono::steady_clock::now();
  if (now >= deadline) co_return fail(timed_out());

  auto [sender, receiver] = async::make_oneshot<Result<Endpoints>>();
  Job job{.host = std::move(host), .port = std::move(port), .lookup = std::move(lookup), .deadline = deadline,
          .answer = std::move(sender)};
  if (!LookupThreads::instance().submit(std::move(job))) co_return fail("dns error: no lookup thread could start");
  auto answer = co_await async::with_timeout(receiver.wait(), deadline - now);
  if (!answer) co_return fail(timed_out());
  // A job is dropped unanswered only once its deadline has passed.
  if (!*answer) co_return fail(timed_out());
  co_return std::move(**answer);
}

}  // namespace tandor::net
