// Avatar downloads from a loopback server: size caps with and without a declared length,
// refused addresses, no redirects, and the friend pictures pumped into the friends record.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <mutex>
#include <thread>

#include "tests/support/tcp_test_server.hpp"
#include "tray/src/friends/avatar_fetch.hpp"

namespace tandor::tray {
namespace {

using namespace std::chrono_literals;

std::string png_of(QColor colour) {
  QImage image(64, 64, QImage::Format_RGBA8888);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Answers GET /{name} with the body registered under that name; "/big-nolength" and friends
// are sent without a Content-Length.
class AvatarServer {
 public:
  // The handler captures this and runs for each connection, sharing the maps with the test thread;
  // the mutex is held only while they are read and changed, not while the answer is written.
  AvatarServer()
      : server_([this](int fd) {
          const std::string target = testing::request_target(testing::read_http_head(fd));
          std::string body;
          bool declare = true;
          {
            std::lock_guard lock(mutex_);
            targets_.push_back(target);
            // Indexing gives an empty body for a path that was never registered, so an unknown
            // path is answered with 200 and no bytes rather than 404.
            body = bodies_[target];
            declare = !target.ends_with("-nolength");
          }
          if (target == "/redirect") {
            testing::write_all(fd, "HTTP/1.1 302 Found\r\nLocation: /ok\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
          }
          std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n";
          // Without the length header, the closing connection is what marks the end of the body,
          // so the client has to count bytes as they arrive.
          if (declare) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
          testing::write_all(fd, head + "\r\n" + body);
        }) {}

  void serve(const std::string& target, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[target] = std::move(body);
  }
  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + target;
  }
  // Returns a copy made under the lock, so a test can examine it while more requests come in.
  std::vector<std::string> targets() {
    std::lock_guard lock(mutex_);
    return targets_;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> bodies_;
  std::vector<std::string> targets_;
  // Declared last so that it is built after the mutex and maps and destroyed before them; its
  // handler uses all three.
  testing::TcpTestServer server_;
};

TEST(FetchBytes, CapsTheBodyWithAndWithoutALength) {
  AvatarServer server;
  // The limit is inclusive: a body of exactly kAvatarBodyLimit bytes is accepted and one byte more
  // is refused, whether or not the length was announced.
  const std::string at_limit(kAvatarBodyLimit, 'x');
  server.serve("/limit", at_limit);
  server.serve("/limit-nolength", at_limit);
  server.serve("/over", at_limit + "x");
  server.serve("/over-nolength", at_limit + "x");
  AvatarClientSlot slot;
  // A failed fetch becomes an empty string here, so it shows up as size 0 instead of reading an
  // empty optional.
  EXPECT_EQ(fetch_bytes(slot, server.url("/limit")).value_or("").size(), kAvatarBodyLimit);
  EXPECT_EQ(fetch_bytes(slot, server.url("/limit-nolength")).value_or("").size(), kAvatarBodyLimit);
  EXPECT_FALSE(fetch_bytes(slot, server.url("/over")));
  EXPECT_FALSE(fetch_bytes(slot, server.url("/over-nolength")));
}

TEST(FetchBytes, FollowsNoRedirectAndFetchesOnlySafeAddresses) {
  AvatarServer server;
  server.serve("/ok", png_of(Qt::red));
  AvatarClientSlot slot;
  // The redirect counts as an answer with an empty body, not as a failure. The request list then
  // shows that /ok was never asked for.
  EXPECT_EQ(fetch_bytes(slot, server.url("/redirect")), "");
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/redirect"});

  // A real listener on an address that is not loopback. Its connection count of zero at the end
  // shows the refusal came before any connection, not from a failed one.
  testing::TcpTestServer remote([](int) {}, "10.77.0.2");
  EXPECT_FALSE(fetch_bytes(slot, "http://10.77.0.2:" + std::to_string(remote.port()) + "/a.png"));
  EXPECT_FALSE(fetch_bytes(slot, "ftp://127.0.0.1/a.png"));
  EXPECT_FALSE(fetch_bytes(slot, "file:///etc/passwd"));
  EXPECT_FALSE(fetch_bytes(slot, "not a url"));
  EXPECT_EQ(remote.connections(), 0);
}

// Pumps until the worker is gone, as the event pump does every tick.
void pump_until_idle(FriendAvatarFetch& fetch, FriendsState& state, const Clock& clock) {
  // Bounded at 1000 rounds of 5 ms, about five seconds plus the pumping, so a stuck worker fails
  // the test instead of hanging it.
  for (int i = 0; i < 1000; ++i) {
    pump_friend_avatars(fetch, state, clock);
    if (!fetch.worker) return;
    std::this_thread::sleep_for(5ms);
  }
  FAIL() << "the friend avatar worker did not finish";
}

TEST(FriendAvatars, PicturesArriveAndFailuresWaitForTheirRetry) {
  AvatarServer server;
  server.serve("/ana.png", png_of(QColor(200, 10, 20)));
  server.serve("/bo.png", "<html>404</html>");
  // Never advanced in this test, so a retry that waits for a later time cannot come due between
  // pumps.
  ManualClock clock;
  FriendsState state;
  // One friend for each outcome: a good picture, a body that is not an image, and no address at
  // all.
  state.friends = {{"1", "Ana", server.url("/ana.png")}, {"2", "Bo", server.url("/bo.png")}, {"3", "Cy", std::nullopt}};
  FriendAvatarFetch fetch;
  pump_until_idle(fetch, state, clock);
  pump_friend_avatars(fetch, state, clock);  // nothing is due: no new worker
  EXPECT_FALSE(fetch.worker);
  ASSERT_TRUE(state.friend_avatars.contains("1"));
  EXPECT_EQ(state.friend_avatars.at("1")->bgra[2], 200);
  // Only Ana has a picture: Bo's body does not decode and Cy has nothing to fetch. Bo's failure is
  // remembered in retry instead.
  EXPECT_EQ(state.friend_avatars.size(), 1u);
  ASSERT_TRUE(fetch.retry.contains("2"));

  // A new address is tried as soon as no worker runs; the kept picture stays when Ana's changes.
  server.serve("/bo2.png", png_of(QColor(0, 0, 250)));
  state.friends[1].avatar_url = server.url("/bo2.png");
  // Ana already has a picture, so her new address must not be requested; the counts at the end
  // confirm it with no request for /other.png and a single one for /ana.png.
  state.friends[0].avatar_url = server.url("/other.png");
  pump_until_idle(fetch, state, clock);
  ASSERT_TRUE(state.friend_avatars.contains("2"));
  EXPECT_EQ(state.friend_avatars.at("2")->bgra[0], 250);
  EXPECT_EQ(state.friend_avatars.at("1")->bgra[2], 200);
  const auto fetched = server.targets();
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "/ana.png"), 1);
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "/other.png"), 0);
}

TEST(OwnAvatar, ASignInDiscardsTheRunningFetch) {
  AvatarServer server;
  server.serve("/me.png", png_of(QColor(1, 2, 3)));
  ManualClock clock;
  AvatarSlot slot;
  slot.pending_avatar_url = server.url("/me.png");
  // The call both starts a pending fetch and hands over a finished one, so the first call has a
  // worker to show but no picture yet.
  EXPECT_FALSE(start_avatar_fetch(slot, clock));
  ASSERT_TRUE(slot.worker);
  stop_avatar_fetch(slot, clock);
  // Stopping leaves the worker in the slot. Joining it makes sure it has ended, so the next call
  // meets a finished but stopped fetch and does not depend on timing.
  slot.worker->thread->join();
  slot.pending_avatar_url = server.url("/me.png");
  EXPECT_FALSE(start_avatar_fetch(slot, clock)) << "a stopped fetch gives nothing";
  std::optional<AvatarPicture> picture;
  // Repeated calls let the second fetch start and then collect its picture, again for about five
  // seconds at most.
  for (int i = 0; i < 1000 && !picture; ++i) {
    picture = start_avatar_fetch(slot, clock);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->bgra[0], 3);
}

}  // namespace
}  // namespace tandor::tray
