#pragma once
// Box shadows drawn from cached blurred masks: blurring is dear, and the same few shadows are
// drawn on every frame.

#include <QImage>
#include <cstdint>
#include <unordered_map>

#include "platform/ui/style.hpp"

namespace tandor::ui {

struct ShadowImage {
  QImage image;  // premultiplied, device pixels, already coloured
  float pad = 0; // logical pixels the image reaches beyond the spread box on each side
};

class ShadowCache {
 public:
  // The shadow of a box of `size` with `radius`, for `scale` device pixels per logical pixel.
  const ShadowImage& get(Size size, const Corners& radius, const Shadow& shadow, float scale);
  void end_frame();

 private:
  struct Entry {
    ShadowImage shadow;
    std::uint64_t used;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t frame_ = 0;
};

// A blur whose look matches a Gaussian of sigma = radius / 2, as CSS box-shadow uses.
void blur_alpha(QImage& mask, float radius_device_px);

}  // namespace tandor::ui
