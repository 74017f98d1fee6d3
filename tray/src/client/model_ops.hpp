#pragma once
// Operations on the model that several places share: ending the share and the viewer windows,
// keeping the people a child has met, and saving the preferences.

#include <vector>

#include "tray/src/client/tandor.hpp"

namespace tandor::tray {

// Moves the people `child` reported into `list`, oldest first; the child's queue is left empty.
void collect_session_peers(std::vector<Friend>& list, const EngineChild& child);

// The same for the share child and every viewer window, into the suggestions.
void collect_all_session_peers(Tandor& model);

// Ends the child, then keeps what its readers took before it went, then releases it.
void end_engine_child(Tandor& model, EngineChild& child);

// Leaving the share picker: no refresh is wanted and its worker is asked to stop.
void stop_picker(Tandor& model);

// The picker's worker results, applied; a new listing started when one is wanted.
bool apply_picker(Tandor& model);

// Ends the share (if any) and chooses the screen: Watching while viewer windows are open, else
// Home.
void stop_streaming(Tandor& model);

// Ends every viewer window; without a share the screen returns to Home.
void stop_watch_sessions(Tandor& model);

// Hands a verified installer to a copy of the updater, then ends the share and the viewer
// windows and quits. False when the hand-off failed: the client then keeps running untouched.
bool start_update_install(Tandor& model, const std::filesystem::path& installer, const std::string& sha256);

// Ends the sign-in: session.json goes, the share and viewer windows end, the account's lists
// are saved and emptied, presence starts afresh, and nothing of the account stays on Home (its
// tab, help card, friend menu or notice). A session file that cannot be removed changes nothing
// but a notice. `to_landing` ends on the sign-in landing (every caller but Settings); otherwise
// the screen stays.
void sign_out(Tandor& model, bool to_landing);

// Starts the browser sign-in unless one runs: the friend sync and the presence poll of the
// account signed in so far stop first and the notice goes; a failure to start is an error notice.
void begin_sign_in(Tandor& model);

// What the Home screen keeps of an account, back to how a new account finds it: the Friends
// tab, no friend-code help card and no friend menu (dropped without moving focus).
void reset_home_state(Tandor& model);

// The first person met who is not the account itself, a friend or in a request either way; none
// while signed out.
const Friend* next_friend_suggestion(const Tandor& model);

// The next presence poll asks afresh, at once; a running poll is stopped.
void restart_presence(Tandor& model);

// Stops the friend sync's worker (it is reaped later) and forgets the relay's lists, so the
// next turn fetches them again.
void reset_friend_actions(FriendsState& friends, const Clock& clock);

// The friend list synchronisation's turn of the event pump, with what it asks of the shell.
void apply_friend_sync(Tandor& model);

// The update worker's result, the hand-off of a verified installer, and the automatic check.
// True when the update state changed.
bool apply_update(Tandor& model);

// Writes the model's preferences; a failure is shown as an error notice.
void save_model_preferences(Tandor& model);

}  // namespace tandor::tray
