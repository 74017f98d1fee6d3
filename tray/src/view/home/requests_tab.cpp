/*
 * Turns the model's incoming and outgoing friend requests into two titled sections of rows, or one
 * card if both are empty. render_requests_tab chooses between these, render_request_section builds
 * a header and its rows, and each row makes its own buttons. A press hands the request's id,
 * revision and kind of action to on_request_action. Whether a friend change is being saved is read
 * once per section and passed down, so its rows agree on being usable or inert.
 */
#include "tray/src/view/home/requests_tab.hpp"

#include <chrono>
#include <string>

#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/ui/animation_steps.hpp"
#include "tray/src/ui/buttons.hpp"
#include "tray/src/ui/components.hpp"
#include "tray/src/ui/palette.hpp"
#include "tray/src/ui/text_styles.hpp"
#include "tray/src/view/home/home_actions.hpp"
#include "tray/src/view/listener.hpp"
#include "tray/src/view/home/home_units.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;
using palette::color;
using ui::Element;
using ui::div;

// These words go into element ids, not onto the screen, so they stay the same in every language.
// Kinds other than Accept and Decline come out as "Cancel".
std::string_view action_name(FriendActionKind kind) {
  switch (kind) {
    case FriendActionKind::Accept: return "Accept";
    case FriendActionKind::Decline: return "Decline";
    default: return "Cancel";
  }
}

// While another change is saved every request button is dimmed and inert.
Element request_action_button(const std::shared_ptr<Tandor>& model, const Contact& request, bool busy,
                              FriendActionKind kind, Element button) {
  // Returning here skips both the tab stop and the listener, so neither mouse nor keyboard can
  // start a second change.
  if (busy) return std::move(button).opacity(0.5f).cursor(ui::Cursor::Arrow);
  // Accepting has a click sound of its own, 2; declining and cancelling pass kNoClick.
  const std::uint8_t click = kind == FriendActionKind::Accept ? 2 : kNoClick;
  // An empty revision is passed on as no value, so the action can tell "none known" from a real
  // one.
  std::optional<std::string> revision;
  if (!request.revision.empty()) revision = request.revision;
  // Id and revision are captured by value. The request is a reference into a list that may have
  // been replaced by the time of the press, so the listener must not keep it.
  return std::move(button).tab_stop(0).on_click(
      window_click(model, click, [id = request.id, revision, kind](Tandor& t, ui::Window&) {
        on_request_action(t, kind, id, revision);
      }));
}

// Position is the row's index in its own section and sets just the entrance timing; identity comes
// from the request's id.
Element request_row(const std::shared_ptr<Tandor>& model, const Contact& request, bool incoming, bool busy,
                    std::size_t position, ui::Window& window) {
  const Language language = model->language;
  // Captures by reference, which holds because the lambda is used up before this function returns.
  auto button = [&](FriendActionKind kind, UiText label, bool accent) {
    // The kind is part of the id because an incoming row has two buttons: request 42 gives
    // "request-42-Decline" and "request-42-Accept".
    std::string id = "request-" + request.id + "-" + std::string(action_name(kind));
    Element b = accent ? indexed_button_bold(window, std::move(id), ui_text(language, label))
                       : indexed_button(window, std::move(id), ui_text(language, label));
    return request_action_button(model, request, busy, kind, std::move(b));
  };
  Element buttons = div().flex_row().items_center().gap(rem(0.5f)).no_shrink();
  // Incoming requests can be answered, with Accept last and in the accented style; sent ones can
  // just be withdrawn.
  if (incoming) {
    buttons.child(button(FriendActionKind::Decline, UiText::DeclineRequest, false));
    buttons.child(button(FriendActionKind::Accept, UiText::AcceptRequest, true));
  } else {
    buttons.child(button(FriendActionKind::Cancel, UiText::CancelRequest, false));
  }
  // The name column may shrink and cuts a long name short, while the buttons keep their width. The
  // avatar gets no picture here, just the name.
  Element row =
      div()
          .flex_row()
          .items_center()
          .justify_between()
          .gap(rem(0.75f))
          .padding({rem(0.75f), rem(1), rem(0.75f), rem(1)})
          .child(div()
                     .flex_row()
                     .items_center()
                     .gap(rem(0.75f))
                     .min_w(ui::px(0))
                     .child(avatar_circle(nullptr, request.name, 34))
                     .child(div()
                                .flex_col()
                                .gap(rem(0.125f))
                                .min_w(ui::px(0))
                                .child(colored_text(request.name, palette::kText).id("request-name-" + request.id).font_weight(600).truncate())
                                .child(div()
                                           .flex_row()
                                           .items_center()
                                           .gap(rem(0.375f))
                                           .child(status_dot(incoming ? palette::kAccent : palette::kTextSecondary))
                                           .child(ui::text(std::string(ui_text(
                                                          language, incoming ? UiText::WantsToBeFriends : UiText::RequestPending)))
                                                      .text_color(color(palette::kTextSecondary))
                                                      .text_size(rem(0.75f))))))
          .child(std::move(buttons));
  // Named for the request: when one above it goes, this row keeps its finished entrance.
  return div()
      .id("request-entry-" + request.id)
      .relative()
      .animate(eased_once("request-in-" + request.id, staggered_entry(position)), fade_slide_up)
      .child(std::move(row));
}

}  // namespace

// The entries are read during the call and not kept by the rows, so the vector need not outlive
// it.
ui::Element render_request_section(const std::shared_ptr<Tandor>& model, std::string_view title,
                                   const std::vector<Contact>& entries, bool incoming, std::string_view empty_text,
                                   ui::Window& window) {
  const bool busy = friend_change_busy(*model);
  // The empty stretching child at the end pushes the count, if one is added, to the right edge.
  Element header = div()
                       .flex_row()
                       .items_center()
                       .gap(rem(0.5f))
                       .px(rem(0.25f))
                       .child(ringed_circle(8))
                       .child(mono_text_str(title, palette::kTextSecondary))
                       .child(div().flex_1());
  // An empty section shows no number, since its placeholder row already says so.
  if (!entries.empty())
    header.child(mono_text(std::to_string(entries.size()), incoming ? palette::kAccent : palette::kTextMuted));
  std::vector<Element> rows;
  // The index starts at 0 in each section, so both lists begin their staggered entrance together.
  for (std::size_t i = 0; i < entries.size(); ++i) rows.push_back(request_row(model, entries[i], incoming, busy, i, window));
  // The placeholder is added as an ordinary row, so divided_list gets at least one and the section
  // keeps its frame.
  if (rows.empty()) {
    rows.push_back(div()
                       .padding({rem(0.75f), rem(1), rem(0.75f), rem(1)})
                       .child(ui::text(std::string(empty_text)).text_color(color(palette::kTextMuted)).text_size(rem(0.75f))));
  }
  // The id depends on the direction alone, so two sections of the same direction on one screen
  // would share it.
  return div()
      .id(incoming ? "requests-incoming" : "requests-sent")
      .flex_col()
      .no_shrink()
      .gap(rem(0.5f))
      .child(std::move(header))
      .child(divided_list(std::move(rows)));
}

ui::Element render_requests_tab(const std::shared_ptr<Tandor>& model, ui::Window& window) {
  const Tandor& m = *model;
  const FriendLists& lists = m.friends_state.friend_lists;
  // Both lists must be empty for the single card. With 2 incoming and 0 sent, both sections appear
  // and the second holds its placeholder text.
  if (lists.incoming.empty() && lists.outgoing.empty())
    return home_card("request-list", ui_text(m.language, UiText::NoRequestsRightNow),
                     ui_text(m.language, UiText::NoRequestsHint), std::nullopt);
  // Both sections scroll together in one area; the zero minimum height lets it become smaller than
  // its content, without which it would not scroll.
  return div()
      .id("request-list")
      .flex_col()
      .gap(rem(1))
      .flex_1()
      .min_h(ui::px(0))
      .overflow_y_scroll()
      .child(render_request_section(model, ui_text(m.language, UiText::IncomingRequests), lists.incoming, true,
                                    ui_text(m.language, UiText::NothingWaitingOnYou), window))
      .child(render_request_section(model, ui_text(m.language, UiText::SentRequests), lists.outgoing, false,
                                    ui_text(m.language, UiText::YouHaveSentNone), window));
}

}  // namespace tandor::tray
