// POST and GET /friends through the real `tandor serve` on a loopback port: the body limit holds on
// the wire, whether the client declares the length or sends chunks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/relay_process.hpp"


namespace tandor::relay {
namespace {

// The friends graph in memory, whatever the calling environment holds.
testing::RelayProcess& relay() {
  static testing::RelayProcess instance(testing::RelayProcess::Environment{
      {"TANDOR_TABLE_ACCOUNT", ""}, {"TANDOR_TABLE_KEY", ""}, {"TANDOR_TABLE_NAME", ""}});
  return instance;
}

testing::HttpAnswer exchange(const std::string& request) { return testing::http_exchange(relay().port(), request); }

std::string post(const std::string& body, const std::string& content_type = "application/json") {
  return "POST /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A Change padded with blanks to `size` bytes.
std::string change_of_size(std::size_t size) {
  std::string body = R"({"action":"request","target_id":"9"})";
  body.resize(size, ' ');
  return body;
}

class FriendsServe : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(relay().port(), 0) << "the relay did not start"; }
};

TEST_F(FriendsServe, APostBodyOf4097BytesIsRefusedAnd4096Pass) {
  const std::string too_large = "failed to buffer the request body: length limit exceeded";

  const auto declared = exchange(post(change_of_size(4097)));
  EXPECT_EQ(declared.status, 413) << declared.head;
  EXPECT_EQ(declared.body, too_large);

  const std::string body = change_of_size(4097);
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
  const auto chunked = exchange(
      "POST /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      std::string(size_line) + body + "\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status, 413) << chunked.head;
  EXPECT_EQ(chunked.body, too_large);

  // Exactly at the limit the body is read, and the request goes on to authentication.
  const auto at_limit = exchange(post(change_of_size(4096)));
  EXPECT_EQ(at_limit.status, 401) << at_limit.head;
  EXPECT_EQ(at_limit.body, "");
}

TEST_F(FriendsServe, OtherRefusalsOnTheWire) {
  const auto not_json = exchange(post(change_of_size(40), "text/plain"));
  EXPECT_EQ(not_json.status, 415);
  const auto malformed = exchange(post("{\"action\":"));
  EXPECT_EQ(malformed.status, 400);
  const auto listing = exchange("GET /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(listing.status, 401);
  EXPECT_EQ(listing.body, "");
  const auto stranger =
      exchange("GET /friends HTTP/1.1\r\nHost: x\r\nConnection: close\r\nAuthorization: Bearer nobody\r\n\r\n");
  EXPECT_EQ(stranger.status, 401);
  EXPECT_EQ(stranger.body, "unknown or expired session");
}

}  // namespace
}  // namespace tandor::relay
