/*
 * Builds the logo as a stack in one fixed-size box: aura, dark disc, then the picture, each added
 * after what lies beneath it. The size alone decides which of the lower layers exist, so a 40 px
 * logo has the disc but no aura. The picture is decoded once and shared by the calls of
 * brand_logo; without one, an accent disc takes its place.
 */
#include "tray/src/ui/brand_logo.hpp"

#include <QImage>
#include <chrono>
#include <memory>
#include <string>

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/palette.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

// A radius far beyond half of any side used here, for shapes meant to be full circles.
constexpr float kRound = 9999;

// A square layer of `side` px centred in a box of `outer` px.
ui::Element centred_layer(float outer, float side) {
  const float at = (outer - side) / 2;
  return ui::div().absolute().top(ui::px(at)).left(ui::px(at)).size(side);
}

ui::Element aura(float size, bool emphasized, std::uint64_t generation, bool animate) {
  const float band = emphasized ? 0.135f : 0.315f;
  const float peak = emphasized ? 0.42f : 0.3f;
  ui::Element layer = ui::div().absolute().inset(0);
  for (int i = 0; i < 6; ++i) {
    const float f = static_cast<float>(i) / 5;
    const float t = ((1 - f) * band + 0.12f) * size;
    layer.child(centred_layer(size, 0.795f * size + t)
                                       .rounded(kRound)
                                       .border(t, palette::color(palette::kAccent))
                                       .opacity(0.05f + 0.04f * f));
  }
  if (!animate) return std::move(layer).opacity(0.7f * peak);
  // Drawn again each time its opacity moves by one level of eight bits.
  const std::string id = "aura-" + std::to_string(emphasized ? 1 : 0) + "-" + std::to_string(generation);
  // The breath runs from 0.35 to 1 and fade_scaled multiplies it by peak, so the step is divided
  // by peak to come out as 1/255 of final opacity.
  return std::move(layer).animate(breathing(id, emphasized ? 1600ms : 4800ms, 0.35f, 0.65f, 1 / (255 * peak)),
                                    fade_scaled(peak));
}

}  // namespace

const ui::Picture& brand_logo_picture() {
  static const ui::Picture picture = [] {
    const auto png = brand_logo_png();
    auto image = std::make_shared<QImage>();
    // A failed decode is kept like a good one: later calls get the same empty picture and do not
    // try again.
    if (!image->loadFromData(png.data(), static_cast<int>(png.size()), "PNG")) return ui::Picture{};
    return ui::Picture(std::move(image));
  }();
  return picture;
}

ui::Element brand_logo(float size, bool emphasized, std::uint64_t generation, bool animate) {
  return brand_logo_with(brand_logo_picture(), size, emphasized, generation, animate);
}

ui::Element brand_logo_with(const ui::Picture& picture, float size, bool emphasized, std::uint64_t generation,
                            bool animate) {
  ui::Element logo = ui::div().relative().flex().center().size(size).no_shrink();
  // Below 64 px generation and animate have no effect, since only the aura uses them.
  if (size >= 64) logo.child(aura(size, emphasized, generation, animate));
  if (size >= 32) {
    logo.child(centred_layer(size, 0.74f * size).rounded(kRound).bg(palette::color(palette::kPressed)).opacity(0.9f));
  }
  if (picture) {
    return std::move(logo).child(ui::image(picture, ui::ObjectFit::Contain).id("logo").absolute().inset(0).size(size));
  }
  // Fills the whole box, so it also covers the smaller dark disc.
  return std::move(logo).child(ui::div().absolute().inset(0).size(size).rounded(kRound).bg(palette::color(palette::kAccent)));
}

}  // namespace tandor::tray
