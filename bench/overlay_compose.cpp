// What one overlay composition costs on the streaming thread at 1080p with the controls shown and
// a watcher roster: a full rebuild (every layer drawn), a cached frame (nothing changed), and a
// pulse step (only the status pill drawn again). Prints the median and 95th percentile of each.
#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "engine/src/overlay/composition/compose_overlay.hpp"

namespace {

using namespace std::chrono_literals;
using tandor::Clock;
using namespace tandor::engine::overlay;

struct Figures {
  double median_us = 0;
  double p95_us = 0;
};

template <class Step>
Figures measure(int rounds, Step&& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step(i);
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

void print(const char* what, const Figures& f, ComposeOutcome expected, ComposeOutcome seen) {
  std::printf("compose_overlay 1080p %-12s median %8.1f us   p95 %8.1f us%s\n", what, f.median_us, f.p95_us,
              expected == seen ? "" : "   (did not take the expected path)");
}

}  // namespace

int main() {
  gst_init(nullptr, nullptr);
  const Clock::MonotonicTime t0 = std::chrono::steady_clock::now();
  OverlayState state(false, 0, true, nullptr, t0);
  state.frame_width = 1920;
  state.frame_height = 1080;
  state.window_width = 1280;
  state.window_height = 720;
  state.controls_held_open = true;
  state.viewer_count = 5;
  state.host_name = "Maya";
  state.incoming_kbps = 8400;
  tandor::signal::message::WatchRoster roster;
  for (const char* name : {"Mira", "Jonas", "Zoe", "Ana"}) roster.others.push_back(tandor::signal::message::WatchProfile{name, nullptr});
  roster.can_share_profile = true;
  set_overlay_roster(state, roster);
  state.roster_pinned = true;
  ComposeOutcome outcome{};
  compose_overlay(state, t0 + 1s, &outcome);  // fonts, icon cache and tweens settle

  const Clock::MonotonicTime settled = t0 + 2s;
  const Figures full = measure(200, [&](int) {
    state.composition_stale = true;
    compose_overlay(state, settled, &outcome);
  });
  print("full", full, ComposeOutcome::Full, outcome);
  const Figures cached = measure(2000, [&](int) { compose_overlay(state, settled, &outcome); });
  print("cached", cached, ComposeOutcome::Reused, outcome);
  // One pulse step is 40 ms; the tweens have long settled, so only the pill changes.
  const Figures pill = measure(400, [&](int i) { compose_overlay(state, settled + (i + 1) * 40ms, &outcome); });
  print("pill only", pill, ComposeOutcome::PillOnly, outcome);
  return 0;
}
