#pragma once
// `tandor watch`: joins the stream behind a share code through the relay, answers the host's
// offer, lets the receive branches present the stream and runs until the stream ends, the
// viewer closes the window or something fails.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "common/async/runtime.hpp"
#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine::viewer {

// The viewer window, owned by the session from now on, or the path of a file to write.
using WatchOutput = std::variant<PlaybackWindow, std::string>;

boost::asio::awaitable<Status> run_watch_command(async::Runtime& runtime, std::string code, std::string server,
                                                 WatchOutput output);

// The dispatcher's arm: GStreamer, the viewer window unless `--out`, then the session.
Status run_watch_subcommand(const Watch& watch);

}  // namespace tandor::engine::viewer
