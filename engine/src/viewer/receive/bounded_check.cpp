#include "engine/src/viewer/receive/bounded_check.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/thread_name.hpp"

namespace tandor::engine::viewer {
namespace {

struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<bool> value;
};

}  // namespace

bool check_within(std::function<bool()> check, std::chrono::milliseconds limit, std::string_view thread_name) {
  auto answer = std::make_shared<Answer>();
  // Detached on purpose: a thread stuck in a server's client library cannot be joined, and the
  // answer it may still give is shared, not on this stack.
  std::thread([answer, check = std::move(check), name = std::string(thread_name)] {
    set_current_thread_name(name);
    bool passed = check();
    std::lock_guard lock(answer->mutex);
    answer->value = passed;
    answer->ready.notify_all();
  }).detach();
  std::unique_lock lock(answer->mutex);
  if (!answer->ready.wait_for(lock, limit, [&] { return answer->value.has_value(); })) return false;
  return *answer->value;
}

}  // namespace tandor::engine::viewer
