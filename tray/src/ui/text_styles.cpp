/*
 * Composes text elements from shared styles. The helpers build on colored_text, which wraps the
 * text in a coloured div; the callers then chain font, size and weight onto that same div. The
 * string_view forms copy their text into a string, so the element doesn't depend on the caller's
 * buffer.
 */
#include "tray/src/ui/text_styles.hpp"

#include "tray/src/ui/palette.hpp"

namespace tandor::tray {

ui::Element colored_text(std::string text, std::uint32_t colour) {
  return ui::div().text_color(palette::color(colour)).child(ui::text(std::move(text)));
}

ui::Element colored_text_str(std::string_view text, std::uint32_t colour) {
  return colored_text(std::string(text), colour);
}

ui::Element mono_text(std::string text, std::uint32_t colour) {
  return colored_text(std::move(text), colour).font_family("Cascadia Mono").text_size(10).font_weight(500);
}

ui::Element mono_text_str(std::string_view text, std::uint32_t colour) { return mono_text(std::string(text), colour); }

ui::Element heading_text(std::string_view text, float size) {
  return colored_text_str(text, palette::kText).font_family("Bahnschrift").text_size(size).font_weight(600);
}

ui::Element label_text(std::string_view text) {
  return colored_text_str(text, palette::kText).font_family("Bahnschrift").text_size(13).font_weight(500);
}

// Keeps a label's width steady while its text changes. Each alternative is laid out in a clipped
// row of no height, so it widens the column without being seen. This holds only if alternatives
// includes the longest text that visible can take.
ui::Element stable_width_label(std::string_view visible, const std::vector<std::string_view>& alternatives) {
  ui::Element label = ui::div().flex_col().items_center();
  for (std::string_view alternative : alternatives) {
    label.child(
        ui::div().h(0).overflow_hidden().child(ui::text(std::string(alternative)).single_line()));
  }
  return std::move(label).child(ui::text(std::string(visible)).single_line());
}

ui::Element setting_row(std::string_view title, std::string_view description, std::optional<ui::Element> control) {
  ui::Element texts = ui::div()
                          .flex_col()
                          .gap(2)
                          .min_w(ui::px(0))
                          .child(label_text(title))
                          .child(ui::text(std::string(description))
                                     .text_color(palette::color(palette::kTextSecondary))
                                     .text_size(12)
                                     .overflow_hidden()
                                     .truncate());
  ui::Element row = ui::div().flex_row().items_center().justify_between().gap(16).py(12).px(16).child(std::move(texts));
  // With two children justify_between puts the control at the far end; without one the row holds
  // just the texts.
  if (control) row.child(std::move(*control));
  return row;
}

}  // namespace tandor::tray
