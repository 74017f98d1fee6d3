#include "platform/ui/animation.hpp"

#include <cmath>

namespace tandor::ui {
namespace {

float eased(const Animation& animation, double p) {
  const auto fp = static_cast<float>(p);
  return animation.easing ? animation.easing(fp) : fp;
}

// When a repeating animation at progress `p` first reaches a value `step` away, looked for in
// small slices of its period; a whole period on when it never does.
Clock::MonotonicTime next_change(const Animation& animation, double p, Clock::MonotonicTime now) {
  constexpr int kSlices = 480;
  const float from = eased(animation, p);
  int k = 1;
  for (; k < kSlices; ++k) {
    if (std::fabs(eased(animation, std::fmod(p + static_cast<double>(k) / kSlices, 1.0)) - from) >= animation.step) break;
  }
  return now + std::chrono::duration_cast<Clock::MonotonicTime::duration>(animation.duration * k / kSlices);
}

}  // namespace

AnimationProgress AnimationStore::progress(ElementKey key, const Animation& animation,
                                           Clock::MonotonicTime now, std::uint64_t frame) {
  auto [it, fresh] = entries_.try_emplace(key, Entry{now, frame});
  it->second.seen = frame;
  // A clock that reads earlier than the start counts as the start.
  auto elapsed = now > it->second.started ? now - it->second.started : Clock::MonotonicTime::duration::zero();
  double duration = static_cast<double>(animation.duration.count());
  double p = duration > 0 ? static_cast<double>(elapsed.count()) / duration : 1.0;
  AnimationProgress out;
  if (animation.repeat) {
    p = duration > 0 ? std::fmod(p, 1.0) : 0.0;
    out.running = true;
    if (animation.step > 0 && duration > 0) {
      out.running = false;
      out.next = next_change(animation, p, now);
    }
  } else {
    out.running = p < 1.0;
    p = std::min(p, 1.0);
  }
  float fp = static_cast<float>(p);
  out.t = animation.easing ? animation.easing(fp) : fp;
  return out;
}

void AnimationStore::forget_unseen(std::uint64_t frame) {
  std::erase_if(entries_, [frame](const auto& kv) { return kv.second.seen < frame; });
}

}  // namespace tandor::ui
