#include "tests/support/home_networks.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/run_process.hpp"

namespace tandor::testing {
namespace {

constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kNft = "/usr/sbin/nft";

}  // namespace

bool run_in_namespace(const std::string& space, const std::function<void()>& make) {
  const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  const int other = ::open(("/run/netns/" + space).c_str(), O_RDONLY | O_CLOEXEC);
  const bool entered = own >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0;
  if (entered) {
    make();
    (void)::setns(own, CLONE_NEWNET);
  }
  if (own >= 0) ::close(own);
  if (other >= 0) ::close(other);
  return entered;
}

std::string home_router_rules(bool symmetric) {
  // Linux keeps a flow's source port when it is free, so a plain masquerade maps one inside
  // address and port to one outside port whatever the destination; "fully-random" does not.
  const std::string masquerade = symmetric ? "masquerade fully-random" : "masquerade";
  return "table ip home {\n"
         "  chain out {\n"
         "    type nat hook postrouting priority srcnat;\n"
         "    oifname \"wan0\" " + masquerade + "\n"
         "  }\n"
         "  chain through {\n"
         "    type filter hook forward priority filter; policy drop;\n"
         "    ct state established,related accept\n"
         "    iifname \"lan0\" oifname \"wan0\" accept\n"
         "  }\n"
         "  chain in {\n"
         "    type filter hook input priority filter; policy accept;\n"
         "    iifname \"wan0\" ct state new drop\n"
         "  }\n"
         "}\n";
}

bool HomeNetworks::run(std::vector<std::string> args) {
  auto result = run_process(args, {.timeout_seconds = 20});
  if (result.exit_code == 0) return true;
  std::string command;
  for (const auto& arg : args) command += arg + " ";
  failure_ = command + "failed: " + result.err;
  return false;
}

bool HomeNetworks::in(const std::string& space, std::vector<std::string> args) {
  args.insert(args.begin(), {kIp, "netns", "exec", space});
  return run(std::move(args));
}

bool HomeNetworks::add_space(const std::string& name) {
  if (!run({kIp, "netns", "add", name})) return false;
  names_.push_back(name);
  return run({kIp, "-n", name, "link", "set", "lo", "up"});
}

// A veth pair from `a_end` in namespace `a` to `b_end` in namespace `b`, both up.
bool HomeNetworks::link(const std::string& a, const std::string& a_end, const std::string& b, const std::string& b_end) {
  return run({kIp, "-n", a, "link", "add", a_end, "type", "veth", "peer", "name", b_end, "netns", b}) &&
         run({kIp, "-n", a, "link", "set", a_end, "up"}) && run({kIp, "-n", b, "link", "set", b_end, "up"});
}

bool HomeNetworks::load_rules(const std::string& space, const std::string& rules) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / ("tandor-home-" + space + ".nft");
  std::ofstream(file) << rules;
  const bool loaded = in(space, {kNft, "-f", file.string()});
  std::filesystem::remove(file);
  return loaded;
}

bool HomeNetworks::build_public_side() {
  const std::string& pub = names_.at(0);
  return run({kIp, "-n", pub, "link", "add", "wan", "type", "bridge"}) &&
         run({kIp, "-n", pub, "addr", "add", std::string(kPublicAddress) + "/24", "dev", "wan"}) &&
         run({kIp, "-n", pub, "link", "set", "wan", "up"}) &&
         // The internet carries nothing for private addresses: a check sent to a home's own
         // address is lost without an answer, as it is out there.
         run({kIp, "-n", pub, "route", "add", "blackhole", "10.0.0.0/8"}) &&
         run({kIp, "-n", pub, "route", "add", "blackhole", "172.16.0.0/12"}) &&
         run({kIp, "-n", pub, "route", "add", "blackhole", "192.168.0.0/16"});
}

// Router `router` between the public bridge (its address `wan`) and machine `machine` on the
// home network `lan` (a /24 prefix such as "192.168.10").
bool HomeNetworks::build_home(int router, int machine, const std::string& wan, const std::string& lan, bool symmetric) {
  const std::string& pub = names_.at(0);
  const std::string& gateway = names_.at(static_cast<std::size_t>(router));
  const std::string& home = names_.at(static_cast<std::size_t>(machine));
  const std::string port = "port" + std::to_string(router);
  return link(gateway, "wan0", pub, port) && run({kIp, "-n", pub, "link", "set", port, "master", "wan"}) &&
         run({kIp, "-n", gateway, "addr", "add", wan + "/24", "dev", "wan0"}) &&
         link(gateway, "lan0", home, "eth0") &&
         run({kIp, "-n", gateway, "addr", "add", lan + ".1/24", "dev", "lan0"}) &&
         run({kIp, "-n", home, "addr", "add", lan + ".2/24", "dev", "eth0"}) &&
         run({kIp, "-n", home, "route", "add", "default", "via", lan + ".1"}) &&
         in(gateway, {"/usr/sbin/sysctl", "-q", "-w", "net.ipv4.ip_forward=1"}) &&
         load_rules(gateway, home_router_rules(symmetric));
}

bool HomeNetworks::cut_viewer_router(Cut what) {
  // A table of its own, ahead of the router's rules, so mending takes it away whole.
  const std::string drop = what == Cut::Udp ? "meta l4proto udp drop" : "drop";
  return load_rules(names_.at(2), "table ip cut {\n"
                                  "  chain through {\n"
                                  "    type filter hook forward priority filter - 10; policy accept;\n"
                                  "    " + drop + "\n"
                                  "  }\n"
                                  "}\n");
}

bool HomeNetworks::mend_viewer_router() { return in(names_.at(2), {kNft, "delete", "table", "ip", "cut"}); }

HomeNetworks::HomeNetworks(HomeNetworksOptions options) {
  // The pid keeps parallel test binaries apart.
  tag_ = "thome" + std::to_string(::getpid() % 100000);
  for (const char* part : {"-pub", "-ra", "-rb", "-host", "-view"}) {
    if (!add_space(tag_ + part)) return;
  }
  ready_ = build_public_side() && build_home(1, 3, "198.51.100.2", "192.168.10", false) &&
           build_home(2, 4, "198.51.100.3", "192.168.20", options.symmetric_viewer_router);
}

HomeNetworks::~HomeNetworks() {
  // Deleting a namespace takes its end of each veth pair, and so the pair, with it.
  for (const auto& name : names_) (void)run({kIp, "netns", "del", name});
}

}  // namespace tandor::testing
