#pragma once
// Test support: which buffers of a pipeline that ends by itself came out as key frames.

#include <gst/gst.h>

#include <chrono>
#include <vector>

namespace tandor::engine::testing {

// Plays `pipeline` to its end and gives the numbers (from 0) of the buffers that passed `pad`
// as key frames. Fails the calling test when the pipeline fails or does not end within `limit`.
std::vector<int> key_frames_of_run(GstElement* pipeline, GstPad* pad,
                                   std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace tandor::engine::testing
