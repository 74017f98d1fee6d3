/*
 * Draws paths onto pixmaps through cairo, with one short-lived context per operation. The fills
 * and strokes clean the colour, return early when nothing would show, then replay the path under
 * the canvas offset. The rounded rectangle and circle helpers build a path and pass it to the
 * solid fill, while the glow ring layers several strokes, so its call order decides what lies on
 * top.
 */
#include "engine/src/overlay/raster/drawing.hpp"

#include <cairo.h>

#include <algorithm>

namespace tandor::engine::overlay {
namespace {

// Owns a cairo context for one drawing operation and destroys it on scope exit. It is not
// copyable, as two owners would destroy the same context twice. Check that the pixmap has a
// surface before constructing one.
struct Context {
  cairo_t* cr;
  explicit Context(Pixmap& pixmap, float dx = 0, float dy = 0) : cr(cairo_create(pixmap.surface())) {
    cairo_translate(cr, dx, dy);
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_GRAY);
  }
  ~Context() { cairo_destroy(cr); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

void set_colour(cairo_t* cr, Rgba c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

void stroke_with(cairo_t* cr, const OverlayPath& path, float width, cairo_line_join_t join) {
  path.replay(cr);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, join);
  // Matters for miter joins only: cairo bevels corners sharper than about 29 degrees at this
  // limit.
  cairo_set_miter_limit(cr, 4.0);
  cairo_stroke(cr);
}

Rgba with_alpha(Rgb8 c, float alpha) { return from_bytes(c.red, c.green, c.blue, quantised_alpha(alpha)); }

}  // namespace

void fill_overlay_path(OverlayCanvas canvas, const OverlayPath& path, Rgba colour) {
  const Rgba c = sanitised(colour);
  // Written as a negated comparison so that a NaN alpha is rejected as well.
  if (!(c.alpha > 0.0f) || !canvas.pixmap.surface()) return;
  Context context(canvas.pixmap, -canvas.origin_x, -canvas.origin_y);
  set_colour(context.cr, c);
  path.replay(context.cr);
  cairo_fill(context.cr);
}

void stroke_overlay_path(OverlayCanvas canvas, const OverlayPath& path, Rgba colour, float width) {
  const Rgba c = sanitised(colour);
  if (!(c.alpha > 0.0f) || !canvas.pixmap.surface() || !(width > 0.0f)) return;
  Context context(canvas.pixmap, -canvas.origin_x, -canvas.origin_y);
  set_colour(context.cr, c);
  stroke_with(context.cr, path, width, CAIRO_LINE_JOIN_MITER);
}

void fill_path_solid(Pixmap& pixmap, const OverlayPath& path, Rgba colour) {
  fill_overlay_path({pixmap, 0, 0}, path, colour);
}

// Does not go through stroke_overlay_path because that one uses miter joins.
void stroke_path_solid(Pixmap& pixmap, const OverlayPath& path, Rgba colour, float width) {
  const Rgba c = sanitised(colour);
  if (!(c.alpha > 0.0f) || !pixmap.surface() || !(width > 0.0f)) return;
  Context context(pixmap);
  set_colour(context.cr, c);
  stroke_with(context.cr, path, width, CAIRO_LINE_JOIN_ROUND);
}

void fill_rounded_rect(Pixmap& pixmap, float x, float y, float w, float h, float radius, Rgba colour) {
  if (!(sanitised(colour).alpha > 0.0f)) return;
  if (auto path = rounded_rect_path(x, y, w, h, radius)) fill_path_solid(pixmap, *path, colour);
}

void fill_circle(Pixmap& pixmap, float cx, float cy, float radius, Rgba colour) {
  if (auto path = circle_path(cx, cy, radius)) fill_path_solid(pixmap, *path, colour);
}

void fill_radial_gradient(OverlayCanvas canvas, const OverlayPath& path, float cx, float cy, float radius,
                          std::span<const GradientStop> stops) {
  if (!canvas.pixmap.surface() || !(radius > 0.0f)) return;
  // The offset must be in place before cairo_set_source, which fixes the pattern to the current
  // transform. The centre and the path thus share the same coordinates.
  Context context(canvas.pixmap, -canvas.origin_x, -canvas.origin_y);
  cairo_pattern_t* pattern = cairo_pattern_create_radial(cx, cy, 0, cx, cy, radius);
  for (const GradientStop& stop : stops) {
    const Rgba c = sanitised(stop.colour);
    cairo_pattern_add_color_stop_rgba(pattern, stop.offset, c.red, c.green, c.blue, c.alpha);
  }
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  cairo_set_source(context.cr, pattern);
  path.replay(context.cr);
  cairo_fill(context.cr);
  // Drops only this function's reference; the context holds its own until it is destroyed.
  cairo_pattern_destroy(pattern);
}

// Here c is the ring's width, e scales the glow alone and f scales all the layers. The glow goes
// first, under the body, and the top stroke last.
void draw_glow_ring(OverlayCanvas canvas, const OverlayPath& path, RingCircle circle, float c, float top_width,
                    const GlowRingStyle& style, float e, float f) {
  const float widths[] = {2.8f, 2.2f, 1.7f, 1.3f};
  const float strengths[] = {0.035f, 0.05f, 0.08f, 0.12f};
  // Goes from widest and faintest to narrowest and strongest, so the overlap brightens towards the
  // ring. With c = 10 the widths are 28, 22, 17 and 13; where all four overlap at e = f = 1, the
  // alphas build up to about 0.26.
  for (int i = 0; i < 4; ++i) {
    stroke_overlay_path(canvas, path, with_alpha(style.glow, e * f * strengths[i]), widths[i] * c);
  }
  // Distance from the centre to the stroke's outer edge, which sets the diagonal gradient's
  // corners. Centre (100, 100), radius 40 and width 8 give q = 44 and an axis from (56, 56) to
  // (144, 144). A zero q would leave the axis without length.
  const float q = circle.radius + c / 2.0f;
  if (q != 0.0f && canvas.pixmap.surface() && c > 0.0f) {
    Context context(canvas.pixmap, -canvas.origin_x, -canvas.origin_y);
    cairo_pattern_t* pattern =
        cairo_pattern_create_linear(circle.cx - q, circle.cy - q, circle.cx + q, circle.cy + q);
    const float alpha = quantised_alpha(f);
    for (int i = 0; i < 3; ++i) {
      const Rgba colour = with_alpha(style.gradient[i], alpha);
      cairo_pattern_add_color_stop_rgba(pattern, i * 0.5, colour.red, colour.green, colour.blue, colour.alpha);
    }
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_set_source(context.cr, pattern);
    stroke_with(context.cr, path, c, CAIRO_LINE_JOIN_MITER);
    cairo_pattern_destroy(pattern);
  }
  stroke_overlay_path(canvas, path, with_alpha(style.top, style.top_factor * f), top_width);
}

}  // namespace tandor::engine::overlay
