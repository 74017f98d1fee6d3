#pragma once
// Reads the test pipeline's bus until a deadline: errors and end of stream end the run, state
// changes of the two watched elements are counted.

#include <gst/gst.h>

#include <chrono>
#include <cstdint>

#include "common/error.hpp"

namespace tandor::engine::encoder_characterization {

struct StateChangeCounts {
  uint64_t first = 0;   // the pipeline
  uint64_t second = 0;  // the encoder
  friend bool operator==(const StateChangeCounts&, const StateChangeCounts&) = default;
};

// Waits at most 100 ms per pop until `deadline`, then drains what is queued without waiting.
Result<StateChangeCounts> pop_characterization_bus(GstBus* bus, std::chrono::steady_clock::time_point deadline,
                                                   GstElement* first, GstElement* second);

}  // namespace tandor::engine::encoder_characterization
