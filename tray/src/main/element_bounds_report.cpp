/*
 * Turns a laid-out frame into text lines and publishes them in a file after each layout. The
 * report goes through the nodes once, passing over those with no element, those that have neither
 * text nor an id, and those clipped away entirely. The file is written under a temporary name and
 * then renamed.
 */
#include "tray/src/main/element_bounds_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "common/environment.hpp"

namespace tandor::tray {

std::string element_bounds_report(const ui::Frame& frame, const std::optional<ui::FocusHandle>& focused) {
  std::string report;
  for (const ui::FrameNode& node : frame.nodes) {
    if (node.element == nullptr) continue;
    const bool text = node.element->kind() == ui::Element::Kind::Text;
    if (!text && node.element->element_id().empty()) continue;
    // A box from x 450 to 550 under a clip ending at 480 is reported with width 30, so the centre
    // of the reported box is a point on show.
    const ui::Rect shown = node.rect.intersected(node.clip);
    if (shown.width <= 0 || shown.height <= 0) continue;
    const std::string box = fmt::format("{} {} {} {}", std::lround(shown.x), std::lround(shown.y), std::lround(shown.width),
                                        std::lround(shown.height));
    if (text) {
      std::string content = node.element->text_content();
      std::replace(content.begin(), content.end(), '\n', ' ');
      report += fmt::format("#text {} {}\n", box, content);
    } else {
      report += fmt::format("{} {}\n", node.element->element_id(), box);
    }
    if (focused && node.focus == focused) report += fmt::format("#focus {} {}\n", box, node.element->element_id());
  }
  return report;
}

std::optional<std::filesystem::path> element_bounds_file() {
  auto file = env_text(kElementBoundsVariable);
  if (!file || file->empty()) return std::nullopt;
  return std::filesystem::path(*file);
}

void report_element_bounds_after_each_layout(ui::Window& window, const std::filesystem::path& file) {
  // A frame moved by an animation alone is not built anew, yet its elements are elsewhere.
  window.after_layout([file](ui::Window& w) {
    const std::filesystem::path partial = file.string() + ".partial";
    {
      // The inner scope closes the stream, and so flushes it, before the rename.
      std::ofstream out(partial, std::ios::binary | std::ios::trunc);
      out << element_bounds_report(w.last_frame(), w.focused());
      if (!out) return;
    }
    // The overload with an error code does not throw; after a failed rename the earlier report
    // stays in place.
    std::error_code ec;
    std::filesystem::rename(partial, file, ec);
  });
}

}  // namespace tandor::tray
