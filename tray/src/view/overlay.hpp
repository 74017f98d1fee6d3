#pragma once
// The entries floating under the title bar: the update banner and the transient notice.

#include <memory>
#include <optional>

#include "platform/ui/element.hpp"
#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// Nothing unless an update is offered, downloading or failed.
std::optional<ui::Element> render_update_banner(const std::shared_ptr<Tandor>& model, ui::Window& window);
// Nothing without a notice.
std::optional<ui::Element> render_notice(const std::shared_ptr<Tandor>& model, ui::Window& window);

// The notice's exit factor: 1 until its last 420 ms, then down to 0 at the deadline.
float notice_exit(Clock::MonotonicTime now, Clock::MonotonicTime deadline, bool animate);
// Its opacity for `reveal_ns` into the reveal.
float notice_opacity(std::uint32_t reveal_ns, float exit);

}  // namespace tandor::tray
