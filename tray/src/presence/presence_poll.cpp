/*
 * Runs one presence long-poll and reduces whatever happens to a single outcome. The worker takes
 * the slot's lock, builds the HTTP runtime if the slot is empty, and passes it to the poll, which
 * gathers status and body through callbacks and sorts them into expired session, error line or
 * snapshot. The lock is held for the whole request, so polls on one slot run one after another. A
 * stopped poll has no outcome, and nothing is sent for it.
 */
#include "tray/src/presence/presence_poll.hpp"

#include <fmt/format.h>

#include "tray/src/http/http_status.hpp"

namespace tandor::tray::presence {
namespace {

// Works byte by byte: 0xE9 splits into 14 and 9 and becomes "%E9". The unsigned type keeps the
// table index between 0 and 15.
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

bool refused_status(long status) { return status >= 400 && status <= 599; }

// What arrived of the answer: its status, and its body unless the status refused it.
struct Answer {
  // Stays 0 until a head arrives, which counts neither as refused nor as 401.
  long status = 0;
  bool refused = false;  // a 4xx or 5xx whose body is not read
  std::string body;
};

// The callbacks keep a reference to `answer`, so it must outlive the returned request.
HttpRequest poll_request(const PresencePollRequest& request, Answer& answer) {
  HttpRequest http{.url = request.url + "?" + presence_query(request.ids, request.since), .bearer_token = request.token};
  // Judged before each frame is kept; the declared length is not consulted.
  http.max_response_bytes = kPresenceReplyLimit;
  http.on_head = [&answer](long status, std::optional<std::uint64_t>, std::string_view) {
    answer.status = status;
    return true;
  };
  http.on_body = [&answer](std::string_view chunk) {
    // Relies on the head callback having stored the status first. The flag later tells a body
    // turned away here from a transfer that broke by itself.
    answer.refused = refused_status(answer.status);
    if (!answer.refused) answer.body.append(chunk);
    return !answer.refused;
  };
  return http;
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
  // The ids are joined before encoding, so the commas between them are escaped as well.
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
  Answer answer;
  const HttpRequest poll = poll_request(request, answer);
  auto done = http.perform(poll, stop);
  if (!done) return std::nullopt;
  // A 404 with a body counts as answered through `refused`, one without a body through the
  // completed transfer. A connection that breaks after the head but before any body is neither,
  // and is reported as a transfer error.
  const bool answered = done->has_value() || answer.refused;
  if (answered && answer.status == 401) return PresenceError(SessionExpired{});
  if (answered && refused_status(answer.status)) {
    return message(fmt::format("HTTP status {}", status_text(answer.status)));
  }
  if (!*done && done->error().kind == HttpFailure::too_large) return message("presence response is too large");
  if (!*done) return message(done->error().error.message());
  auto snapshot = read_presence_reply(answer.body);
  if (!snapshot) return message(snapshot.error().full());
  return PresencePollOutcome(std::move(*snapshot));
}

void presence_http_thread(const PresencePollRequest& request, WorkerContext<PresencePollOutcome> context) {
  if (context.cancelled()) return;
  std::optional<PresencePollOutcome> outcome;
  {
    std::lock_guard lock(request.http_slot->mutex);
    // Waiting for the lock can last as long as another poll's request, so the stop signal is
    // looked at again.
    if (!context.wake || context.wake->fired()) return;
    if (!request.http_slot->http) {
      auto built = StoppableHttp::build(kPresenceThreadName);
      if (built) {
        request.http_slot->http = std::move(*built);
      } else {
        // The slot stays empty, so the next poll tries to build the runtime again.
        outcome = message(built.error().message());
      }
    }
    if (!outcome) outcome = poll_presence(*request.http_slot->http, request, *context.wake);
  }
  if (!outcome || context.cancelled()) return;
  context.results.send(std::move(*outcome));
}

}  // namespace tandor::tray::presence
