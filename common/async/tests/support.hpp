#pragma once
// Shared by the async tests: a small runtime and a way to wait for a state the test cannot be told
// about directly (a waiter having parked).

#include <gtest/gtest.h>

#include <chrono>
#include <utility>

#include "common/async/runtime.hpp"
#include "common/async/select.hpp"

namespace tandor::async::testing {

using namespace std::chrono_literals;

class AsyncTest : public ::testing::Test {
 protected:
  template <class T>
  T run(boost::asio::awaitable<T> main) {
    return runtime_.block_on(std::move(main));
  }

  Runtime::Executor executor() const { return runtime_.executor(); }

  Runtime runtime_ = std::move(build_async_runtime(4).value());
};

// Checks `condition` every millisecond until it holds; false if `limit` passes first. A template,
// not std::function: g++ 12 destroys a std::function temporary in a co_await expression twice.
template <class Condition>
boost::asio::awaitable<bool> eventually(Condition condition, Duration limit = 2s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    co_await sleep_for(1ms);
  }
  co_return true;
}

}  // namespace tandor::async::testing
