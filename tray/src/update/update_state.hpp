#pragma once
// The update part of the app model: its state, the one update worker beside the UI thread, and
// the six-hourly schedule of automatic checks.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.hpp"
#include "tray/src/background/worker_handle.hpp"
#include "tray/src/i18n/ui_strings.hpp"
#include "tray/src/update/update_check.hpp"
#include "tray/src/update/update_download.hpp"

namespace tandor::tray {

inline constexpr auto kUpdateCheckInterval = std::chrono::seconds(21600);

struct UpdateOff {};
struct UpdateChecking {};
struct UpdateIsCurrent {};
struct UpdateOffered {
  UpdateOffer offer;
};
struct UpdateDownloading {
  UpdateOffer offer;
};
struct UpdateFailedState {
  std::string text;  // one of the three English texts, translated only for display
};
using UpdateState =
    std::variant<UpdateOff, UpdateChecking, UpdateIsCurrent, UpdateOffered, UpdateDownloading, UpdateFailedState>;

inline constexpr std::string_view kCheckFailedText = "Could not check for updates";
inline constexpr std::string_view kDownloadFailedText = "Update download failed";
inline constexpr std::string_view kUpdaterFailedText = "Could not start the updater";

struct CheckFinished {
  UpdateCheckResult result;
};
using UpdateEvent = std::variant<CheckFinished, DownloadFinished>;

struct UpdateController {
  std::string store_origin;
  std::optional<WorkerHandle<UpdateEvent>> worker;
  UpdateState state = UpdateOff{};
  Clock::MonotonicTime next_check{};
  std::optional<Clock::MonotonicTime> last_success_at;
};

// Start-up: a check begins at once, unless the build has no release store (then Off).
UpdateController start_update_controller(std::string store_origin, const Clock& clock);

// Starts a check now and re-arms the schedule.
void begin_update_check(UpdateController& controller, const Clock& clock);
// From Available: the download of the offer; from Failed: a new check, schedule untouched;
// otherwise nothing.
void spawn_update_worker(UpdateController& controller);
// Cancels and joins within 40 s (a worker past that ends the client).
void join_update_worker(std::optional<WorkerHandle<UpdateEvent>>& worker);

// What one pump tick brought: whether the state changed, and a verified installer to hand to
// the updater (the shell then calls update_hand_off_failed when that fails).
struct UpdatePumpOutcome {
  bool changed = false;
  std::optional<std::filesystem::path> installer{};
};
UpdatePumpOutcome collect_update_worker(UpdateController& controller, const Clock& clock);
void update_hand_off_failed(UpdateController& controller);

// The pump's automatic check: no worker, due, and the state is UpToDate, Available or Failed.
bool automatic_update_check_due(const UpdateController& controller, const Clock& clock);

// The stored English (or Portuguese) failure text in the current language; others unchanged.
std::string_view localize_update_message(const UiStrings& strings, std::string_view text);

}  // namespace tandor::tray
