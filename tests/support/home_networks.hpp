#pragma once
// Test support: two home networks and the public network between them, made of network
// namespaces. Each home has one machine behind a router that masquerades with nftables, as a
// home router does: the host's at 192.168.10.2 behind 198.51.100.2, the viewer's at
// 192.168.20.2 behind 198.51.100.3. The public side (198.51.100.1) holds the relay and a STUN
// server, and silently drops packets for private addresses, as the internet does. Needs root.

#include <functional>
#include <string>
#include <vector>

namespace tandor::testing {

struct HomeNetworksOptions {
  // The viewer's router gives each new destination a port of its own (a symmetric NAT), so
  // the port its STUN server saw is of no use to anyone else.
  bool symmetric_viewer_router = false;
};

class HomeNetworks {
 public:
  static constexpr const char* kPublicAddress = "198.51.100.1";

  explicit HomeNetworks(HomeNetworksOptions options = {});
  ~HomeNetworks();
  HomeNetworks(const HomeNetworks&) = delete;
  HomeNetworks& operator=(const HomeNetworks&) = delete;

  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }

  // Namespace names, for `ip netns exec`.
  const std::string& public_side() const { return names_.at(0); }
  const std::string& host_home() const { return names_.at(3); }
  const std::string& viewer_home() const { return names_.at(4); }

  // The viewer's router drops, both ways, every UDP packet it would forward (the media path,
  // while the relay's TCP goes on), or every packet at all, until mended.
  enum class Cut { Udp, Everything };
  bool cut_viewer_router(Cut what);
  bool mend_viewer_router();

 private:
  bool run(std::vector<std::string> args);
  bool in(const std::string& space, std::vector<std::string> args);
  bool add_space(const std::string& name);
  bool link(const std::string& a, const std::string& a_end, const std::string& b, const std::string& b_end);
  bool build_public_side();
  bool build_home(int router, int machine, const std::string& wan, const std::string& lan, bool symmetric);
  bool load_rules(const std::string& space, const std::string& rules);

  std::string tag_;
  std::vector<std::string> names_;
  bool ready_ = false;
  std::string failure_;
};

// Runs `make` on this thread inside network namespace `space`, then returns the thread to its
// own: a socket `make` opens stays there, so a server of the test's own can live on one of the
// stage's networks. False when the namespace could not be entered.
bool run_in_namespace(const std::string& space, const std::function<void()>& make);

// The nftables rules of a home router whose outside is wan0 and inside lan0: what leaves is
// masqueraded, only answers come back in. `symmetric` picks a fresh port for every destination.
std::string home_router_rules(bool symmetric);

}  // namespace tandor::testing
