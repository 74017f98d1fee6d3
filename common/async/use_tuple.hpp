#pragma once
// Completion as (error, values...) so that I/O failures stay values rather than exceptions.

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tandor::async {

inline constexpr auto kUseTuple = boost::asio::experimental::as_tuple(boost::asio::use_awaitable);

}  // namespace tandor::async
