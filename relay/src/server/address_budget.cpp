/*
 * Counts uses per client address in windows that open at an address's first call and are replaced
 * once their length has passed. Public calls take the mutex, reduce the address to a key and go
 * through window_of, so an ended window already reads as zero uses. windows_ holds the counts and
 * by_start_ the same keys ordered by start; both must change together, or eviction would miss
 * entries.
 */
#include "relay/src/server/address_budget.hpp"

#include <algorithm>
#include <string_view>

namespace tandor::relay::server {

AddressBudget::AddressBudget(std::size_t per_window, Clock::MonotonicTime::duration window, const Clock& clock,
                             std::size_t max_addresses)
    : per_window_(per_window), window_(window), clock_(clock), max_addresses_(std::max<std::size_t>(max_addresses, 1)) {}

std::size_t AddressBudget::KeyHash::operator()(const Key& key) const noexcept {
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
}

AddressBudget::Key AddressBudget::key_of(const boost::asio::ip::address& address) {
  if (address.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  const auto v6 = address.to_v6();
  // Mapped IPv4 must return before the masking below, which would zero the IPv4 part and give all
  // such clients one shared budget.
  if (v6.is_v4_mapped()) return v6.to_bytes();
  Key key = v6.to_bytes();
  std::fill(key.begin() + 8, key.end(), 0);
  return key;
}

AddressBudget::Window& AddressBudget::window_of(const Key& key, Clock::MonotonicTime now) {
  auto found = windows_.find(key);
  if (found != windows_.end() && now - found->second.start < window_) return found->second;
  if (found != windows_.end()) {
    auto [first, last] = by_start_.equal_range(found->second.start);
    for (auto at = first; at != last; ++at) {
      if (at->second == key) {
        by_start_.erase(at);
        break;
      }
    }
    windows_.erase(found);
  }
  // Runs after the address's own ended window is gone, so a renewal in a full table evicts nobody.
  // An evicted address starts again with a full budget.
  while (windows_.size() >= max_addresses_ && !by_start_.empty()) {
    windows_.erase(by_start_.begin()->second);
    by_start_.erase(by_start_.begin());
  }
  by_start_.emplace(now, key);
  return windows_[key] = Window{.start = now, .used = 0};
}

// Asking also opens a window for an unknown address, which may evict another.
bool AddressBudget::exhausted(const boost::asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  return window_of(key_of(address), clock_.monotonic_now()).used >= per_window_;
}

void AddressBudget::spend(const boost::asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  ++window_of(key_of(address), clock_.monotonic_now()).used;
}

bool AddressBudget::try_spend(const boost::asio::ip::address& address) {
  std::lock_guard lock(mutex_);
  Window& window = window_of(key_of(address), clock_.monotonic_now());
  if (window.used >= per_window_) return false;
  ++window.used;
  return true;
}

}  // namespace tandor::relay::server
