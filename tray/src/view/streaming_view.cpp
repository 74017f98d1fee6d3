/*
 * Draws the screen for a stream that is starting or running. Each render takes one snapshot of the
 * host session, and the share code in it decides the state: without a code the stream counts as
 * starting, with one it is live and the code can be copied. The viewer list comes from the same
 * snapshot, so both parts agree. The source name, preview and quality come from the model.
 */
#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/home/friend_suggestion.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"
#include "tray/src/view/source_name.hpp"

namespace tandor::tray {
namespace {

using palette::color;
using namespace std::chrono_literals;

// Only compares times and schedules nothing, so the copied hint gives way at the first render
// after the two seconds.
bool recently_copied(const Tandor& m) {
  if (!m.code_copied_at) return false;
  const auto now = m.now();
  // A clock reading before the copy counts as just copied, and testing it first keeps the
  // subtraction below from going negative. After that, 1.9 s is still recent and 2 s is not.
  if (now < *m.code_copied_at) return true;
  return now - *m.code_copied_at < 2s;
}

ui::Element state_row(const Tandor& m, bool live, const UiStrings& s) {
  // Clamped as in the picker's quality selector, so a stored value of 9 shows preset 3 instead of
  // indexing past the last one.
  const QualityPreset& preset = quality_preset(static_cast<std::size_t>(std::min<std::uint64_t>(m.quality, 3)));
  ui::Element indicator = live ? live_pulse(m.window_active) : status_dot(palette::kTextSecondary);
  // Each state has its own animation id, so the change from starting to streaming gets a fade of
  // its own instead of counting as the one already played.
  ui::Element state = colored_text_str(live ? s[UiText::Streaming] : s[UiText::StartingStream], palette::kText)
                          .font_weight(600)
                          .animate(eased_once(live ? "stream-state-true" : "stream-state-false", 140ms), fade_in);
  return ui::div()
      .flex_row()
      .items_center()
      .justify_between()
      .child(ui::div().flex_row().items_center().gap(6).child(std::move(indicator)).child(std::move(state)))
      .child(mono_text(fmt::format("{} \u00B7 {} fps", preset.name, m.fps), palette::kTextSecondary));
}

ui::Element preview_card(const Tandor& m, const UiStrings& s) {
  // The well is 240 high with or without a picture, so the rows below stay in place when a preview
  // is missing.
  ui::Element well =
      ui::div().id("source-preview").flex().w(ui::percent(100)).h(240).no_shrink().overflow_hidden().bg(color(palette::kPressed)).center();
  if (m.chosen_thumbnail)
    well.child(ui::image(m.chosen_thumbnail, ui::ObjectFit::Contain).h(240).w(ui::percent(100)));
  else
    well.child(colored_text_str(s[UiText::SourcePreviewUnavailable], palette::kTextMuted).text_size(12));
  // Falls back twice: a source without a title is named after its program, and without any chosen
  // source a general label is shown.
  const std::string name = m.chosen_source ? source_display_name(*m.chosen_source) : std::string(s[UiText::SelectedSource]);
  return ui::div()
      .flex_col()
      .no_shrink()
      .rounded(6)
      .border(1, color(palette::kBorder))
      .bg(color(palette::kSurface))
      .overflow_hidden()
      .child(std::move(well))
      .child(ui::div()
                 .flex_row()
                 .items_center()
                 .justify_between()
                 .gap(12)
                 .padding({8, 12, 8, 12})
                 .child(ui::div().id("source-name").flex_1().overflow_hidden().child(
                     ui::text(name).text_color(color(palette::kText)).text_size(12).truncate()))
                 .child(ui::div().flex_row().items_center().child(mono_text_str(s[UiText::SourcePreviewHeading], palette::kAccent))));
}

ui::Element code_box(const std::shared_ptr<Tandor>& model, const std::optional<std::string>& code, const UiStrings& s) {
  const Tandor& m = *model;
  // The missing code is tested first, so a copy made moments ago cannot show the copied hint while
  // no code is there.
  ui::Element hint = !code                ? colored_text_str(s[UiText::Connecting], palette::kTextSecondary)
                     : recently_copied(m) ? colored_text_str(s[UiText::CopiedToClipboard], palette::kLive)
                                          : colored_text_str(s[UiText::ClickToCopyAgain], palette::kTextMuted);
  // The code itself is the animation id, so a different code fades in anew while the same one
  // stays still across renders.
  ui::Element shown = code ? colored_text(*code, palette::kAccent).animate(eased_once(*code, 220ms), fade_in)
                           : colored_text_str("\u00B7\u00B7\u00B7-\u00B7\u00B7\u00B7", palette::kBorderHover);
  ui::Element box = panel_box()
                        .id("code")
                        .flex_row()
                        .items_center()
                        .justify_between()
                        .no_shrink()
                        .py(12)
                        .child(ui::div().flex_col().gap(2).child(
                            colored_text_str(s[UiText::ShareCode], palette::kText).text_size(12)).child(
                            hint.text_size(12)))
                        .child(shown.text_size(24).font_weight(700));
  // Until there is a code the box ends here, without tab stop, pointer cursor or click, as there
  // is nothing to copy.
  if (!code) return box;
  box.tab_stop(0).cursor(ui::Cursor::PointingHand).hover([](ui::Style& st) {
    st.background = color(palette::kWash);
    st.border_color = color(palette::kAccentDark);
  });
  if (keyboard_navigation()) box.focus_look([](ui::Style& st) { st.border_color = color(palette::kAccent); });
  // The handler takes its own copy of the text, because code refers into a snapshot that ends with
  // the render.
  return box.on_click(view_click(model, 3, [text = *code](Tandor& t) { copy_share_code(t, text); }));
}

ui::Element viewers_block(const ChildSessionState& state, const UiStrings& s) {
  const std::size_t count = state.viewer_labels.size();
  ui::Element block = ui::div().flex_col().gap(6).no_shrink().child(
      colored_text(count == 0 ? std::string(s[UiText::NobodyWatchingYet]) : fill_template_value(s[UiText::WatchingCount], count),
                   palette::kTextSecondary)
          .text_size(12));
  // The slide-in is named after the viewer, not the position, so when someone leaves, those
  // further down keep their finished animation and do not slide in again.
  for (const std::string& name : state.viewer_labels)
    block.child(ui::div()
                    .flex_row()
                    .items_center()
                    .gap(8)
                    .child(status_dot(palette::kAccent))
                    .child(colored_text(name, palette::kText).text_size(12))
                    .animate(eased_once("viewer-in-" + name, 220ms), fade_slide_in(-10)));
  return block;
}

}  // namespace

ui::Element render_streaming_view(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const UiStrings& s = ui_strings_for(m.language);
  // Without a host session a default state stands in, so the rest of the render needs no special
  // case. The snapshot is a local value and must outlive the reference to its share code below.
  const ChildSessionState state = m.host_session ? snapshot_child_session(m.host_session->session) : ChildSessionState{};
  const std::optional<std::string>& code = state.share_code;
  // Only this part scrolls. Back and Stop are added outside it, so they stay in view however long
  // the viewer list grows.
  ui::Element content = ui::div().id("streaming-content").flex_col().gap(12).flex_1().min_h(ui::px(0)).overflow_y_scroll();
  // Added before the other rows, so a suggestion appears above the stream state; without one, no
  // gap is left.
  if (auto suggestion = render_friend_suggestion(model, window)) content.child(std::move(suggestion->card));
  return ui::div()
      .flex_col()
      .gap(12)
      .flex_1()
      .min_h(ui::px(0))
      .child(std::move(content)
                 .child(state_row(m, code.has_value(), s))
                 .child(preview_card(m, s))
                 .child(code_box(model, code, s))
                 .child(viewers_block(state, s)))
      .child(wide_button(window, "back-streaming", s[UiText::Back]).no_shrink().tab_stop(0).on_click(
          view_click(model, kNoClick, [](Tandor& t) { go_home(t); })))
      .child(wide_button(window, "stop", s[UiText::StopStreaming]).no_shrink().tab_stop(0).text_color(color(palette::kError)).on_click(
          view_click(model, kNoClick, [](Tandor& t) { stop_stream(t); })));
}

}  // namespace tandor::tray
