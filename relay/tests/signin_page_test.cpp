// The sign-in result page, and the query handling and origin settings the sign-in routes rely on.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "common/net/http_client.hpp"
#include "relay/src/signin/auth_routes.hpp"
#include "relay/src/signin/discord_settings.hpp"
#include "relay/src/signin/query.hpp"
#include "relay/src/signin/result_page.hpp"

namespace tandor::relay::signin {
namespace {

namespace http = boost::beast::http;

TEST(ResultPage, SignedInPageBytes) {
  // The page is compared byte for byte. \xc2\xb7 is the middle dot in UTF-8, and the space after
  // it ends the hex escape, which would otherwise swallow any hex digits that followed.
  const std::string expected =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tandor \xc2\xb7 Discord sign-in</title>\n"
      "<style>\n"
      " body{background:#070708;color:#e6e0d1;font:15px/1.6 system-ui,sans-serif;\n"
      "      display:grid;place-items:center;height:100vh;margin:0;text-align:center}\n"
      " h1{color:#ff5a1f;font-size:1.35rem;margin:0 0 .75rem}\n"
      " hr{width:28px;height:2px;border:0;background:#ff5a1f;margin:0 auto .75rem}\n"
      " p{color:#99948a;margin:0}\n"
      "</style></head><body><div><h1>Signed in to Tandor</h1><hr><p>You can close this tab and return to the "
      "desktop app.</p></div></body></html>";
  EXPECT_EQ(login_result_page(kSignedInPage).body(), expected);
}

TEST(ResultPage, EveryOutcomeIsLockedDown) {
  // Runs over the success page and the failure pages alike, so none of them can lose a header the
  // others have.
  for (const PageText& page : {kSignedInPage, kFailedPage, kNoCodePage, kCancelledPage}) {
    SCOPED_TRACE(page.title);
    const auto response = login_result_page(page);
    EXPECT_EQ(response.result_int(), 200u);
    // The whole set is compared, so an added header fails as well as a missing one, and the
    // spelling of the names counts. The policy starts from 'none' and allows only inline styles,
    // which the page's own style block needs.
    const std::map<std::string, std::string> headers = {
        {"Content-Type", "text/html; charset=utf-8"},
        {"Content-Security-Policy",
         "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"x-robots-tag", "noindex, nofollow"},
        {"Content-Length", std::to_string(response.body().size())},
    };
    std::map<std::string, std::string> seen;
    for (const auto& field : response) seen.emplace(std::string(field.name_string()), std::string(field.value()));
    EXPECT_EQ(seen, headers);

    const std::string& body = response.body();
    EXPECT_NE(body.find("<title>Tandor \xc2\xb7 Discord sign-in</title>"), std::string::npos);
    EXPECT_NE(body.find("<h1>" + std::string(page.title) + "</h1><hr><p>" + std::string(page.sentence) + "</p>"),
              std::string::npos);
    // Nothing on the page may load or link to anything. The policy would block most of it anyway,
    // but the markup must not rely on that.
    for (const char* banned : {"<script", "<img", "<link", "src=", "href=", "url("}) {
      EXPECT_EQ(body.find(banned), std::string::npos) << banned;
    }
    EXPECT_FALSE(body.ends_with("\n"));
  }
}

TEST(ResultPage, TextCannotAddMarkup) {
  // Both the heading and the sentence are escaped, quotes included, so the text stays text
  // wherever the template puts it.
  const auto body = login_result_page("<script>x</script>", "a & \"b\" 'c'").body();
  EXPECT_NE(body.find("<h1>&lt;script&gt;x&lt;/script&gt;</h1>"), std::string::npos) << body;
  EXPECT_NE(body.find("<p>a &amp; &quot;b&quot; &#39;c&#39;</p>"), std::string::npos) << body;
}

TEST(Query, DecodesFormEncodedFieldsAndRefusesARepeatedOne) {
  // The fields a caller asks for. Others are dropped, and may even be repeated, as other=1&other=2
  // is below.
  static constexpr std::string_view kFields[] = {"code", "state", "error"};
  struct Case {
    std::string target;
    std::map<std::string, std::string, std::less<>> values;
  };
  // A field that is absent has no entry, while "error" and "code=" both give an empty value. Only
  // the first "=" splits, so code=1=2 has the value "1=2". "+" becomes a space before %2B becomes
  // a plus, which makes a+b%2Bc into "a b+c".
  const Case cases[] = {
      {"/auth/callback", {}},
      {"/auth/callback?", {}},
      {"/auth/callback?code=a+b%2Bc&state=s&other=1&other=2", {{"code", "a b+c"}, {"state", "s"}}},
      {"/auth/callback?error&code=", {{"error", ""}, {"code", ""}}},
      {"/auth/callback?&&st%61te=x%zz%4", {{"state", "x%zz%4"}}},  // escaped key; bad escapes stay
      {"/auth/callback?code=%C3%A9%FF", {{"code", "\xc3\xa9\xef\xbf\xbd"}}},  // not UTF-8 becomes U+FFFD
      {"/auth/callback?code=1=2", {{"code", "1=2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto decoded = decode_query(c.target, kFields);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->values, c.values);
  }
  auto repeated = decode_query("/auth/callback?state=1&code=a&code=b", kFields);
  ASSERT_FALSE(repeated);
  // The message names the field, and the callback passes it on in its 400 answer.
  EXPECT_EQ(repeated.error(), "duplicate field `code`");
  // Names are compared after decoding: co%64e is code, so this is a repeat.
  EXPECT_FALSE(decode_query("/auth/callback?co%64e=a&code=b", kFields)) << "the repeat hid behind an escape";
}

TEST(Query, PercentEncodingKeepsOnlyUnreservedCharacters) {
  // Unlike the form encoding of the token request, "~" is left alone and a space becomes %20.
  // Outside ASCII each UTF-8 byte is escaped separately, so \xc3\xa9 gives %C3%A9.
  EXPECT_EQ(net::percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(net::percent_encode("http://h:1/p?q=a b&c+\xc3\xa9"),
            "http%3A%2F%2Fh%3A1%2Fp%3Fq%3Da%20b%26c%2B%C3%A9");
  // The order of the parameters is pinned along with their encoding. The client id "1 2" turns
  // into 1%202.
  EXPECT_EQ(authorization_url("https://d", "1 2", "St4te", "https://r/cb"),
            "https://d/oauth2/authorize?response_type=code&client_id=1%202&scope=identify&state=St4te"
            "&redirect_uri=https%3A%2F%2Fr%2Fcb");
}

// Kept at namespace scope because fake_lookup is a plain function with nowhere else to carry
// state. Each use assigns the whole map, so no setting survives from the one before.
std::map<std::string, std::string> fake_environment;
// Tells a variable that is unset (nullopt) from one that is set to an empty string, so both can be
// tested.
std::optional<std::string> fake_lookup(const char* name) {
  auto found = fake_environment.find(name);
  return found == fake_environment.end() ? std::nullopt : std::optional(found->second);
}

TEST(DiscordSettings, OriginsComeFromTheEnvironmentOrDefaultToDiscord) {
  fake_environment = {};
  auto defaults = discord_settings_from(fake_lookup);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->web_origin, "https://discord.com");
  EXPECT_EQ(defaults->api_origin, "https://discord.com");
  EXPECT_EQ(defaults->cdn_origin, "https://cdn.discordapp.com");
  EXPECT_EQ(defaults->timeouts.connect, std::chrono::seconds(10));
  EXPECT_EQ(defaults->timeouts.request, std::chrono::seconds(30));

  fake_environment = {{"TANDOR_DISCORD_WEB_ORIGIN", "http://127.0.0.1:8080/"},
                      {"TANDOR_DISCORD_API_ORIGIN", "http://[::1]:9"},
                      {"TANDOR_DISCORD_CDN_ORIGIN", ""}};
  auto local = discord_settings_from(fake_lookup);
  ASSERT_TRUE(local);
  // The trailing slash is dropped, since paths starting with "/" are appended to an origin. Plain
  // http is accepted here because both addresses are loopback.
  EXPECT_EQ(local->web_origin, "http://127.0.0.1:8080");
  EXPECT_EQ(local->api_origin, "http://[::1]:9");
  // A variable set to an empty string falls back to the default, just like an unset one.
  EXPECT_EQ(local->cdn_origin, "https://cdn.discordapp.com");

  // Credentials must not go out in clear, or to a place nobody meant.
  for (const char* bad : {"http://example.test", "https://h/path", "https://u:p@h", "ftp://h", "nonsense"}) {
    // The other origins stay at their defaults, so a refusal can only come from this value: plain
    // http to a host that is not loopback, a path, user info, another scheme, and no URL at all.
    fake_environment = {{"TANDOR_DISCORD_API_ORIGIN", bad}};
    EXPECT_FALSE(discord_settings_from(fake_lookup)) << bad;
  }
}

}  // namespace
}  // namespace tandor::relay::signin
