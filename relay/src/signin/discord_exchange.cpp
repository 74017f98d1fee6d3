/*
 * Trades an authorisation code for the user's identity with two requests to Discord, the second
 * authorised by the token from the first. Each reply passes through the same steps: transport,
 * status, body, JSON, and the first one to fail ends the exchange with an error that names the
 * request and keeps its cause. The smaller functions only build or parse text and do no input or
 * output. The access token is not part of the result and goes no further than the second request.
 */
#include "relay/src/signin/discord_exchange.hpp"

#include <openssl/evp.h>

#include <vector>

#include "common/json/reader.hpp"
#include "common/json/record.hpp"
#include "relay/src/signin/discord_http.hpp"

namespace tandor::relay::signin {
namespace {

Error chained(std::string_view outer, const Error& cause) { return Error(std::string(outer)).caused_by(cause); }

std::string base64(std::string_view bytes) {
  // Four characters for every three bytes begun, and one for the terminating zero that
  // EVP_EncodeBlock adds: 10 bytes need 16 + 1. The returned count leaves the zero out, and so
  // does the string.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int written = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(written));
}

// The answer's body, or the error under `malformed`; a 4xx or 5xx answer fails under `rejected`.
Result<std::string> answer_body(Result<DiscordReply> reply, std::string_view failed, std::string_view rejected,
                                std::string_view malformed) {
  if (!reply) return fail(chained(failed, reply.error()));
  // Tested before the body, so a refusal is reported as one even when its body could not be read.
  if (reply->response.status >= 400 && reply->response.status <= 599) {
    return fail(chained(rejected, net::status_error(reply->response)));
  }
  if (!reply->body_read) return fail(chained(malformed, reply->body_read.error()));
  return std::move(reply->response.body);
}

}  // namespace

// Errors come back without the outer message; exchange_discord_code adds it, so that bad JSON and
// an unreadable body end up under the same heading.
Result<std::string> parse_token_response(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error().to_error());
  std::string access_token;
  auto read = json::RecordReader("struct TokenResponse").required("access_token", json::into(access_token)).read(*value);
  if (!read) return fail(read.error().to_error());
  return access_token;
}

Result<DiscordUser> parse_discord_user(std::string_view body) {
  auto value = json::parse(body);
  if (!value) return fail(value.error().to_error());
  DiscordUser user;
  // The two optional fields may be missing, and identity_from_user has a fallback for each;
  // without an id or a username there is no identity, so the read fails.
  auto read = json::RecordReader("struct DiscordUser")
                  .required("id", json::into(user.id))
                  .required("username", json::into(user.username))
                  .optional("global_name", json::into(user.global_name))
                  .optional("avatar", json::into(user.avatar))
                  .read(*value);
  if (!read) return fail(read.error().to_error());
  return user;
}

auth::Identity identity_from_user(DiscordUser user, std::string_view cdn_origin) {
  auth::Identity identity;
  // The display name if there is one, else the account name, which is present in every parsed
  // user.
  identity.name = user.global_name ? std::move(*user.global_name) : std::move(user.username);
  if (user.avatar) {
    // Animated avatars too: the relay and the client only ever show the still PNG.
    identity.avatar_url = std::string(cdn_origin) + "/avatars/" + user.id + "/" + *user.avatar + ".png?size=64";
  }
  // Moved last, because the avatar address above is built from it.
  identity.id = std::move(user.id);
  return identity;
}

// Both values are form-encoded, so a code taken from the callback's query cannot add fields of its
// own to the body.
std::string token_request_body(std::string_view code, std::string_view redirect_uri) {
  return "grant_type=authorization_code&code=" + net::form_urlencode(code) +
         "&redirect_uri=" + net::form_urlencode(redirect_uri);
}

// HTTP Basic form, the two parts joined by a colon and encoded together: "a" and "b" give "Basic
// YTpi".
std::string basic_credentials(std::string_view client_id, std::string_view client_secret) {
  std::string pair(client_id);
  pair += ':';
  pair += client_secret;
  return "Basic " + base64(pair);
}

boost::asio::awaitable<Result<auth::Identity>> exchange_discord_code(server::DiscordOAuthConfig config,
                                                                      DiscordSettings discord, std::string code) {
  net::HttpRequest token_request;
  token_request.method = "POST";
  token_request.url = discord.api_origin + "/api/v10/oauth2/token";
  token_request.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                           {"Authorization", basic_credentials(config.client_id, config.client_secret)}};
  // OAuth requires the same redirect address here as in the authorisation request; both come from
  // the relay's Discord configuration.
  token_request.body = token_request_body(code, config.redirect_uri);
  auto token_reply = co_await discord_request(std::move(token_request), discord.timeouts);
  auto token_body = answer_body(std::move(token_reply), kTokenRequestFailed, kTokenRejected, kTokenMalformed);
  // answer_body has already put its heading on this error, so it goes up unchanged; the parse
  // error below still needs one.
  if (!token_body) co_return fail(token_body.error());
  auto access_token = parse_token_response(*token_body);
  if (!access_token) co_return fail(chained(kTokenMalformed, access_token.error()));

  net::HttpRequest user_request;
  user_request.url = discord.api_origin + "/api/v10/users/@me";
  user_request.headers = {{"Authorization", "Bearer " + *access_token}};
  auto user_reply = co_await discord_request(std::move(user_request), discord.timeouts);
  auto user_body = answer_body(std::move(user_reply), kUserRequestFailed, kUserRejected, kUserMalformed);
  if (!user_body) co_return fail(user_body.error());
  auto user = parse_discord_user(*user_body);
  if (!user) co_return fail(chained(kUserMalformed, user.error()));
  // Takes the user apart by moving its fields, so `user` is not to be read after this.
  co_return identity_from_user(std::move(*user), discord.cdn_origin);
}

}  // namespace tandor::relay::signin
