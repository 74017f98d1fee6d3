#pragma once
// The end of a browser sign-in as the event pump sees it: the session file the `login` child
// writes, or the child's end without one.

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

void apply_sign_in_result(Tandor& model);

// Takes `session` as the signed-in account: another account than before ends the share and the
// viewer windows; the account's lists are loaded and presence starts afresh on Home.
void complete_sign_in(Tandor& model, Session session);

}  // namespace tandor::tray
