#pragma once
// The preview's synthetic stream: a test pattern or a still image through the same overlay
// element and window sink that `watch` uses.

#include <gst/gst.h>

#include <optional>
#include <string>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/viewer/window/playback_window.hpp"

namespace tandor::engine::preview {

struct PreviewStream {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  std::string pattern;
  std::optional<std::string> image;
};

// The source bin's description. An image is read by the file source named "image", whose
// location is set apart from the description.
std::string preview_source_description(const PreviewStream& stream);
// The image's location for that source: backslashes become forward slashes.
std::string preview_image_location(std::string path);

// The pipeline, ready but not playing; the controls are blended at the sink. With `connecting`
// the first frame moves the window to connected and the sink's first frame feeds the hand-over.
Result<GstPtr<GstElement>> run_preview(const PreviewStream& stream, const viewer::PlaybackWindowHandles& window,
                                       bool connecting);

// Plays until the window closes; an error only when the pipeline fails while the window is open.
Status run_until_window_closed(GstElement* pipeline, const viewer::PlaybackWindowHandles& window);

}  // namespace tandor::engine::preview
