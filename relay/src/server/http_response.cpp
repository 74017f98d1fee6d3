/*
 * Builds complete HTTP/1.1 answers (Beast writes that version as 11) for handlers to return; the
 * connection's keep-alive is settled later, when the answer is sent.
 */
#include "relay/src/server/http_response.hpp"

#include <utility>

namespace tandor::relay::server {

namespace http = boost::beast::http;

HttpResponse html_response(std::string text) {
  HttpResponse response(http::status::ok, 11);
  response.set(http::field::content_type, kHtmlType);
  response.body() = std::move(text);
  // Sets Content-Length from the body, so it must come after the body is assigned.
  response.prepare_payload();
  return response;
}

HttpResponse text_response(std::string text, http::status status) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, kTextType);
  response.body() = std::move(text);
  response.prepare_payload();
  return response;
}

HttpResponse empty_response(http::status status) {
  HttpResponse response(status, 11);
  response.prepare_payload();
  return response;
}

HttpResponse auth_refusal_response(const auth::AuthRefusal& refusal) {
  // The refusal's numeric status is cast unchecked, and without a content type the header is left
  // out.
  HttpResponse response(static_cast<http::status>(refusal.status), 11);
  if (refusal.content_type) response.set(http::field::content_type, *refusal.content_type);
  response.body() = refusal.body;
  response.prepare_payload();
  return response;
}

}  // namespace tandor::relay::server
