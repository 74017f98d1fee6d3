#pragma once
// The page a browser tab shows when Discord sends it back to the relay: one heading and one
// sentence, self-contained, served with headers that allow nothing but its inline style.

#include <string>
#include <string_view>

#include "relay/src/server/http_response.hpp"

namespace tandor::relay::signin {

struct PageText {
  std::string_view title;
  std::string_view sentence;
};

inline constexpr PageText kSignedInPage{"Signed in to Tandor", "You can close this tab and return to the desktop app."};
inline constexpr PageText kFailedPage{"Discord sign-in failed", "Return to Tandor and start sign-in again."};
inline constexpr PageText kNoCodePage{"Discord sign-in failed", "Discord did not return a code."};
inline constexpr PageText kCancelledPage{"Discord sign-in cancelled", "You can close this tab and try again in Tandor."};

inline constexpr std::string_view kResultPageSecurityPolicy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'";

// &, <, >, " and ' as character references.
std::string html_escape(std::string_view text);

// Status 200. Title and sentence are escaped, so no text can add markup to the page.
server::HttpResponse login_result_page(std::string_view title, std::string_view sentence);
inline server::HttpResponse login_result_page(PageText page) { return login_result_page(page.title, page.sentence); }

}  // namespace tandor::relay::signin
