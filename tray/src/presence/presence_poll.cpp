#include "tray/src/presence/presence_poll.hpp"

#include <fmt/format.h>

#include "tray/src/http/curl_setup.hpp"
#include "tray/src/http/easy_request.hpp"
#include "tray/src/http/http_status.hpp"
#include "tray/src/http/token_rule.hpp"

namespace tandor::tray::presence {
namespace {

void form_encode(std::string& out, std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : value) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

struct Transfer {
  std::string body;
  bool too_large = false;
  bool refused_status = false;  // a 4xx or 5xx whose body is not read
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<std::pair<Transfer*, CURL*>*>(user);
  const std::size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(transfer->second, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 400 && status <= 599) {
    transfer->first->refused_status = true;
    return 0;
  }
  // Judged before each frame is kept; the declared length is not consulted.
  if (transfer->first->body.size() + length > kPresenceReplyLimit) {
    transfer->first->too_large = true;
    return 0;
  }
  transfer->first->body.append(data, length);
  return length;
}

PresencePollOutcome message(std::string text) { return PresenceError(std::move(text)); }

}  // namespace

std::string session_expired_text(const PresenceError& error) {
  if (std::holds_alternative<SessionExpired>(error)) return kSessionExpiredText;
  return std::get<std::string>(error);
}

std::string presence_query(const std::vector<std::string>& ids, const std::optional<std::string>& since) {
  std::string joined;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) joined += ',';
    joined += ids[i];
  }
  std::string query = "ids=";
  form_encode(query, joined);
  query += "&wait=20&watching=true";
  if (since && !since->empty()) {
    query += "&since=";
    form_encode(query, *since);
  }
  return query;
}

std::optional<PresencePollOutcome> poll_presence(StoppableHttp& http, const PresencePollRequest& request,
                                                 const WakeReceiver& stop) {
  if (auto refused = refuse_secret_for(request.url)) return message(*refused);
  if (!fits_in_header(request.token)) return message("builder error: the session token cannot stand in a header");
  EasyRequest handle;
  if (!handle.easy) return message("could not create an HTTP request");
  const std::string url = request.url + "?" + presence_query(request.ids, request.since);
  const std::string authorization = "Authorization: Bearer " + request.token;
  handle.headers = curl_slist_append(nullptr, authorization.c_str());
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  std::pair<Transfer*, CURL*> context{&transfer, handle.easy};
  apply_curl_rules(handle.easy, CurlRules{.carries_secret = true});
  curl_easy_setopt(handle.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle.easy, CURLOPT_HTTPHEADER, handle.headers);
  curl_easy_setopt(handle.easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(handle.easy, CURLOPT_WRITEDATA, &context);

  auto code = http.perform(handle.easy, stop);
  if (!code) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(handle.easy, CURLINFO_RESPONSE_CODE, &status);
  const bool answered = *code == CURLE_OK || transfer.refused_status;
  if (answered && status == 401) return PresenceError(SessionExpired{});
  if (answered && status >= 400 && status <= 599) return message(fmt::format("HTTP status {}", status_text(status)));
  if (transfer.too_large) return message("presence response is too large");
  if (*code != CURLE_OK) return message(describe_curl_error(*code, error_buffer));
  auto snapshot = read_presence_reply(transfer.body);
  if (!snapshot) return message(snapshot.error().full());
  return PresencePollOutcome(std::move(*snapshot));
}

void presence_http_thread(const PresencePollRequest& request, WorkerContext<PresencePollOutcome> context) {
  if (context.cancelled()) return;
  std::optional<PresencePollOutcome> outcome;
  {
    std::lock_guard lock(request.http_slot->mutex);
    if (!context.wake || context.wake->fired()) return;
    if (!request.http_slot->http) {
      auto built = StoppableHttp::build(kPresenceThreadName);
      if (built) {
        request.http_slot->http = std::move(*built);
      } else {
        outcome = message(built.error().message());
      }
    }
    if (!outcome) outcome = poll_presence(*request.http_slot->http, request, *context.wake);
  }
  if (!outcome || context.cancelled()) return;
  context.results.send(std::move(*outcome));
}

}  // namespace tandor::tray::presence
