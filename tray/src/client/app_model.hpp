#pragma once
// Making the one root entity when the main window opens.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/clock.hpp"
#include "tray/src/client/tandor.hpp"
#include "tray/src/session/preferences_file.hpp"
#include "tray/src/supervisor/engine_command.hpp"

namespace tandor::tray {

struct AppModelStart {
  bool tray_available = false;
  // The private temporary folder, where earlier runs left their update hand-off folders; none
  // when it could not be made.
  std::optional<std::filesystem::path> temp_dir;
  // TANDOR_SERVER as set, or none when unset or not valid UTF-8.
  std::optional<std::string> server_variable;
  std::string default_relay;
  // Origin of the release store; empty builds have automatic updates off.
  std::string release_store;
  RuntimeSearch runtime_search;
  // The running client's own program; empty when it cannot be told.
  std::filesystem::path client_program;
  Result<std::optional<Session>> session = std::nullopt;
  LoadedPreferences preferences;
  Language system_language = Language::English;
};

// The values of this run's start: the environment, the folders and the files of the real program.
AppModelStart app_model_start_from_environment(bool tray_available, const Clock& clock);

// Never fails: what cannot be loaded ends in its default value and a notice.
std::shared_ptr<Tandor> build_app_model(const Clock& clock, const AppModelStart& start);

}  // namespace tandor::tray
