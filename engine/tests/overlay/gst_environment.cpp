// Overlay rectangles are GStreamer objects; every test of this program needs GStreamer set up.

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class GstEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { gst_init(nullptr, nullptr); }
};

const auto* const kGst = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

}  // namespace
