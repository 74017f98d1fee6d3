// The flex solver against a browser: every case of the table is written as HTML/CSS, laid out
// by headless Chromium, and each box must match the solver's within half a pixel.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/ui/tests/flex_cases.hpp"

namespace tandor::ui::test {
namespace {

// CSS spells an unset maximum "none" rather than "auto", so callers that write max-width or
// max-height pass that word as auto_text.
std::string css_length(Length l, const char* auto_text = "auto") {
  switch (l.kind) {
    case Length::Kind::Px: return fmt::format("{}px", l.value);
    case Length::Kind::Percent: return fmt::format("{}%", l.value);
    case Length::Kind::Auto: return auto_text;
  }
  return auto_text;
}

// CSS accepts auto for align-self, where it defers to the parent's align-items; align-items itself
// has no such value.
const char* css_align(Align a) {
  switch (a) {
    case Align::Auto: return "auto";
    case Align::Start: return "flex-start";
    case Align::End: return "flex-end";
    case Align::Center: return "center";
    case Align::Stretch: return "stretch";
  }
  return "auto";
}

const char* css_justify(Justify j) {
  switch (j) {
    case Justify::Start: return "flex-start";
    case Justify::End: return "flex-end";
    case Justify::Center: return "center";
    case Justify::SpaceBetween: return "space-between";
    case Justify::SpaceAround: return "space-around";
    case Justify::SpaceEvenly: return "space-evenly";
  }
  return "flex-start";
}

const char* css_align_content(AlignContent a) {
  switch (a) {
    case AlignContent::Stretch: return "stretch";
    case AlignContent::Start: return "flex-start";
    case AlignContent::End: return "flex-end";
    case AlignContent::Center: return "center";
    case AlignContent::SpaceBetween: return "space-between";
    case AlignContent::SpaceAround: return "space-around";
  }
  return "stretch";
}

const char* css_overflow(Overflow o) {
  return o == Overflow::Visible ? "visible" : o == Overflow::Hidden ? "hidden" : "scroll";
}

// Spells each property out instead of leaning on browser defaults. Border-box sizing makes width
// and height include padding and border, like the boxes the page's script measures. The solid
// border style is needed because CSS takes a border's width as zero while its style is none.
std::string css(const LayoutStyle& s) {
  std::string out = "box-sizing:border-box;border-style:solid;border-color:#000;";
  out += s.display == Display::None ? "display:none;" : s.display == Display::Flex ? "display:flex;" : "display:block;";
  // A box that is not absolute becomes relative, not static, so its insets shift it and its
  // absolute children are placed against it.
  out += s.position == Position::Absolute ? "position:absolute;" : "position:relative;";
  out += s.direction == Direction::Row ? "flex-direction:row;" : "flex-direction:column;";
  out += s.wrap == Wrap::Wrap ? "flex-wrap:wrap;" : "flex-wrap:nowrap;";
  out += fmt::format("align-items:{};align-self:{};justify-content:{};align-content:{};", css_align(s.align_items),
                     css_align(s.align_self), css_justify(s.justify), css_align_content(s.align_content));
  out += fmt::format("flex-grow:{};flex-shrink:{};flex-basis:{};", s.grow, s.shrink, css_length(s.basis));
  out += fmt::format("width:{};height:{};min-width:{};min-height:{};max-width:{};max-height:{};", css_length(s.width),
                     css_length(s.height), css_length(s.min_width), css_length(s.min_height),
                     css_length(s.max_width, "none"), css_length(s.max_height, "none"));
  // Edges go out in the CSS shorthand order of top, right, bottom, left: a padding of {0, 10, 0,
  // 10} becomes "padding:0px 10px 0px 10px;".
  auto edges = [](const char* name, const Edges& e) {
    return fmt::format("{}:{}px {}px {}px {}px;", name, e.top, e.right, e.bottom, e.left);
  };
  out += edges("padding", s.padding) + edges("margin", s.margin) + edges("border-width", s.border);
  out += fmt::format("row-gap:{}px;column-gap:{}px;", s.row_gap, s.column_gap);
  out += fmt::format("top:{};right:{};bottom:{};left:{};", css_length(s.inset.top), css_length(s.inset.right),
                     css_length(s.inset.bottom), css_length(s.inset.left));
  out += fmt::format("overflow-x:{};overflow-y:{};", css_overflow(s.overflow_x), css_overflow(s.overflow_y));
  return out;
}

// Numbers the boxes in pre-order: a parent takes its index before its children, so a row with two
// leaves gets 0, 1 and 2. to_layout_nodes must number the same way, since the comparison pairs
// browser and solver boxes by this index alone.
void write_node(std::string& html, const CaseNode& n, int& index) {
  html += fmt::format("<div data-i=\"{}\" style=\"{}\">", index++, css(n.style));
  // The content size becomes an inner div of fixed size. It carries no data-i, so it sizes its
  // parent without being numbered or measured.
  if (n.content) {
    html += fmt::format("<div style=\"width:{}px;height:{}px\"></div>", n.content->width, n.content->height);
  }
  for (const CaseNode& c : n.children) write_node(html, c, index);
  html += "</div>";
}

// Gives each case a viewport-sized box of its own, positioned absolutely so that no case moves
// another; they start 1000 px apart, more than the 300 px viewport height the cases use. Node
// numbers restart at 0 in each case, so a box is identified by case and node together.
std::string page(const std::vector<FlexCase>& cases) {
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body style=\"margin:0\">";
  for (std::size_t k = 0; k < cases.size(); ++k) {
    html += fmt::format("<div style=\"position:absolute;left:0;top:{}px;width:{}px;height:{}px\">", k * 1000,
                        cases[k].viewport.width, cases[k].viewport.height);
    html += fmt::format("<div class=\"case\" data-case=\"{}\" style=\"position:absolute;left:0;top:0;right:0;bottom:0\">", k);
    int index = 0;
    write_node(html, cases[k].root, index);
    html += "</div></div>";
  }
  // The script stands after the case markup, so the elements exist when it runs. It subtracts the
  // root's position, which cancels the 1000 px steps between cases, and leaves its results as text
  // in the document, where a DOM dump can pick them up.
  html += R"(<pre id="out"></pre><script>
var out = [];
document.querySelectorAll('.case').forEach(function (c) {
  var root = c.querySelector('[data-i="0"]').getBoundingClientRect();
  c.querySelectorAll('[data-i]').forEach(function (e) {
    var r = e.getBoundingClientRect();
    out.push(['box', c.dataset.case, e.dataset.i, r.x - root.x, r.y - root.y, r.width, r.height].join(' '));
  });
});
document.getElementById('out').textContent = out.join('\n');
</script></body></html>)";
  return html;
}

struct BrowserBox {
  std::size_t case_index;
  std::size_t node;
  Rect rect;
};

// Lays the page out in headless Chromium and reads back the boxes its script wrote.
std::vector<BrowserBox> browser_layout(const std::string& html, std::string& error) {
  QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
  if (chromium.isEmpty()) {
    error = "chromium was not found on PATH; tools/setup installs the Debian package chromium";
    return {};
  }
  // The directory deletes itself with the page and the profile when this function returns, so the
  // browser must have ended by then.
  QTemporaryDir dir;
  // A profile of its own keeps the run apart from a Chromium the user may have open.
  QDir(dir.path()).mkdir(QStringLiteral("profile"));
  QString page_path = dir.filePath(QStringLiteral("cases.html"));
  QFile file(page_path);
  if (!file.open(QIODevice::WriteOnly)) {
    error = "cannot write the case page";
    return {};
  }
  file.write(html.data(), static_cast<qint64>(html.size()));
  // Closing flushes the page to disk before the browser is started on it.
  file.close();
  QStringList args{QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                   QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                   QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                   QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile"))};
  // Chromium refuses to start as root with its sandbox on, as in many containers.
  if (geteuid() == 0) args << QStringLiteral("--no-sandbox");
  args << QStringLiteral("--dump-dom") << QStringLiteral("file://") + page_path;
  QProcess process;
  process.start(chromium, args);
  if (!process.waitForFinished(90'000)) {
    process.kill();
    // After the kill, wait for the process to end before its profile directory is removed.
    process.waitForFinished();
    error = "chromium did not finish within 90 s";
    return {};
  }
  std::string dom = process.readAllStandardOutput().toStdString();
  std::vector<BrowserBox> boxes;
  // The script writes one line per box: "box <case> <node> <x> <y> <width> <height>".
  std::istringstream lines(dom);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t at = line.find("box ");
    // page() writes no newline before its script, so the first box shares a line with all the
    // markup ahead of it and follows the ">" of the pre tag. Later boxes start their lines. A "box
    // " found anywhere else is not a result.
    if (at == std::string::npos || (at > 0 && line[at - 1] != '>')) continue;
    std::istringstream fields(line.substr(at + 4));
    BrowserBox b{};
    // A line counts only if all six numbers parse. The last one may be followed by the closing pre
    // tag, as reading a number stops at the "<".
    if (fields >> b.case_index >> b.node >> b.rect.x >> b.rect.y >> b.rect.width >> b.rect.height) boxes.push_back(b);
  }
  // An empty list is how failure reaches the test, which then prints error.
  if (boxes.empty()) error = "chromium wrote no boxes; its stderr: " + process.readAllStandardError().toStdString();
  return boxes;
}

TEST(FlexBrowserComparison, EveryCaseMatchesChromiumWithinHalfAPixel) {
  std::vector<FlexCase> cases = flex_cases();
  std::string error;
  std::vector<BrowserBox> boxes = browser_layout(page(cases), error);
  ASSERT_FALSE(boxes.empty()) << error;

  // Keyed by case and node, so the order of the browser's lines does not matter.
  std::map<std::pair<std::size_t, std::size_t>, Rect> expected;
  for (const BrowserBox& b : boxes) expected[{b.case_index, b.node}] = b.rect;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::vector<Rect> solved = solve_case(cases[k]);
    for (std::size_t i = 0; i < solved.size(); ++i) {
      auto it = expected.find({k, i});
      // A missing box ends the whole test, while a box that differs is reported and the loop goes
      // on.
      ASSERT_NE(it, expected.end()) << cases[k].name << ": chromium gave no box for node " << i;
      const Rect& want = it->second;
      const Rect& got = solved[i];
      bool close = std::abs(want.x - got.x) <= 0.5f && std::abs(want.y - got.y) <= 0.5f &&
                   std::abs(want.width - got.width) <= 0.5f && std::abs(want.height - got.height) <= 0.5f;
      EXPECT_TRUE(close) << cases[k].name << ", node " << i << ": chromium " << want.x << "," << want.y << " "
                         << want.width << "x" << want.height << ", solver " << got.x << "," << got.y << " "
                         << got.width << "x" << got.height;
    }
  }
}

}  // namespace
}  // namespace tandor::ui::test
