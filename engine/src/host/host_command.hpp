#pragma once
// `tandor host`: one capture and encode pipeline for the whole run, a share code from the relay,
// and one WebRTC branch per viewer until the relay connection ends.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/runtime.hpp"
#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/media/bitrate.hpp"

namespace tandor::engine::host {

boost::asio::awaitable<Status> run_host_command(async::Runtime& runtime, std::vector<std::string> visible_to,
                                                CaptureSettings settings, std::string server);

// The `host` subcommand: settings from the options, then the command on the async runtime.
Status run_host_subcommand(const Host& host);

}  // namespace tandor::engine::host
