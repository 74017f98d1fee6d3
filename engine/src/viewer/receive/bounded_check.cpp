#include "engine/src/viewer/receive/bounded_check.hpp"

#include <atomic>
#include <memory>

#include "common/bounded_call.hpp"

namespace tandor::engine::viewer {

bool check_within(std::function<bool()> check, std::chrono::milliseconds limit, std::string_view thread_name) {
  // Shared, not on this stack: a check that outlives the wait still has somewhere to answer.
  auto passed = std::make_shared<std::atomic<bool>>(false);
  BoundedCall call(thread_name, [passed, check = std::move(check)] { passed->store(check()); });
  return call.wait_for(limit) && passed->load();
}

}  // namespace tandor::engine::viewer
