#pragma once
// One client per user: an flock on a lock file decides which start is the first, and a Unix
// socket beside it carries a second start's request that the first show its window. Both live in
// the private runtime folder and carry the same fixed GUID in their names.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "common/error.hpp"

namespace tandor::platform {

inline constexpr std::string_view kInstanceGuid = "88dd87b7-0a96-42aa-babd-fc9841a93f71";

class SingleInstance {
 public:
  // Claims the instance in the private runtime folder (common/paths), or in `folder`. Fails when
  // the lock file cannot be made or locked for a reason other than another holder; the caller
  // then goes on as the only instance.
  static Result<SingleInstance> claim();
  static Result<SingleInstance> claim(const std::filesystem::path& folder);

  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  // Stops listening and removes the socket; the lock goes with the descriptor.
  ~SingleInstance();

  // False when another start holds the lock.
  bool is_first() const;

  // Second start only: asks the first to show itself. Fails when nobody listens (the first has
  // not started listening yet, or runs without it); never waits for the first.
  Status ask_first_to_show() const;

  // First start only: listens on the thread "instance show" and calls `on_show` there once per
  // request. `on_show` must return quickly (hand the request to the UI thread).
  Status listen(std::function<void()> on_show);

  struct State;

 private:
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tandor::platform
