/*
 * Stacks a header, the caller's selector and a description into one block, keying each text's fade
 * by its content so that a new text starts a new fade.
 */
#include "tray/src/view/settings/setting_option.hpp"

#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"

namespace tandor::tray {

using namespace std::chrono_literals;

ui::Element render_setting_option(std::string_view title, std::optional<std::string> value, ui::Element selector,
                                  std::string_view description) {
  ui::Element header = ui::div().flex_row().items_center().justify_between().child(label_text(title));
  if (value) {
    // Has to be built before the value is moved into the text below. The title keeps equal values
    // of different settings apart, and "=" here against "/" below separates value from
    // description.
    std::string fade_id = std::string(title) + "=" + *value;
    header.child(mono_text(std::move(*value), palette::kTextSecondary).animate(eased_once(std::move(fade_id), 140ms), fade_in));
  }
  ui::Element described = ui::text(std::string(description))
                              .text_color(palette::color(palette::kTextSecondary))
                              .text_size(12)
                              .overflow_hidden()
                              .truncate()
                              .animate(eased_once(std::string(title) + "/" + std::string(description), 140ms), fade_in);
  // The description's box has a fixed height of 16, so the rows below do not shift when its text
  // changes.
  return ui::div()
      .flex_col()
      .gap(10)
      .padding({12, 16, 12, 16})
      .child(std::move(header))
      .child(std::move(selector))
      .child(ui::div().h(16).child(std::move(described)));
}

}  // namespace tandor::tray
