#pragma once
// The reference path: the host's capture and encode and the viewer's decode in one pipeline,
// with no WebRTC, relay or network between them.

#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "bench/latency/latency_log.hpp"
#include "platform/x11/connection.hpp"

namespace tandor::bench {

// The pipeline text: the capture settings the host uses for a window (60 fps, I420, x264enc
// zerolatency superfast, a two-second GOP) at `kbps`, decoded to GRAY8. Always x264enc: where the
// host finds a hardware encoder the two paths no longer encode alike.
std::string plain_chain_description(const std::string& display, x11::WindowId window, std::uint32_t kbps);

class PlainChain {
 public:
  // Starts playing at once; `log` must outlive the chain.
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
