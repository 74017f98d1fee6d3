#pragma once
// Polls a condition until it holds or its time is up, then asks it once more.

#include <chrono>
#include <thread>

namespace tandor::testing {

template <class Check>
bool eventually(Check check, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(100)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(poll);
  }
  return check();
}

}  // namespace tandor::testing
