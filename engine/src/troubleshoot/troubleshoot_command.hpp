#pragma once
// `troubleshoot`: whether this computer has what sharing and watching need, as one report line,
// without capturing, encoding, playing anything or joining a room.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "common/async/runtime.hpp"
#include "common/error.hpp"

namespace tandor::engine::troubleshoot {

// The five local checks one after the other, then the four network checks together, then the
// report on stdout. Failing checks are results: this returns success.
boost::asio::awaitable<Status> run_troubleshoot(async::Runtime& runtime, std::string server);

}  // namespace tandor::engine::troubleshoot
