#pragma once

#include <memory>

#include "engine/src/media_diagnostics/writer/writer.hpp"

namespace tandor::engine {

// The settings from TANDOR_MEDIA_DIAGNOSTICS, TANDOR_BUILD_ID, TANDOR_RUN_ID, TANDOR_DEVICE_ID
// and TANDOR_TEST_PROFILE; nothing when the folder variable is absent or not valid Unicode.
std::optional<MediaDiagnosticsSettings> read_media_diagnostics_settings();

// A pending context for those settings, or nothing when this process keeps no log.
std::shared_ptr<MediaDiagnosticsContext> build_media_diagnostics_context();

}  // namespace tandor::engine
