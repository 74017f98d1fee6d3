/*
 * Builds the complete HTML page for the end of a sign-in and the response that carries it. The
 * markup is fixed; title and sentence are the only variable parts, and both pass through
 * html_escape.
 */
#include "relay/src/signin/result_page.hpp"

namespace tandor::relay::signin {

// Reads each input character once, so the "&" of an inserted reference is not escaped again:
// "<a&b>" becomes "&lt;a&amp;b&gt;".
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

server::HttpResponse login_result_page(std::string_view title, std::string_view sentence) {
  std::string page =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>Tandor \u00b7 Discord sign-in</title>\n"
      "<style>\n"
      " body{background:#070708;color:#e6e0d1;font:15px/1.6 system-ui,sans-serif;\n"
      "      display:grid;place-items:center;height:100vh;margin:0;text-align:center}\n"
      " h1{color:#ff5a1f;font-size:1.35rem;margin:0 0 .75rem}\n"
      " hr{width:28px;height:2px;border:0;background:#ff5a1f;margin:0 auto .75rem}\n"
      " p{color:#99948a;margin:0}\n"
      "</style></head><body><div><h1>";
  page += html_escape(title);
  page += "</h1><hr><p>";
  page += html_escape(sentence);
  page += "</p></div></body></html>";

  server::HttpResponse response = server::html_response(std::move(page));
  // The policy permits the inline style above and no scripts or outside resources, so a page that
  // gains either needs a changed policy. no-referrer keeps the tab's address, query included, from
  // being passed on as a referrer.
  response.set("Content-Security-Policy", kResultPageSecurityPolicy);
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Cache-Control", "no-store");
  response.set("Referrer-Policy", "no-referrer");
  response.set("x-robots-tag", "noindex, nofollow");
  return response;
}

}  // namespace tandor::relay::signin
