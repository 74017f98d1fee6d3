#pragma once
// Benchmark support: the median and 95th percentile of one step's wall time over some rounds,
// and the median of figures gathered otherwise.

#include <algorithm>
#include <chrono>
#include <ratio>
#include <vector>

namespace tandor::bench {

struct Spread {
  double median = 0;
  double p95 = 0;
};

// `step(i)` for i from 0; the figures in `Unit` (microseconds unless told).
template <class Unit = std::micro, class Step>
Spread time_rounds(int rounds, Step&& step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step(i);
    times.push_back(std::chrono::duration<double, Unit>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 95 / 100]};
}

// The middle value (the upper one of an even count); zero for none.
template <class T>
T median_of(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? T{} : values[values.size() / 2];
}

}  // namespace tandor::bench
