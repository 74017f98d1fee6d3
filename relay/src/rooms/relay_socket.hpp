#pragma once
// The socket of one relay connection. Its reader and its writer run on one strand: the stream is
// not safe to use from two threads at once.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tandor::signal::relay {

using ConnectionStrand = boost::asio::strand<boost::asio::any_io_executor>;
using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

}  // namespace tandor::signal::relay
