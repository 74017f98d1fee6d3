// Requests to Discord while a name lookup hangs: the lookup counts against the connect time-out,
// and a slow one holds up no other request.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/async/task.hpp"
#include "common/async/tests/support.hpp"
#include "relay/src/signin/discord_http.hpp"
#include "tests/support/tcp_test_server.hpp"

namespace tandor::relay::signin {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

// Two local servers give the same reply, and one lookup function tells them apart by port alone,
// so any difference between their requests comes from the name lookup. The test runs both requests
// at once through discord_request.
class DiscordHttp : public async::testing::AsyncTest {
 protected:
  static void answer(int fd) {
    testing::read_http_head(fd);
    testing::write_all(fd, testing::http_response(200, "OK", R"({"id":"1"})"));
  }

  testing::TcpTestServer slow_{answer};
  testing::TcpTestServer fast_{answer};
  // "localhost" answers at once, except for the slow port, whose answer takes five seconds.
  net::LookupFunction lookup_ = [slow = slow_.port()](const std::string&, const std::string& port) {
    // This blocks the calling thread instead of suspending a coroutine, so a lookup run on the
    // only thread that serves requests would hold up the fast one too.
    if (port == std::to_string(slow)) std::this_thread::sleep_for(5s);
    return Result<net::Endpoints>(
        net::Endpoints{ip::tcp::endpoint(ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port)))});
  };

  // The coroutine keeps a reference to the server, which holds because both servers are fixture
  // members and outlive the run.
  boost::asio::awaitable<Result<DiscordReply>> request(const testing::TcpTestServer& server) {
    net::HttpRequest to_discord{.method = "GET",
                                .url = "http://localhost:" + std::to_string(server.port()) + "/api/v10/users/@me",
                                .headers = {{"Authorization", "Bearer token"}},
                                .body = {}};
    co_return co_await discord_request(std::move(to_discord), DiscordTimeouts{.connect = 400ms, .request = 5s},
                                       lookup_);
  }
};

TEST_F(DiscordHttp, ASlowLookupEndsAtTheConnectTimeOutAndHoldsUpNoOtherRequest) {
  const auto started = std::chrono::steady_clock::now();
  // The slow request starts first, so its lookup can already be in the way when the fast one
  // begins.
  auto slow = async::spawn(executor(), request(slow_));
  auto fast = async::spawn(executor(), request(fast_));

  auto fast_reply = run(fast.join());
  // 300 ms is under the 400 ms connect limit, so the fast request cannot have passed by waiting
  // for the slow one to time out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 300ms);
  ASSERT_TRUE(fast_reply.has_value() && fast_reply->has_value());
  EXPECT_EQ((*fast_reply)->response.status, 200u);
  EXPECT_EQ((*fast_reply)->response.body, R"({"id":"1"})");

  auto slow_reply = run(slow.join());
  // 2 s lies well above the 400 ms connect limit and well below the 5 s of both the lookup and the
  // request limit, so only the connect limit can have ended this.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  ASSERT_TRUE(slow_reply.has_value());
  ASSERT_FALSE(slow_reply->has_value());
  EXPECT_EQ(slow_reply->error().full(), "error trying to connect: dns error: operation timed out");
  EXPECT_EQ(slow_.connections(), 0);
}

}  // namespace
}  // namespace tandor::relay::signin
