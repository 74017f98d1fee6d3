#pragma once
// How often one client address may do one thing (fail a join, start a sign-in) in a window of
// time. IPv6 addresses count by their /64 network, since one host can hold a whole /64. The table
// is bounded: when it is full, the address whose window started longest ago makes room.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <mutex>
#include <unordered_map>

#include "common/clock.hpp"

namespace tandor::relay::server {

inline constexpr std::size_t kBudgetAddresses = 65'536;

class AddressBudget {
 public:
  AddressBudget(std::size_t per_window, Clock::MonotonicTime::duration window, const Clock& clock = system_clock(),
                std::size_t max_addresses = kBudgetAddresses);

  // True when `address` has used its whole budget in the current window.
  bool exhausted(const boost::asio::ip::address& address);
  // Counts one use.
  void spend(const boost::asio::ip::address& address);
  // Counts one use unless the budget is used up; false then, and nothing is counted.
  bool try_spend(const boost::asio::ip::address& address);

 private:
  struct Window {
    Clock::MonotonicTime start{};
    std::size_t used = 0;
  };
  using Key = boost::asio::ip::address_v6::bytes_type;
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };

  static Key key_of(const boost::asio::ip::address& address);
  // Under the lock: the address's window, started afresh when the old one has ended.
  Window& window_of(const Key& key, Clock::MonotonicTime now);

  const std::size_t per_window_;
  const Clock::MonotonicTime::duration window_;
  const Clock& clock_;
  const std::size_t max_addresses_;
  std::mutex mutex_;
  std::unordered_map<Key, Window, KeyHash> windows_;
  std::multimap<Clock::MonotonicTime, Key> by_start_;  // for making room
};

}  // namespace tandor::relay::server
