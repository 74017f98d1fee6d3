/*
 * Draws the page shown while streams are being watched: the number of open viewer windows, an
 * optional friend suggestion, one row per watch session and the buttons for joining, going back
 * and closing. render_watching_view reads the sessions from the model on each call and lets
 * watch_row build the rows. Nothing is changed while drawing; the click handlers receive the model
 * when they run and pass it to the model operations.
 */
#include <fmt/format.h>

#include "platform/ui/window.hpp"
#include "tray/src/client/model_ops.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/home/friend_suggestion.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/screens.hpp"

namespace tandor::tray {
namespace {

using palette::color;

ui::Element watch_row(const std::shared_ptr<Tandor>& model, const WatchSession& session, std::size_t index,
                      const UiStrings& s) {
  // The handler keeps a copy of the session's key, not its index. If the first of two sessions
  // ends between drawing and clicking, index 1 no longer names the second one, while its key still
  // does.
  std::string key = watch_session_key(session);
  ui::Element close = ui::div()
                          .id(fmt::format("leave-watch-{}", index))
                          .text_size(12)
                          .text_color(color(palette::kTextMuted))
                          .cursor(ui::Cursor::PointingHand)
                          .tab_stop(0)
                          .hover([](ui::Style& st) { st.text.color = color(palette::kError); })
                          .child(ui::text(std::string(s[UiText::CloseViewer])))
                          .on_click(view_click(model, kNoClick, [key](Tandor& m) { leave_watch_session(m, key); }));
  // The focus look is added only under keyboard navigation and, besides the hover colour, sets a
  // background that marks the focused control.
  if (keyboard_navigation())
    close.focus_look([](ui::Style& st) {
      st.text.color = color(palette::kError);
      st.background = color(palette::kWash);
    });
  return panel_box()
      .flex_row()
      .items_center()
      .justify_between()
      .child(ui::div().flex_col().gap(2).child(colored_text(session.code, palette::kText).font_weight(600)).child(
          colored_text_str(s[UiText::OpenInOwnViewerWindow], palette::kTextMuted).text_size(12)))
      .child(std::move(close));
}

}  // namespace

ui::Element render_watching_view(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const UiStrings& s = ui_strings_for(m.language);
  const std::size_t count = m.watch_sessions.size();
  ui::Element list = ui::div().id("watch-list").flex_col().gap(8).flex_1().min_h(ui::px(0)).overflow_y_scroll();
  // The index serves to give each close button an id of its own within the list.
  for (std::size_t i = 0; i < count; ++i) list.child(watch_row(model, m.watch_sessions[i], i, s));
  // A page that may shrink below its content lets the list scroll while the buttons stay.
  ui::Element page = ui::div().flex_col().gap(12).flex_1().min_h(ui::px(0)).child(
      mono_text(fill_template_value(count == 1 ? s[UiText::ViewerWindowOpen] : s[UiText::ViewerWindowsOpen], count), palette::kLive));
  // The card is added before the heading and the list, so it stays in place while the list
  // scrolls.
  if (auto suggestion = render_friend_suggestion(model, window)) page.child(std::move(suggestion->card));
  // Children appear in the order they are added. The list goes between the heading and the
  // buttons, and being the part that scrolls, it leaves the buttons in reach however many sessions
  // there are.
  return page
      .child(ui::div().flex_row().items_center().gap(6).child(live_pulse(m.window_active)).child(
          colored_text_str(s[UiText::WatchingFriends], palette::kText).font_weight(600)))
      .child(std::move(list))
      .child(wide_button(window, "join-another", s[UiText::WatchAnotherStream])
                 .tab_stop(0)
                 .on_click(view_click(model, kNoClick, [](Tandor& t) { join_from_clipboard(t); })))
      .child(wide_button(window, "back-watching", s[UiText::Back]).tab_stop(0).on_click(
          view_click(model, kNoClick, [](Tandor& t) { go_home(t); })))
      .child(wide_button(window, "leave-all", s[UiText::CloseAllViewerWindows])
                 .tab_stop(0)
                 .text_color(color(palette::kError))
                 .on_click(view_click(model, kNoClick, [](Tandor& t) { stop_watch_sessions(t); })));
}

}  // namespace tandor::tray
