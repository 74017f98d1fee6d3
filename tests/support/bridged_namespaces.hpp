#pragma once
// Test support: network namespaces of our own joined by a bridge, so that programs in them talk
// over real interface addresses (10.78.0.1, .2, ...) and never over loopback. Needs root.

#include <string>
#include <vector>

namespace tandor::testing {

class BridgedNamespaces {
 public:
  explicit BridgedNamespaces(int count);
  ~BridgedNamespaces();
  BridgedNamespaces(const BridgedNamespaces&) = delete;
  BridgedNamespaces& operator=(const BridgedNamespaces&) = delete;

  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }
  // The name of namespace `index`, for `ip netns exec`.
  const std::string& name(int index) const { return names_.at(static_cast<std::size_t>(index)); }
  // Its address on the bridge.
  std::string address(int index) const { return "10.78.0." + std::to_string(index + 1); }

 private:
  bool ip(std::vector<std::string> args);

  std::string bridge_;
  std::string tag_;
  std::vector<std::string> names_;
  bool ready_ = false;
  std::string failure_;
};

}  // namespace tandor::testing
