#pragma once
// `characterize-bitrate`: each available encoder tested in a worker process of its own, one after
// another, each bounded in time; success only when every worker passed.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tandor::engine::encoder_characterization {

struct WorkerLimits {
  std::chrono::milliseconds run{30000};
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds reap{2000};
};

// The worker's command line: this program, "characterize-bitrate-worker", "--encoder", `encoder`.
using WorkerCommand = std::function<std::vector<std::string>(std::string_view encoder)>;

// Kills the worker and waits, every 50 ms, up to 2 s for it to end.
Status wait_for_characterization_worker(pid_t worker, std::string_view encoder,
                                        std::chrono::milliseconds reap = std::chrono::milliseconds(2000));

// `encoder` given: that one encoder, installed or not. `command` is the program's own worker
// command line unless a test gives another.
Status run_characterize_bitrate(const std::optional<std::string>& encoder, const WorkerCommand& command = {},
                                const WorkerLimits& limits = {});

}  // namespace tandor::engine::encoder_characterization
