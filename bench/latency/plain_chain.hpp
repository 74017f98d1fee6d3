#pragma once
// The reference path: the host's own capture and encode chain and the viewer's decode in one
// pipeline, with no WebRTC, relay or network between them.

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "bench/latency/latency_log.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::bench {

// The pipeline text: the host's chain for a `width` x `height` window at 60 fps, always with
// x264enc (where the host finds a hardware encoder the two paths no longer encode alike) at
// `kbps`, decoded into the sink "frames".
std::string plain_chain_description(x11::WindowId window, int width, int height, std::uint32_t kbps);

class PlainChain {
 public:
  // Sets the encoder up as the host does and starts playing at once; `log` must outlive the chain.
  PlainChain(const std::string& description, LatencyLog& log);
  ~PlainChain();
  PlainChain(const PlainChain&) = delete;
  PlainChain& operator=(const PlainChain&) = delete;

  // The first error the pipeline posted, or empty.
  std::string failure();

 private:
  GstElement* pipeline_ = nullptr;
  std::string failure_;
};

}  // namespace tandor::bench
