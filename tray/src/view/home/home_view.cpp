/*
 * Lays out the Home column afresh from the model on each render and wires its controls to the home
 * actions. What appears depends on the session, the chosen tab, a running host session and the
 * friend sync error. Clicks go through window_click, which acts on the model and asks for a
 * redraw, so a change comes back as a new tree. The help card and the Escape handler share one
 * flag, friend_code_help_open, which both of them clear. Listeners made here hold the model
 * weakly, so the element tree does not keep it alive.
 */
#include "tray/src/view/home/home_view.hpp"

#include <QString>
#include <chrono>
#include <fmt/format.h>
#include <string>

#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/supervisor/engine_sessions.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/hover_wash/hover_wash.hpp"
#include "tray/src/ui/keyboard_navigation.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/stroke_icons.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/friend_menu_view.hpp"
#include "tray/src/view/home/friend_suggestion.hpp"
#include "tray/src/view/home/friends_tab.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_tab_button.hpp"
#include "tray/src/view/home/home_units.hpp"
#include "tray/src/view/home/avatar_pictures.hpp"
#include "tray/src/view/home/requests_tab.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;
using ui::Element;
using ui::div;

// Upper case by the full Unicode mapping, so accented letters keep their accents.
std::string upper(std::string_view text) {
  // The length is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUpper().toStdString();
}

// Gives the preset's name with each lowercase p raised, so "720p" would become "720P", and leaves
// other characters alone. Values above 3 are clamped to 3 before the lookup, so 7 reads preset 3.
// The name is copied first because the loop edits it in place.
std::string preset_caps(std::uint64_t quality) {
  std::string name(quality_preset(static_cast<std::size_t>(quality > 3 ? 3 : quality)).name);
  for (char& c : name) c = c == 'p' ? 'P' : c;
  return name;
}

// Having no width of its own, the line takes whatever its row has left; in the streaming strip
// that pushes the preset text to the right edge.
Element rule() { return div().flex_1().h(1).bg(color(palette::kBorder)); }

// Reads quality and frame rate from the model's settings at render time; the caller draws it just
// while a host session exists.
Element streaming_strip(const Tandor& m) {
  return div()
      .id("streaming-strip")
      .flex_row()
      .items_center()
      .gap(rem(0.5f))
      .no_shrink()
      .child(live_pulse(m.window_active))
      .child(mono_text(upper(ui_text(m.language, UiText::StreamingNow)), palette::kLive))
      .child(rule())
      .child(mono_text(fmt::format("{} · {} FPS", preset_caps(m.quality), m.fps), palette::kTextSecondary));
}

// The text column may shrink below its natural width (minimum 0), so in a narrow window the text
// gives way and the sign-in button keeps its place.
Element signed_out_card(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  Element button = home_sign_in_button(model, window, "friends-signin");
  return panel_box()
      .id("signed-out-card")
      .flex_row()
      .items_center()
      .justify_between()
      .gap(rem(0.75f))
      .no_shrink()
      .child(div()
                 .flex_col()
                 .gap(rem(0.125f))
                 .min_w(ui::px(0))
                 .child(heading_text(ui_text(m.language, UiText::AddFriendsWithoutStreaming), 12))
                 .child(ui::text(std::string(ui_text(m.language, UiText::SignInToExchangeFriendCodes)))
                            .text_color(color(palette::kTextSecondary))
                            .text_size(rem(0.75f))))
      .child(std::move(button));
}

// Saving wins over syncing: with an action pending and the friends not yet loaded, the answer is
// Saving. An empty view means there is nothing to report, and tab_strip then leaves the space
// blank.
std::string_view header_status(const Tandor& m) {
  const FriendsState& f = m.friends_state;
  if (f.pending_friend_action || f.friend_action_in_flight) return ui_text(m.language, UiText::Saving);
  if (!f.friends_loaded) return ui_text(m.language, UiText::Syncing);
  return {};
}

// The two tabs are exact opposites: on_friends makes one active and the other not. The tab already
// shown gets kNoClick and the other gets sound 4, so pressing the current tab still runs its
// handler but makes no sound of its own.
Element tab_strip(const std::shared_ptr<Tandor>& model) {
  const Tandor& m = *model;
  const bool on_friends = m.home_tab == HomeTab::Friends;
  // This number is both the Requests count and the reason to highlight it: 0 stays in the
  // secondary colour, 1 or more turns accent. Sent requests are not counted.
  const std::size_t incoming = m.friends_state.friend_lists.incoming.size();
  Element friends_tab = home_tab_button("friends-tab", ui_text(m.language, UiText::FriendsTab), m.friends_state.friends.size(),
                                        on_friends, false)
                            .tab_stop(0)
                            .on_click(window_click(model, on_friends ? kNoClick : 4, on_friends_tab));
  Element requests_tab = home_tab_button("requests-tab", ui_text(m.language, UiText::RequestsTab), incoming, !on_friends, incoming > 0)
                             .tab_stop(0)
                             .on_click(window_click(model, on_friends ? 4 : kNoClick, on_requests_tab));
  // The filler is added even without a status, so the tabs stay at the left. Its zero minimum
  // width lets a long status be cut short instead of squeezing the tabs.
  Element filler = div().flex_1().min_w(ui::px(0));
  if (std::string_view status = header_status(m); !status.empty()) {
    filler.child(ui::text(std::string(status))
                     .id("home-status")
                     .text_color(color(palette::kTextSecondary))
                     .text_size(rem(0.75f))
                     .text_align(ui::TextAlign::Right)
                     .truncate());
  }
  // The height of 41 is the tab's own 40 plus the 1 px bottom border; change it together with the
  // height in home_tab_button.
  return div()
      .flex_row()
      .items_center()
      .h(41)
      .border_widths({0, 0, 1, 0})
      .border_color(color(palette::kBorder))
      .child(std::move(friends_tab))
      .child(std::move(requests_tab))
      .child(std::move(filler));
}

// Builds the hint for adding a friend when no code was found. It must be a child of a relatively
// positioned element, since its top sits at 100 percent of the parent's height and its sides
// follow the parent's edges. The outer box's top padding, 8 px, makes the gap below the header.
Element help_card(const std::shared_ptr<Tandor>& model) {
  const Tandor& m = *model;
  std::weak_ptr<Tandor> weak = model;
  // The entrance animation sits on a wrapper around this card, not on the card itself, so the
  // card's own style stays untouched by it.
  Element card = panel_box()
                     .id("friend-code-help-card")
                     .gap(rem(0.25f))
                     .padding({rem(0.625f), rem(0.75f), rem(0.625f), rem(0.75f)})
                     .border_color(color(palette::kAccentDark))
                     .shadow({ui::Shadow{ui::Color::rgb(0, 0.1f), 0, 10, 15, -3},
                              ui::Shadow{ui::Color::rgb(0, 0.1f), 0, 4, 6, -4}})
                     .child(ui::text(std::string(ui_text(m.language, UiText::NoFriendCodeOnClipboard)))
                                .text_color(color(palette::kText))
                                .text_size(rem(0.75f))
                                .font_weight(600))
                     .child(ui::text(std::string(ui_text(m.language, UiText::HowToAddAFriend)))
                                .text_color(color(palette::kTextSecondary))
                                .text_size(rem(0.75f)))
                     .on_mouse_down_outside([weak](ui::MouseEvent&, ui::Window& w) {
                       // The listener can outlive the model, hence the lock. It clears the flag
                       // and redraws without stopping the event, so the press that closes the card
                       // is not used up here.
                       if (auto t = weak.lock()) {
                         t->friend_code_help_open = false;
                         w.request_redraw();
                       }
                     });
  // It hangs over the list below the header: drawn above it, and taking its own clicks.
  return div()
      .top_layer()
      .absolute()
      .top(ui::percent(100))
      .left(ui::px(0))
      .right(ui::px(0))
      .padding({rem(0.5f), 0, 0, 0})
      .child(div().relative().animate(eased_once("friend-code-help", 220ms), fade_slide_up).child(std::move(card)));
}

// Escape closes the help card wherever the focus is, unless what holds the focus took the key.
void close_help_card_on_escape(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  // Registered during render and just while the card is open. The flag is tested again when the
  // key arrives, since a press outside may have closed the card after this handler was set.
  // Propagation stops only if the card really closed; any other key, or Escape with nothing to
  // close, travels on.
  window.on_key_down(ui::Phase::Bubble, [weak = std::weak_ptr<Tandor>(model)](ui::KeyEvent& e, ui::Window& w) {
    auto t = weak.lock();
    if (e.key != "escape" || !t || !t->friend_code_help_open) return;
    t->friend_code_help_open = false;
    w.request_redraw();
    e.stop_propagation();
  });
}

// Stacks the tab strip over the two friend-code buttons. The header is positioned relative because
// help_card hangs from its lower edge and takes its width.
Element signed_in_header(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  Element header = div().relative().flex_col().no_shrink().gap(rem(0.5f)).child(tab_strip(model));
  // Pasting passes kNoClick while copying passes sound 3, so only the copy button has a click of
  // its own.
  header.child(div()
                   .flex_row()
                   .items_center()
                   .gap(rem(0.5f))
                   .child(outline_button(window, "paste-friend", ui_text(m.language, UiText::AddFriend))
                              .tab_stop(0)
                              .on_click(window_click(model, kNoClick, on_paste_friend)))
                   .child(text_button(window, "copy-friend", ui_text(m.language, UiText::CopyMyCode))
                              .h(30)
                              .px(rem(0.75f))
                              .tab_stop(0)
                              .on_click(window_click(model, 3, on_copy_friend))));
  // Added to the header and not to the page's column, so opening the card moves nothing below it.
  if (m.friend_code_help_open) header.child(help_card(model));
  return header;
}

// The caller must have checked that friends_error holds a value, because it is dereferenced here
// without a test. The error is a variant: a string is shown as it is, and any other alternative
// becomes the localized request to sign in again.
Element sync_error_card(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  const FriendsError& error = *m.friends_state.friends_error;
  const auto* text = std::get_if<std::string>(&error);
  Element retry = text_button(window, "retry-friends", ui_text(m.language, UiText::RetryFriends));
  // With a string error the retry can be pressed at any time. With the other kind it works just
  // while no login_session is set; otherwise the button is drawn without listener or tab stop, so
  // a second attempt can't start from here.
  if (text || !m.login_session) retry.tab_stop(0).on_click(window_click(model, kNoClick, on_retry_friends));
  // The message area is capped at 40 px and scrolls inside, so a long error text does not push the
  // list and the buttons down.
  return panel_box()
      .id("friend-error")
      .no_shrink()
      .gap(rem(0.25f))
      .child(div()
                 .id("friend-error-detail")
                 .max_h(ui::px(40))
                 .overflow_y_scroll()
                 .child(colored_text(text ? *text : std::string(ui_text(m.language, UiText::SignInAgainToSync)), palette::kError)
                            .text_size(rem(0.75f))))
      .child(std::move(retry));
}

// Shared shape of the two main buttons: the accent one stretches over the free width, the other
// keeps a fixed 180. It comes back without tab stop or listener, which action_bar adds.
Element big_button(const ui::Window& window, std::string_view id, StrokeIcon icon, std::string_view label, bool accent) {
  Element b = div()
                  .flex_row()
                  .items_center()
                  .justify_center()
                  .rounded(rem(0.375f))
                  .font_family("Bahnschrift")
                  .text_size(13)
                  .cursor(ui::Cursor::PointingHand)
                  .h(40)
                  .px(rem(0.75f));
  // Kept in a variable because the icon is handed its colour explicitly and must match the label.
  const std::uint32_t ink = accent ? palette::kDarkest : palette::kText;
  // Full width with a zero minimum lets this button grow and also shrink, while its neighbour is
  // set not to shrink. In a narrow window the accent button therefore loses width first.
  if (accent) {
    b.bg(color(palette::kAccent))
        .border(1, color(palette::kAccentLight))
        .text_color(color(ink))
        .font_weight(600)
        .w(ui::percent(100))
        .flex_1()
        .min_w(ui::px(0))
        .pressed([](ui::Style& s) { s.background = color(palette::kAccentDark); });
    if (keyboard_navigation()) b.focus_look([](ui::Style& s) { s.background = color(palette::kAccentLight); });
  } else {
    b.bg(color(palette::kSurface))
        .border(1, color(palette::kBorder))
        .text_color(color(ink))
        .w(180)
        .no_shrink()
        .hover([](ui::Style& s) { s.border_color = color(palette::kBorderHover); })
        .pressed([](ui::Style& s) { s.background = color(palette::kPressed); });
    if (keyboard_navigation()) b.focus_look([](ui::Style& s) { s.border_color = color(palette::kAccent); });
  }
  // The id is given here because b was built without one. The wash colour differs by kind so that
  // it shows up against each background.
  return hover_wash_outline(window, std::move(b), id, accent ? palette::kAccentLight : palette::kWash)
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(rem(0.5f))
                 .child(stroke_icon(icon, ink).no_shrink())
                 .child(ui::text(std::string(label))));
}

Element action_bar(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  // Read once per render and copied into the click handler. The press thus does what the label
  // said when it was drawn, even if the host session has started or ended since.
  const bool sharing = m.host_session.has_value();
  return div()
      .flex_row()
      .items_center()
      .gap(rem(0.5f))
      .no_shrink()
      .child(big_button(window, "start", ICON_SHARE_DISPLAY,
                        ui_text(m.language, sharing ? UiText::ViewActiveStream : UiText::StartStreaming), true)
                 .tab_stop(0)
                 .on_click(window_click(model, kNoClick, [sharing](Tandor& t, ui::Window&) { on_start(t, sharing); })))
      .child(big_button(window, "join-code", ICON_ENTER, ui_text(m.language, UiText::JoinWithACode), false)
                 .tab_stop(0)
                 .on_click(window_click(model, kNoClick, on_join_code)));
}

// Shown signed in or out: without a session the name falls back to the localized Anonymous, and
// the sign-out button is still there. The name serves both the avatar and the text line. The 32 px
// avatar in its 40 px ring leaves 4 px on each side, border included.
Element footer(const std::shared_ptr<Tandor>& model, const ui::Window& window) {
  const Tandor& m = *model;
  const std::string name = m.session ? m.session->name : std::string(ui_text(m.language, UiText::Anonymous));
  return div()
      .id("home-footer")
      .flex_row()
      .items_center()
      .justify_between()
      .gap(rem(0.75f))
      .no_shrink()
      .padding({rem(0.75f), 0, 0, 0})
      .border_widths({1, 0, 0, 0})
      .border_color(color(palette::kBorder))
      .child(div()
                 .flex_row()
                 .items_center()
                 .gap(rem(0.75f))
                 .min_w(ui::px(0))
                 .child(div()
                            .size(40)
                            .no_shrink()
                            .rounded(9999)
                            .border(1, color(palette::kAccentDark))
                            .flex()
                            .center()
                            .child(avatar_circle(own_avatar_picture(m), name, 32)))
                 .child(div().w(2).h(28).bg(color(palette::kAccent)).no_shrink())
                 .child(div()
                            .flex_col()
                            .gap(rem(0.125f))
                            .min_w(ui::px(0))
                            .child(mono_text_str(ui_text(m.language, UiText::SignedInAs), palette::kTextMuted))
                            .child(ui::text(name).id("footer-name").text_color(color(palette::kText)).truncate())))
      .child(outline_button(window, "signout", ui_text(m.language, UiText::HomeSignOut))
                 .tab_stop(0)
                 .on_click(window_click(model, kNoClick, on_signout)));
}

}  // namespace

// Sections are added in the order they appear from top to bottom, so moving a block here moves it
// on screen. The Escape handler is the one part that goes to the window instead of into the
// column.
ui::Element render_home_view(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  // The zero minimum height lets the column shrink to the window, which leaves the scrolling
  // inside to the tab's list.
  Element stack = div().id("home").relative().flex_col().gap(rem(0.75f)).flex_1().min_h(ui::px(0));
  // Independent of sign-in: hosting without an account still shows the strip.
  if (m.host_session) stack.child(streaming_strip(m));
  if (!m.session)
    stack.child(signed_out_card(model, window));
  else
    stack.child(signed_in_header(model, window));
  // Both conditions matter: signed out, the header and its card are not drawn, and an open flag
  // alone must not swallow the Escape key.
  if (m.session && m.friend_code_help_open) close_help_card_on_escape(model, window);
  // This test is what permits sync_error_card to dereference the error.
  if (m.friends_state.friends_error) stack.child(sync_error_card(model, window));
  // Signed out there are no tabs to leave the Requests tab by: Home shows the friends.
  const bool requests = m.session && m.home_tab == HomeTab::Requests;
  // Suggestions belong to the friends list and are skipped on the Requests tab. The animation is
  // keyed by the suggestion's id, so a different suggestion makes its own entrance while redraws
  // of the same one do not start it again.
  if (!requests) {
    if (auto suggestion = render_friend_suggestion(model, window)) {
      stack.child(div()
                      .relative()
                      .no_shrink()
                      .animate(eased_once("offer-in-" + suggestion->id, 220ms), fade_slide_up)
                      .child(std::move(suggestion->card)));
    }
  }
  if (requests)
    stack.child(render_requests_tab(model, window));
  else
    stack.child(render_friends_tab(model, window));
  // Added after the list, which takes the spare height, so the buttons and footer stay at the
  // bottom on both tabs.
  stack.child(action_bar(model, window));
  // An empty result means there is no menu to show; the column then gets no extra child and so no
  // extra gap.
  if (auto menu = render_friend_menu(model, window)) stack.child(std::move(*menu));
  stack.child(footer(model, window));
  return stack;
}

}  // namespace tandor::tray
