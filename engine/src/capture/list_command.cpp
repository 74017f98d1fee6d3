/*
 * Lists the capturable windows on standard output, largest first, as a padded table or as JSON.
 * One run goes through connecting, enumerating, sorting and formatting the whole text in memory
 * before a single write, so a failure in the earlier steps prints nothing. The table shortens and
 * cleans titles for display, while the JSON passes them on at full length.
 */
#include "engine/src/capture/list_command.hpp"

#include <algorithm>
#include <cstdint>

#include "common/json/writer.hpp"
#include "common/output.hpp"
#include "common/unicode.hpp"

namespace tandor::engine::capture {
namespace {

constexpr std::size_t kHwndWidth = 12;
constexpr std::size_t kSizeWidth = 11;
constexpr std::size_t kProcessWidth = 24;
constexpr std::size_t kTitleLength = 48;

// Widths count Unicode scalar values; the text is well-formed UTF-8 by now.
std::size_t scalar_count(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
  // characters: "é" is two bytes but adds one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string first_scalars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size(); ++pos) {
    // The count advances only on a lead byte, so the cut never lands inside a character. With
    // count 2, "aéb" stops at the lead byte "b", at offset 3, and gives "aé".
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, pos));
}

void pad_left_aligned(std::string& line, std::string_view value, std::size_t width) {
  line += value;
  // A value wider than its column is kept whole and pushes the rest of the row to the right; the
  // test also keeps the unsigned subtraction from wrapping.
  if (std::size_t n = scalar_count(value); n < width) line.append(width - n, ' ');
}

void pad_right_aligned(std::string& line, std::string_view value, std::size_t width) {
  if (std::size_t n = scalar_count(value); n < width) line.append(width - n, ' ');
  line += value;
}

std::string table_line(std::string_view hwnd, std::string_view size, std::string_view process, std::string_view title) {
  std::string line;
  pad_left_aligned(line, hwnd, kHwndWidth);
  line += ' ';
  // Sizes line up at their right edge: "1920x1080" has 9 characters and gets two spaces in front.
  pad_right_aligned(line, size, kSizeWidth);
  line += "  ";
  pad_left_aligned(line, process, kProcessWidth);
  line += ' ';
  line += title;
  line += '\n';
  return line;
}

}  // namespace

void sort_capture_targets(std::vector<CaptureTarget>& targets) {
  std::stable_sort(targets.begin(), targets.end(), [](const CaptureTarget& a, const CaptureTarget& b) {
    // Widening the first factor makes the product 64-bit, so large dimensions can't overflow an
    // int. The strict comparison is required by the sort and leaves equal areas in their order.
    return std::int64_t{a.width} * a.height > std::int64_t{b.width} * b.height;
  });
}

std::string format_capture_table(const std::vector<CaptureTarget>& targets) {
  // Only the table has this notice; the JSON form gives an empty array, so its reader still gets
  // valid JSON.
  if (targets.empty()) return "No capturable windows found.\n";
  std::string out = table_line("HWND", "SIZE", "PROCESS", "TITLE");
  for (const auto& t : targets) {
    // Titles and file names come from other programs: a line break in one must not split a row.
    std::string process = unicode::replace_control_characters(t.process);
    // Control characters are replaced before the cut, so the limit of 48 counts the characters
    // that are printed.
    std::string title = first_scalars(unicode::replace_control_characters(t.title), kTitleLength);
    out += table_line(std::to_string(t.hwnd), std::to_string(t.width) + "x" + std::to_string(t.height), process, title);
  }
  return out;
}

std::string format_capture_json(const std::vector<CaptureTarget>& targets) {
  std::string out;
  json::Writer writer(out);
  writer.begin_array();
  for (const auto& t : targets) {
    writer.begin_object()
        .key("hwnd").signed_integer(t.hwnd)
        .key("pid").unsigned_integer(t.pid)
        .key("title").string(t.title)
        .key("process").string(t.process)
        .key("width").signed_integer(t.width)
        .key("height").signed_integer(t.height)
        .end_object();
  }
  writer.end_array();
  out += '\n';
  return out;
}

Status run_list_command(bool json) {
  auto connection = x11::Connection::open();
  if (!connection) return fail(std::move(connection.error()));
  auto targets = enumerate_capture_targets(*connection);
  if (!targets) return fail(std::move(targets.error()));
  sort_capture_targets(*targets);
  std::string text = json ? format_capture_json(*targets) : format_capture_table(*targets);
  // A failed write becomes an error status, so a lost listing isn't reported as success.
  if (!output::write_text(output::Stream::Out, text)) return fail("could not write the window list to standard output");
  return {};
}

}  // namespace tandor::engine::capture
