/*
 * Draws the two messages that lie over or above a screen's content: the update banner and the
 * timed notice. Both are built from the model on each render and vanish by returning no element.
 * The banner lasts as long as the update state calls for it. The notice follows its deadline: a
 * timer wakes the window near the end, animation frames carry the fade, and the deadline itself
 * ends the drawing. Both use the same dot overlay and take its progress from reveal_elapsed.
 */
#include "tray/src/view/overlay.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/ui/window.hpp"
#include "tray/src/i18n/fill_template.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/client_animation.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/dot_grid.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/ui/titlebar_buttons.hpp"
#include "tray/src/view/actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/toast/dither.hpp"

namespace tandor::tray {
namespace {

using palette::color;

// Colours of one kind of notice, written as 0xRRGGBB.
struct KindLook {
  std::uint32_t text, background, border, shadow, dots;
};
// Indexed by the numeric value of NoticeKind, so the rows must keep the order of that enum. The
// last row also serves any value above 2.
constexpr std::array<KindLook, 3> kKindLooks{{
    {0xE6E0D1, 0x1A1A1D, 0x3A3A40, 0x070708, 0x8A3110},
    {0xE6E0D1, 0x13231B, 0x387652, 0x387652, 0x22C55E},
    {0xEF4444, 0x2A1210, 0x4A1E1C, 0x070708, 0xEF4444},
}};

// An inactive window or switched-off system animation shows things in their final state at once.
bool entries_animate(const ui::Window& window) { return window.active() && client_area_animation(); }

// Title and detail are owned because they may be put together on the spot. The button label is a
// view, so the strings it comes from must outlive this object.
struct BannerText {
  std::string title;
  std::string detail;
  std::string_view button;
  bool downloading = false;
};

// Maps the three update states that have something to say to their texts; any other state gives no
// value and hence no banner.
std::optional<BannerText> banner_text(const UpdateState& state, const UiStrings& s) {
  if (const auto* offered = std::get_if<UpdateOffered>(&state)) {
    // A release without notes gets a standard sentence, so the detail line is not left blank.
    const UpdateOffer& m = offered->offer;
    return BannerText{fill_template(s[UiText::UpdateAvailableBanner], m.version.text()),
                      m.notes.empty() ? std::string(s[UiText::NewBetaBuildReady]) : m.notes, s[UiText::UpdateNow]};
  }
  if (const auto* down = std::get_if<UpdateDownloading>(&state))
    return BannerText{fill_template(s[UiText::DownloadingBanner], down->offer.version.text()),
                      std::string(s[UiText::RestartWhenInstallerReady]), s[UiText::UpdateButtonDownloading], true};
  if (const auto* failed = std::get_if<UpdateFailedState>(&state))
    return BannerText{std::string(s[UiText::UpdatePaused]), std::string(localize_update_message(s, failed->text)), s[UiText::CheckAgain]};
  return std::nullopt;
}

}  // namespace

std::optional<ui::Element> render_update_banner(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const UiStrings& s = ui_strings_for(model->language);
  auto text = banner_text(model->update.state, s);
  if (!text) return std::nullopt;
  // Collapsing hides the detail and the action button but keeps title and toggle, so the banner
  // can be opened again.
  const bool collapsed = model->update_collapsed;
  ui::Element column = ui::div().flex_col().gap(2).flex_1().min_w(ui::px(0)).child(mono_text(text->title, palette::kAccent));
  if (!collapsed) column.child(colored_text(text->detail, palette::kTextSecondary).text_size(12));
  ui::Element box = ui::div()
                        .id("update-banner")
                        .relative()
                        .flex_row()
                        .items_center()
                        .justify_between()
                        .gap(12)
                        .p(12)
                        .rounded(6)
                        .bg(color(0x241608))
                        .border(1, color(0x8A3110))
                        .shadow(tinted_shadow(0x070708))
                        .child(dot_grid_overlay(0xFFBB69, reveal_elapsed(window, "update-entry", std::nullopt,
                                                                         entries_animate(window))))
                        .child(std::move(column));
  if (!collapsed) {
    ui::Element button = ui::div()
                             .id("apply-update")
                             .flex()
                             .center()
                             .min_w(ui::px(124))
                             .h(36)
                             .px(12)
                             .rounded(6)
                             .bg(color(text->downloading ? 0x8A3110 : 0xFF5A1F))
                             .text_color(color(text->downloading ? 0x241608 : 0x070708))
                             .font_family("Bahnschrift")
                             .text_size(12)
                             .font_weight(600)
                             .tab_stop(0)
                             .hover([](ui::Style& st) { st.background = color(0xFF6F38); })
                             .pressed([](ui::Style& st) { st.background = color(0x8A3110); })
                             .child(ui::text(std::string(text->button)));
    if (keyboard_navigation()) button.focus_look([](ui::Style& st) { st.background = color(0xFF6F38); });
    // During a download neither listener nor hand cursor is attached, so a press can't call
    // press_apply_update a second time.
    if (!text->downloading)
      button.cursor(ui::Cursor::PointingHand).on_click(view_click(model, 2, [](Tandor& m) { press_apply_update(m); }));
    box.child(std::move(button));
  }
  // Stays outside the collapsed test above; inside it, a collapsed banner would have no way back.
  box.child(mini_glyph_button(window, "toggle-update", collapsed ? kExpandGlyph : kCollapseGlyph)
                .tab_stop(0)
                .on_click(view_click(model, kNoClick, [](Tandor& m) { m.update_collapsed = !m.update_collapsed; })));
  return box;
}

namespace {

// Length of the fade at the end of a notice. It lies before the deadline, not after it, so it uses
// up part of the notice's time.
constexpr std::chrono::milliseconds kNoticeExit{420};

// A window that draws nothing else is drawn again when the notice starts to leave (or, without
// the animation, when it ends), once per notice.
void wake_when_notice_ends(ui::Window& window, Clock::MonotonicTime deadline, std::uint64_t key, bool animate) {
  // The window remembers the key of the last notice it set a timer for, so repeated renders don't
  // pile up timers. A new deadline is a new key and arms another; an older timer that still fires
  // merely causes one more redraw.
  std::uint64_t& armed = window.state<std::uint64_t>("notice-end-wake");
  if (armed == key) return;
  armed = key;
  // With a deadline at 5000 ms the fade begins at 4580. Seen first at 1000, the timer waits 3580
  // ms; seen first at 4700, the start has passed and the wait is zero.
  const auto at = animate ? deadline - kNoticeExit : deadline;
  const auto now = window.now();
  window.after(at > now ? at - now : Clock::MonotonicTime::duration::zero(), [](ui::Window& w) { w.request_redraw(); });
}

}  // namespace

// Gives the share of the notice still present, from 1 down to 0 at the deadline. With 600 ms left
// the ratio is capped at 1; with 105 ms left it is 105 / 420 = 0.25. Without animation it stays 1
// even past the deadline, so render_notice has to drop the notice itself.
float notice_exit(Clock::MonotonicTime now, Clock::MonotonicTime deadline, bool animate) {
  if (!animate) return 1.0f;
  if (deadline <= now) return 0.0f;
  const float left = std::chrono::duration<float>(deadline - now).count();
  return std::min(1.0f, left / std::chrono::duration<float>(kNoticeExit).count());
}

// Fades in over 220 ms, fast at first and slow at the end, multiplied by the exit share. At 110 ms
// t is 0.5 and the entrance gives 1 - 0.5^5, about 0.97; with an exit of 0.5 the result is about
// 0.48. The cap on t keeps later times at full opacity.
float notice_opacity(std::uint32_t reveal_ns, float exit) {
  const float t = std::min(1.0f, static_cast<float>(reveal_ns) / 220'000'000.0f);
  return (1.0f - std::pow(1.0f - t, 5.0f)) * exit;
}

std::optional<ui::Element> render_notice(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  if (!model->notice) return std::nullopt;
  const Notice& notice = *model->notice;
  // Past its deadline a notice is over, though the pump may clear it only later: it is not
  // drawn, and so takes no clicks.
  if (window.now() >= notice.deadline) return std::nullopt;
  // Clamped before indexing, so an unexpected kind can't read past the table.
  const auto kind = std::min<std::size_t>(static_cast<std::size_t>(notice.kind), 2);
  const KindLook& look = kKindLooks[kind];
  const bool animate = entries_animate(window);
  // The deadline stands in for the notice's identity. The timer and the entrance both use it, so a
  // notice with a new deadline gets its own of each.
  const auto deadline_key = static_cast<std::uint64_t>(notice.deadline.time_since_epoch().count());
  // Must come after the deadline test above, so that a notice already over arms nothing.
  wake_when_notice_ends(window, notice.deadline, deadline_key, animate);
  const std::uint32_t reveal = reveal_elapsed(window, "notice-entry", RevealKey{{deadline_key, 0}}, animate);
  const float exit = notice_exit(window.now(), notice.deadline, animate);
  // Each frame of the fade asks for the next one. The chain ends by itself, since a render at or
  // after the deadline returns before reaching this line.
  if (exit < 1.0f) window.request_animation_frame();
  // The box rises as it leaves: at an exit of 0.5 it sits 3 px higher, near 0 almost 6 px.
  ui::Element box = ui::div()
                        .id("notice")
                        .relative()
                        .top(ui::px((1.0f - exit) * -6.0f))
                        .flex_row()
                        .items(ui::Align::Start)
                        .justify_between()
                        .gap(12)
                        .p(12)
                        .rounded(6)
                        .bg(color(look.background))
                        .border(1, color(look.border))
                        .shadow(tinted_shadow(look.shadow))
                        .opacity(notice_opacity(reveal, exit))
                        // What it floats over is out of sight: Tab passes it by.
                        .occluding()
                        .child(dot_grid_overlay(look.dots, reveal));
  // Success gets a tick and Info a ring; other kinds show no mark and rely on their colours.
  if (notice.kind == NoticeKind::Success)
    box.child(colored_text_str("\u2713", palette::kLive).text_size(12).font_weight(600));
  else if (notice.kind == NoticeKind::Info)
    box.child(ui::div().padding({3, 0, 0, 0}).child(ringed_circle(7)));
  // Outside text (engine lines, names) is set as a plain run, never interpreted.
  box.child(ui::div().id("notice-text").flex_1().min_w(ui::px(0)).text_size(12).text_color(color(look.text)).child(
      ui::text(notice.text)));
  // Lets the user end the notice before its deadline, without a click sound of its own.
  box.child(mini_glyph_button(window, "dismiss-error", kDismissGlyph)
                .tab_stop(0)
                .on_click(view_click(model, kNoClick, [](Tandor& m) { dismiss_notice(m); })));
  return box;
}

}  // namespace tandor::tray
