#include "common/output.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

#include "common/fd_io.hpp"
#include "common/line_ring.hpp"
#include "common/unicode.hpp"

namespace tandor::output {
namespace {

// Long enough for a few lines to reach a reader that reads, short enough that a stuck one does
// not hold up the exit.
constexpr auto kExitDrain = std::chrono::milliseconds(1500);

// One lock per stream: a reader that stops draining stdout must not hold up stderr lines. Never
// destroyed: a writer thread left stuck in a write may still hold one when the process exits.
std::mutex& output_mutex(Stream stream) {
  static std::mutex& out = *new std::mutex;
  static std::mutex& err = *new std::mutex;
  return stream == Stream::Out ? out : err;
}

int fd_of(Stream stream) { return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO; }

// Set once and never freed, for the same reason as the locks.
std::atomic<LineRing*> background_out{nullptr};
std::atomic<LineRing*> background_err{nullptr};

std::atomic<LineRing*>& background(Stream stream) { return stream == Stream::Out ? background_out : background_err; }

bool is_printable_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

Result<LineRing*> start_ring(Stream stream) {
  auto ring = LineRing::start(stream == Stream::Out ? "stdout-writer" : "stderr-writer", LineRingLimits{},
                              [stream](std::string_view line) { return write_text(stream, line); });
  if (!ring) return fail(std::move(ring.error()));
  // Never freed, for the same reason as background_out; held here so it stays reachable.
  static std::shared_ptr<LineRing>* kept[2] = {nullptr, nullptr};
  auto*& slot = kept[stream == Stream::Out ? 0 : 1];
  slot = new std::shared_ptr<LineRing>(std::move(*ring));
  return slot->get();
}

void drain_at_exit() { drain_background_lines(kExitDrain); }

}  // namespace

std::string as_one_line(std::string_view text) {
  if (is_printable_ascii(text)) return std::string(text);
  return unicode::replace_control_characters(text);
}

bool write_text(Stream stream, std::string_view text) {
  std::lock_guard lock(output_mutex(stream));
  return write_all_to_fd(fd_of(stream), text);
}

bool write_line(Stream stream, std::string_view line) {
  std::string whole = as_one_line(line);
  if (LineRing* ring = background(stream).load(std::memory_order_acquire)) return ring->push(std::move(whole));
  whole += '\n';
  return write_text(stream, whole);
}

Status write_lines_in_background() {
  static std::mutex starting;
  std::lock_guard lock(starting);
  if (background_out.load() != nullptr) return {};
  auto err = start_ring(Stream::Err);
  if (!err) return fail(std::move(err.error()).context("could not write lines in the background"));
  auto out = start_ring(Stream::Out);
  if (!out) return fail(std::move(out.error()).context("could not write lines in the background"));
  background_err.store(*err, std::memory_order_release);
  background_out.store(*out, std::memory_order_release);
  std::atexit(drain_at_exit);
  return {};
}

bool drain_background_lines(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool drained = true;
  // stderr first: it holds the last words of a failed start.
  for (Stream stream : {Stream::Err, Stream::Out}) {
    LineRing* ring = background(stream).load(std::memory_order_acquire);
    if (ring == nullptr) continue;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    drained = ring->drain(std::max(left, std::chrono::milliseconds(0))) && drained;
  }
  return drained;
}

}  // namespace tandor::output
