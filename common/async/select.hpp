#pragma once
// Waiting on time and on the first of two operations. The losing operation is cancelled through
// its cancellation slot and awaited, so nothing it owns outlives the call. Run these on a strand:
// tasks from spawn() and Runtime::block_on() always are.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tandor::async {

using Duration = std::chrono::steady_clock::duration;

inline boost::asio::awaitable<void> sleep_for(Duration duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

// What first_of saw: the branch that finished, or both when the second one finished before its
// cancellation could take effect. Keeping both means a value already taken (a received message, a
// handed-over lock) is never silently lost.
template <class A, class B>
struct FirstOf {
  std::optional<A> first;
  std::optional<B> second;
};

namespace detail {

template <class T>
using Branch = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
requires(!std::is_void_v<T>) boost::asio::awaitable<std::optional<T>> as_optional(
    boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}

inline boost::asio::awaitable<std::optional<std::monostate>> as_optional(boost::asio::awaitable<void> op) {
  co_await std::move(op);
  co_return std::monostate{};
}

inline bool is_aborted(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

}  // namespace detail

// Runs both; when one finishes the other is cancelled. A branch's own failure is rethrown; when
// both end cancelled (the caller itself was cancelled) that cancellation is rethrown.
template <class A, class B>
boost::asio::awaitable<FirstOf<detail::Branch<A>, detail::Branch<B>>> first_of(boost::asio::awaitable<A> a,
                                                                               boost::asio::awaitable<B> b) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto group = boost::asio::experimental::make_parallel_group(
      boost::asio::co_spawn(executor, detail::as_optional(std::move(a)), boost::asio::deferred),
      boost::asio::co_spawn(executor, detail::as_optional(std::move(b)), boost::asio::deferred));
  auto both = group.async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
  auto [order, error_a, result_a, error_b, result_b] = co_await std::move(both);
  (void)order;
  if (error_a && !detail::is_aborted(error_a)) std::rethrow_exception(error_a);
  if (error_b && !detail::is_aborted(error_b)) std::rethrow_exception(error_b);
  if (!result_a && !result_b) std::rethrow_exception(error_a ? error_a : error_b);
  co_return FirstOf<detail::Branch<A>, detail::Branch<B>>{std::move(result_a), std::move(result_b)};
}

// The operation's result, or nullopt when `limit` ran out first (the operation is then cancelled).
template <class T>
requires(!std::is_void_v<T>) boost::asio::awaitable<std::optional<T>> with_timeout(
    boost::asio::awaitable<T> op, Duration limit) {
  auto result = co_await first_of(std::move(op), sleep_for(limit));
  co_return std::move(result.first);
}

// True when the operation finished within `limit`.
inline boost::asio::awaitable<bool> with_timeout(boost::asio::awaitable<void> op, Duration limit) {
  auto result = co_await first_of(std::move(op), sleep_for(limit));
  co_return result.first.has_value();
}

}  // namespace tandor::async
