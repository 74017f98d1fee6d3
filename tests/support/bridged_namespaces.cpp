#include "tests/support/bridged_namespaces.hpp"

#include <unistd.h>

#include "tests/support/run_process.hpp"

namespace tandor::testing {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";

}  // namespace

bool BridgedNamespaces::ip(std::vector<std::string> args) {
  args.insert(args.begin(), kIp);
  auto result = run_process(args, {.timeout_seconds = 20});
  if (result.exit_code == 0) return true;
  std::string command;
  for (const auto& arg : args) command += arg + " ";
  failure_ = command + "failed: " + result.err;
  return false;
}

BridgedNamespaces::BridgedNamespaces(int count) {
  // Interface names are at most 15 bytes; the pid keeps parallel test binaries apart.
  tag_ = std::to_string(::getpid() % 100000);
  const std::string& tag = tag_;
  bridge_ = "tbr" + tag;
  if (!ip({"link", "add", bridge_, "type", "bridge"}) || !ip({"link", "set", bridge_, "up"})) return;
  for (int i = 0; i < count; ++i) {
    const std::string name = "tns" + tag + "-" + std::to_string(i);
    const std::string outer = "tve" + tag + "-" + std::to_string(i);
    if (!ip({"netns", "add", name})) return;
    names_.push_back(name);
    if (!ip({"link", "add", outer, "type", "veth", "peer", "name", "eth0", "netns", name}) ||
        !ip({"link", "set", outer, "master", bridge_, "up"}) ||
        !ip({"-n", name, "addr", "add", address(i) + "/24", "dev", "eth0"}) ||
        !ip({"-n", name, "link", "set", "eth0", "up"}) || !ip({"-n", name, "link", "set", "lo", "up"})) {
      return;
    }
  }
  ready_ = true;
}

BridgedNamespaces::~BridgedNamespaces() {
  // A socket still closing inside a namespace (its peer cut off) keeps the namespace, and with it
  // the veth pair, alive after `netns del`; removing our end takes the pair at once, so the
  // next fixture of this process can use the names again.
  for (std::size_t i = 0; i < names_.size(); ++i) (void)ip({"link", "del", "tve" + tag_ + "-" + std::to_string(i)});
  for (const auto& name : names_) (void)ip({"netns", "del", name});
  if (!bridge_.empty()) (void)ip({"link", "del", bridge_});
}

}  // namespace tandor::testing
