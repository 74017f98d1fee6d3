/*
 * Reads the diagnostics settings from the environment and wraps them in a shared context, which is
 * null when no log folder is set.
 */
#include "engine/src/main/media_diagnostics_context.hpp"

#include "common/environment.hpp"

namespace tandor::engine {

std::optional<MediaDiagnosticsSettings> read_media_diagnostics_settings() {
  auto log_dir = env_text("TANDOR_MEDIA_DIAGNOSTICS");
  // The folder variable alone decides whether there is a log; the other four are passed on as
  // read.
  if (!log_dir) return std::nullopt;
  MediaDiagnosticsSettings settings{.log_dir = std::move(*log_dir)};
  settings.build_id = env_text("TANDOR_BUILD_ID");
  settings.run_id = env_text("TANDOR_RUN_ID");
  settings.device_id = env_text("TANDOR_DEVICE_ID");
  settings.test_profile = env_text("TANDOR_TEST_PROFILE");
  return settings;
}

std::shared_ptr<MediaDiagnosticsContext> build_media_diagnostics_context() {
  auto settings = read_media_diagnostics_settings();
  if (!settings) return nullptr;
  return std::make_shared<MediaDiagnosticsContext>(std::move(*settings));
}

}  // namespace tandor::engine
