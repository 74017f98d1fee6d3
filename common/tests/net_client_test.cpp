// Outgoing HTTP against servers on loopback: name lookups that are slow or fail, and kept-alive
// connections that a server keeps, closes or drops.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/async/tests/support.hpp"
#include "common/async/task.hpp"
#include "common/net/http_client.hpp"
#include "common/net/name_lookup.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::net {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// How a test server treats the requests on one connection.
enum class Keeps {
  Open,              // answers every request and keeps the connection
  ClosesAfterOne,    // answers the first and then closes, without saying so in the answer
  DropsTheSecond,    // answers the first; closes on reading the second, before any answer
  SaysClose,         // answers with "Connection: close"
};

// Serves HTTP on loopback and ends connections as keeps_ says. Tests read connections() to see
// whether a connection was reused, and methods() to see which requests got as far as an answer.
class CountingServer {
 public:
  explicit CountingServer(Keeps keeps) : keeps_(keeps) {}

  std::uint16_t port() const { return server_.port(); }
  int connections() const { return server_.connections(); }
  // Returns a copy taken under the lock, because the server's threads may still be adding to the
  // list.
  std::vector<std::string> methods() const {
    std::lock_guard lock(mutex_);
    return methods_;
  }
  // The host may be a made-up name such as slow.test, which a test's own lookup function then maps
  // to this server.
  std::string url(std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + "/thing";
  }

 private:
  void serve(int fd) {
    // n counts the requests on this one connection and starts at 0 again on the next, so a request
    // that is dropped as the second here can succeed as the first on a new connection.
    for (int n = 0;; ++n) {
      const std::string head = testing::read_http_head(fd);
      if (head.empty()) return;
      // Leaves before the method is recorded, so a dropped request does not show up in methods().
      if (n == 1 && keeps_ == Keeps::DropsTheSecond) return;
      {
        std::lock_guard lock(mutex_);
        methods_.push_back(head.substr(0, head.find(' ')));
      }
      // The body has to be read off before the next head, or its bytes would be taken for the
      // start of the next request. The 16 skips "Content-Length: " itself, so stoul starts at the
      // digits.
      const auto length_at = head.find("Content-Length: ");
      if (length_at != std::string::npos) testing::read_exactly(fd, std::stoul(head.substr(length_at + 16)));
      std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
      if (keeps_ == Keeps::SaysClose) answer += "Connection: close\r\n";
      testing::write_all(fd, answer + "\r\nok");
      if (keeps_ == Keeps::ClosesAfterOne || keeps_ == Keeps::SaysClose) return;
    }
  }

  const Keeps keeps_;
  mutable std::mutex mutex_;
  std::vector<std::string> methods_;
  testing::TcpTestServer server_{[this](int fd) { serve(fd); }};  // last: its threads use the rest
};

// Names that answer after `delay` with the loopback address.
LookupFunction slow_names(std::chrono::milliseconds delay) {
  // The sleep blocks the thread that runs the lookup and heeds no deadline, so a request can end
  // sooner only by giving up its wait for the answer.
  return [delay](const std::string&, const std::string& port) -> Result<Endpoints> {
    std::this_thread::sleep_for(delay);
    return Endpoints{ip::tcp::endpoint(ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port)))};
  };
}

class NetClientTest : public async::testing::AsyncTest {
 protected:
  // Takes its arguments by value because the coroutine may run after the caller's expression has
  // ended, as it does when handed to spawn; references to temporaries would dangle by then.
  awaitable<Result<HttpResponse>> get(std::string url, HttpOptions options, std::string method = "GET") {
    HttpRequest request{.method = std::move(method), .url = std::move(url), .headers = {}, .body = {}};
    // Five seconds keep a stuck request from hanging the test run; a test that measures time
    // passes its own deadline, which stays as it is.
    if (!options.deadline) options.deadline = std::chrono::steady_clock::now() + 5s;
    co_return co_await fetch(std::move(request), std::move(options));
  }
  Result<HttpResponse> send(std::string url, HttpOptions options, std::string method = "GET") {
    return run(get(std::move(url), std::move(options), std::move(method)));
  }
  static HttpOptions reusing() { return HttpOptions{.reuse_connections = true}; }
};

TEST_F(NetClientTest, OneSlowNameHoldsUpNoOtherLookupAndEndsAtItsDeadline) {
  CountingServer server(Keeps::Open);
  const auto started = std::chrono::steady_clock::now();
  // The slow request is spawned first, and its lookup sleeps for 5 s against a deadline of 700 ms.
  // It must neither delay the fast request nor outlast its own deadline.
  auto slow = async::spawn(executor(), get(server.url("slow.test"),
                                           HttpOptions{.deadline = started + 700ms, .lookup = slow_names(5s)}));
  auto fast = async::spawn(executor(), get(server.url("fast.test"), HttpOptions{.lookup = slow_names(0ms)}));

  auto fast_answer = run(fast.join());
  // The limit of 500 ms lies below the slow request's 700 ms, so a fast request that had to wait
  // for the slow one to time out would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms) << "the fast name waited for the slow one";
  // join wraps the request's own Result in another one, so both layers have to hold a value before
  // the response can be read.
  ASSERT_TRUE(fast_answer.has_value() && fast_answer->has_value());
  EXPECT_EQ((*fast_answer)->body, "ok");

  auto slow_answer = run(slow.join());
  const auto slow_took = std::chrono::steady_clock::now() - started;
  // The lower bound allows 50 ms of slack under the 700 ms deadline and shows that the request did
  // not fail early. The upper bound stays well below the 5 s sleep.
  EXPECT_GE(slow_took, 650ms);
  EXPECT_LT(slow_took, 2s) << "the request waited for its lookup past its deadline";
  ASSERT_TRUE(slow_answer.has_value());
  ASSERT_FALSE(slow_answer->has_value());
  EXPECT_EQ(slow_answer->error().message(), "operation timed out");
}

TEST_F(NetClientTest, TheConnectTimeoutBoundsTheLookupToo) {
  CountingServer server(Keeps::Open);
  const auto started = std::chrono::steady_clock::now();
  auto slow = send(server.url("slow.test"), HttpOptions{.deadline = std::chrono::steady_clock::now() + 5s,
                                                         .connect_timeout = 300ms,
                                                         .lookup = slow_names(3s)});
  ASSERT_FALSE(slow.has_value());
  // The 300 ms connect timeout runs out long before the 5 s deadline, and the message says so: it
  // names the connect step and the lookup, where an expired deadline gives a plain "operation
  // timed out".
  EXPECT_EQ(slow.error().message(), "error trying to connect: dns error: operation timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(NetClientTest, LookupOutcomes) {
  CountingServer server(Keeps::Open);
  auto refused = send(server.url("gone.test"), HttpOptions{.lookup = [](const std::string&, const std::string&) {
                        return Result<Endpoints>(fail("dns error: no such name"));
                      }});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "error trying to connect: dns error: no such name");

  // An address is no name: nothing is looked up.
  auto literal = send(server.url(), HttpOptions{.lookup = [](const std::string&, const std::string&) {
                        ADD_FAILURE() << "looked up an address";
                        return Result<Endpoints>(fail("dns error: looked up"));
                      }});
  EXPECT_TRUE(literal.has_value());

  // Uses the system's own resolver. localhost may resolve to IPv4, IPv6 or both, so the loop asks
  // for loopback addresses and not for one fixed address.
  auto system = run(look_up("localhost", "80", std::chrono::steady_clock::now() + 5s));
  ASSERT_TRUE(system.has_value()) << system.error().full();
  for (const auto& endpoint : *system) {
    EXPECT_TRUE(endpoint.address().is_loopback());
    EXPECT_EQ(endpoint.port(), 80);
  }
}

TEST_F(NetClientTest, KeptConnectionsCarryTheNextRequests) {
  CountingServer kept(Keeps::Open);
  // Each send waits for its answer before the next begins, so one connection can carry all five.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(send(kept.url(), reusing()).has_value());
  EXPECT_EQ(kept.connections(), 1);

  // Three at once need up to three connections, and then they are all kept.
  std::vector<async::JoinHandle<Result<HttpResponse>>> burst;
  for (int i = 0; i < 3; ++i) burst.push_back(async::spawn(executor(), get(kept.url(), reusing())));
  for (auto& request : burst) {
    auto answer = run(request.join());
    ASSERT_TRUE(answer.has_value() && answer->has_value());
  }
  const int after_burst = kept.connections();
  // An upper bound and not an exact count: a request that starts after another has finished may
  // take over its connection.
  EXPECT_LE(after_burst, 3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(kept.url(), reusing()).has_value());
  EXPECT_EQ(kept.connections(), after_burst);

  CountingServer once(Keeps::Open);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(send(once.url(), HttpOptions{}).has_value());
  EXPECT_EQ(once.connections(), 3) << "a request that does not ask for reuse keeps nothing";
}

TEST_F(NetClientTest, AConnectionTheServerEndedIsNotUsedAgain) {
  for (Keeps keeps : {Keeps::ClosesAfterOne, Keeps::SaysClose}) {
    CountingServer server(keeps);
    ASSERT_TRUE(send(server.url(), reusing()).has_value());
    std::this_thread::sleep_for(50ms);  // the close arrives
    // A POST is not sent again after it fails on a kept connection, so its success shows that the
    // client noticed the ended connection before using it.
    auto second = send(server.url(), reusing(), "POST");
    ASSERT_TRUE(second.has_value()) << second.error().full();
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.methods(), (std::vector<std::string>{"GET", "POST"}));
  }
}

TEST_F(NetClientTest, ARequestLostOnAKeptConnectionIsSentOnceMoreOnlyWhenThatIsSafe) {
  CountingServer server(Keeps::DropsTheSecond);
  ASSERT_TRUE(send(server.url(), reusing()).has_value());
  // The server reads this PUT as the second request on the kept connection and drops it. The
  // client repeats it on a new connection, where it is the first and gets its answer, which makes
  // two connections.
  auto again = send(server.url(), reusing(), "PUT");
  ASSERT_TRUE(again.has_value()) << again.error().full();
  EXPECT_EQ(server.connections(), 2);

  // A POST might have been acted on: its failure is the caller's to judge.
  auto post = send(server.url(), reusing(), "POST");
  ASSERT_FALSE(post.has_value());
  EXPECT_TRUE(post.error().message().starts_with("error reading response: ")) << post.error().full();
  EXPECT_EQ(server.connections(), 2);
  // The POST came second on the connection opened for the repeated PUT, so it was dropped
  // unrecorded; no third connection means that it was not repeated.
  EXPECT_EQ(server.methods(), (std::vector<std::string>{"GET", "PUT"}));
}

// The engine and the relay read no proxy variable: a request for this machine, with its secret,
// goes there directly whatever a desktop session exports.
TEST_F(NetClientTest, TheProxyVariablesNeverTakeARequestForThisMachine) {
  testing::ConnectProxy proxy;
  testing::ScopedEnv env;
  proxy.export_everywhere(env);
  CountingServer server(Keeps::Open);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    HttpRequest request{.url = server.url(host), .headers = {{"Authorization", "Bearer secret"}}};
    auto answer = run(fetch(std::move(request), HttpOptions{.deadline = std::chrono::steady_clock::now() + 5s}));
    ASSERT_TRUE(answer.has_value()) << host << ": " << answer.error().full();
    EXPECT_EQ(answer->body, "ok") << host;
  }
  // One connection for each host, since neither request asks for reuse; both reached the server
  // itself and the proxy saw nothing.
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(proxy.heads(), std::vector<std::string>{});
}

// The location is resolved against the address it came from, and a step from https to any of the
// other schemes tried here is refused. "//a.example:80/y" names no scheme, so it keeps https even
// with port 80, while plain http may stay http or move up to https.
TEST(Redirects, NeverLeaveHttps) {
  struct Case {
    const char* from;
    const char* location;
    const char* to;  // empty: refused
  } cases[] = {
      {"https://a.example/x", "/y?z=1", "https://a.example/y?z=1"},
      {"https://a.example/x", "https://b.example/", "https://b.example/"},
      {"http://127.0.0.1:8/x", "https://a.example/", "https://a.example/"},
      {"http://127.0.0.1:8/x", "http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"https://a.example/x", "http://a.example/y", ""},
      {"https://a.example/x", "//a.example:80/y", "https://a.example:80/y"},
      {"https://a.example/x", "ftp://a.example/", ""},
      {"https://a.example/x", "http://[::1]/", ""},
  };
  for (const auto& c : cases) {
    auto next = redirect_target(boost::urls::url_view(c.from), c.location);
    if (std::string_view(c.to).empty()) {
      EXPECT_FALSE(next) << c.location;
    } else {
      ASSERT_TRUE(next) << c.location << ": " << next.error().message();
      EXPECT_EQ(next->buffer(), c.to) << c.location;
    }
  }
}

}  // namespace
}  // namespace tandor::net
