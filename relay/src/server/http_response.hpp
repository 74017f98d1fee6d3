#pragma once
// Every relay answer with a text body is built here, so content types stay uniform.

#include <boost/beast/http.hpp>
#include <string>

#include "relay/src/auth/request_auth.hpp"

namespace tandor::relay::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

inline constexpr const char* kHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kTextType = "text/plain; charset=utf-8";

HttpResponse html_response(std::string text);
HttpResponse text_response(std::string text, boost::beast::http::status status = boost::beast::http::status::ok);
HttpResponse empty_response(boost::beast::http::status status);

// A refusal of request authentication, sent as it is.
HttpResponse auth_refusal_response(const auth::AuthRefusal& refusal);

}  // namespace tandor::relay::server
