/*
 * Names rows of the interface string tables by index and looks one up for a given language. One
 * row number serves whichever table `ui_strings_for` picks, so a message has to sit at the same
 * index in each language. Inserting a row ahead of a named one shifts it, and its constant must
 * then change too.
 */
#pragma once
// The rows of the interface tables the shell shows, in the model's language.

#include <cstddef>
#include <string_view>

#include "tray/src/i18n/ui_strings.hpp"

namespace tandor::tray {

inline constexpr std::size_t kRowCouldNotCheckUpdates = 171;
inline constexpr std::size_t kRowUpdateDownloadFailed = 172;
inline constexpr std::size_t kRowCouldNotStartUpdater = 173;
inline constexpr std::size_t kRowCouldNotLoadSession = 224;
inline constexpr std::size_t kRowCouldNotLoadPreferences = 225;
inline constexpr std::size_t kRowCouldNotLoadBoth = 226;
inline constexpr std::size_t kRowCouldNotSavePreferences = 236;
inline constexpr std::size_t kRowCouldNotSignOut = 237;
inline constexpr std::size_t kRowSessionExpired = 238;
inline constexpr std::size_t kRowMissingRuntime = 239;
inline constexpr std::size_t kRowStreamEnded = 240;
inline constexpr std::size_t kRowCopyAStreamCodeFirst = 241;
inline constexpr std::size_t kRowNoStreamCodeOnClipboard = 242;
inline constexpr std::size_t kRowAlreadyWatching = 243;
inline constexpr std::size_t kRowOwnStreamCode = 244;
inline constexpr std::size_t kRowTryingAnotherConnection = 245;
inline constexpr std::size_t kRowCouldNotConnect = 246;

// The row is used as given, with no range test here; the result is a view, not a copy.
inline std::string_view ui_text(Language language, std::size_t row) { return ui_strings_for(language)[row]; }

}  // namespace tandor::tray
