// /friends answers the relay only sends when something is wrong, from a scripted loopback server.

#include <gtest/gtest.h>


#include "tests/support/tcp_test_server.hpp"
#include "tray/tests/presence/scripted_server.hpp"
#include "tray/src/friends/friends_api.hpp"

namespace tandor::tray {
namespace {

using Scripted = testing::ScriptedServer;

// Turns each kind of outcome into one string so that a table row can state its expectation. The
// bracketed markers stand for the two successes, and a failure gives its error text.
std::string text_of(const FriendsOutcome& outcome) {
  if (std::holds_alternative<ActionDone>(outcome)) return "(done)";
  if (std::holds_alternative<FriendLists>(outcome)) return "(lists)";
  return presence::session_expired_text(std::get<FriendsFailed>(outcome).error);
}

TEST(FriendsApi, MapsEveryAnswer) {
  auto client = PooledHttp::build();
  ASSERT_TRUE(client);
  const FriendAction remove{"42", "r1", FriendActionKind::Remove};
  std::string long_body;
  // Every pass adds leading double spaces, a tab, a line break and a run of 38 letters, so the
  // body tests both the whitespace cleanup and the length limit.
  for (int line = 0; line < 100; ++line) long_body += "  word" + std::to_string(line) + " \t spaced\r\n" + std::string(38, 'x');
  const std::string detail_source = long_body.substr(0, 4096);
  // The last character takes two bytes in UTF-8, which makes 4097 bytes in all. Reading only the
  // first 4096 cuts it in half, and the call then reports invalid UTF-8 instead of a shortened
  // detail.
  std::string cut_utf8 = std::string(4095, 'a') + "é";
  // The post flag decides whether the job carries the remove action or is a plain listing. The
  // same status can read differently for the two: a 404 to a listing means the relay needs an
  // update, while a 404 to a change is a refusal with its reason.
  struct Case {
    std::string answer;
    bool post;
    std::string text;
  };
  // The columns count bytes from 1: the object without outgoing closes at byte 28, and the second
  // friends key ends at byte 23. In the padded answer the spaces alone exceed 1 MiB (1,048,576
  // bytes), so the closing brace is never reached and the parser reports an early end. An unknown
  // field such as x is ignored.
  const std::vector<Case> cases = {
      {"HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", true, "(done)"},
      {testing::http_response(200, "OK", "not read"), true, "(done)"},
      {testing::http_response(401, "Unauthorized", "x"), true, "the relay no longer knows this session"},
      {testing::http_response(401, "Unauthorized", "x"), false, "the relay no longer knows this session"},
      {testing::http_response(404, "Not Found", "nothing here"), false,
       "This relay needs an update to support friend requests."},
      {testing::http_response(404, "Not Found", "  no such\n relationship "), true, "404 Not Found: no such relationship"},
      {testing::http_response(409, "Conflict", ""), true, "409 Conflict: "},
      {testing::http_response(599, "Odd", "x"), true, "599 <unknown status code>: x"},
      // A web server's own page, as a proxy answers while the relay is away: the status alone.
      {testing::http_response(502, "Bad Gateway", "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n</html>",
                              "text/html"),
       false, "502 Bad Gateway"},
      {testing::http_response(503, "Service Unavailable", "<html>" + std::string(8000, 'x') + "</html>",
                              "Text/HTML; charset=utf-8"),
       true, "503 Service Unavailable"},
      {testing::http_response(500, "Internal Server Error", cut_utf8), true, "stream did not contain valid UTF-8"},
      {testing::http_response(200, "OK", R"({"friends":[],"incoming":[]})"), false,
       "missing field `outgoing` at line 1 column 28"},
      {testing::http_response(200, "OK", R"({"friends":[],"friends":[],"incoming":[],"outgoing":[]})"), false,
       "duplicate field `friends` at line 1 column 23"},
      {testing::http_response(200, "OK", "{\"friends\":[],\"incoming\":[],\"outgoing\":[]" + std::string(1'048'600, ' ') + "}"),
       false, "EOF while parsing an object at line 1 column …"},
      {testing::http_response(200, "OK", R"({"friends":[{"id":"5","name":"N","revision":"r","x":1}],"incoming":[],"outgoing":[]})"),
       false, "(lists)"},
  };
  for (const Case& c : cases) {
    // Each case gets its own server with its one answer, while the HTTP client is shared by all of
    // them.
    Scripted server(c.answer);
    FriendsJob job{server.url("/friends"), "tok", c.post ? std::optional(remove) : std::nullopt, nullptr};
    const std::string got = text_of(call_friends_api(job, **client));
    // A text ending in "…" is checked up to it (a position follows).
    if (c.text.ends_with("…")) {
      // The ellipsis is several bytes long in UTF-8, so its length is taken from a string rather
      // than counted as one.
      EXPECT_TRUE(got.starts_with(c.text.substr(0, c.text.size() - std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.text) << c.answer.substr(0, 30);
    }
  }

  Scripted many(testing::http_response(409, "Conflict", long_body));
  const std::string text = text_of(call_friends_api(FriendsJob{many.url("/friends"), "tok", remove, nullptr}, **client));
  ASSERT_TRUE(text.starts_with("409 Conflict: word0 spaced ")) << text;
  // The detail is cut to exactly 240 bytes after the status prefix, however long the body is.
  EXPECT_EQ(text.size(), std::string("409 Conflict: ").size() + 240);
  // Runs of spaces, tabs and line breaks each become one space, so the first line of the body
  // reads "word0 spaced " in the error.
  EXPECT_EQ(text.find("  "), std::string::npos);
}

TEST(FriendsApi, SendsTheChangeAsCompactJsonWithTheToken) {
  auto client = PooledHttp::build();
  ASSERT_TRUE(client);
  Scripted server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  call_friends_api(FriendsJob{server.url("/friends"), "tok", FriendAction{"42", std::nullopt, FriendActionKind::Request}, nullptr},
                   **client);
  // The quote in this revision has to be escaped in the JSON. The request before it has no
  // revision, which must be sent as null rather than left out.
  call_friends_api(FriendsJob{server.url("/friends"), "tok", FriendAction{"42", "a\"b", FriendActionKind::Decline}, nullptr},
                   **client);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].starts_with("POST /friends HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nAuthorization: Bearer tok\r\n"), std::string::npos);
  EXPECT_NE(requests[0].find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_TRUE(requests[0].ends_with(R"({"action":"request","target_id":"42","revision":null})")) << requests[0];
  EXPECT_TRUE(requests[1].ends_with(R"({"action":"decline","target_id":"42","revision":"a\"b"})")) << requests[1];
}

TEST(FriendsApi, TheTokenNeverGoesInTheClearToAnotherHost) {
  auto client = PooledHttp::build();
  ASSERT_TRUE(client);
  // The address is not a loopback one and the URL is plain http, the combination for which the
  // client must refuse to send a token.
  testing::TcpTestServer remote([](int) {}, "10.77.0.2");
  const std::string url = "http://10.77.0.2:" + std::to_string(remote.port()) + "/friends";
  EXPECT_NE(text_of(call_friends_api(FriendsJob{url, "tok", std::nullopt, nullptr}, **client))
                .find("only over TLS or to a loopback host"),
            std::string::npos);
  // No connection at all shows that the refusal comes before connecting, so not even the request
  // line leaves the client.
  EXPECT_EQ(remote.connections(), 0);
}

}  // namespace
}  // namespace tandor::tray
