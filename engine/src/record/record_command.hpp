#pragma once
// `tandor record`: the host's capture chain into a Matroska file for a fixed time, without any
// network, then a report of what was written.

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "engine/src/commands/command_records.hpp"
#include "engine/src/gst/gst_ptr.hpp"
#include "engine/src/media/bitrate.hpp"

namespace tandor::engine {

// Capture chain, matroskamux and a filesink for `out`, in the NULL state. The file is opened
// only when the pipeline starts.
Result<GstPtr<GstElement>> build_record_pipeline(const CaptureSettings& settings, const std::string& out);

// Plays `pipeline` for at most `seconds` (less when it ends or fails by itself), then ends the
// stream, drains for up to 5 s and stops it. The first error wins.
Status wait_bus_until_eos(GstElement* pipeline, uint64_t seconds);

// Takes bus messages until `seconds` have passed (checked before each 200 ms wait, as is
// `stop_early`), the stream ends or an error arrives; returns that error.
std::optional<Error> run_bus_until(GstBus* bus, uint64_t seconds, const std::function<bool()>& stop_early);
// Ends the stream (see end_of_stream.hpp) and gives the pipeline at most 5 s to finish it, the
// whole ending taking at most 5.5 s; the bus is not reported.
void end_and_drain(GstElement* pipeline, GstBus* bus);

// "Wrote {path} ({size} MB)", or the error for a missing or empty file.
Status report_written_file(const std::string& path);

// "{message} ({debug})" of an error message from a bus.
Error bus_error(GstMessage* message);

// Why a pipeline refused to start: the first error its elements posted (a file sink's names the
// path and the system's reason), else the bindings' state-change error.
Error start_failure(GstBus* bus);

Status run_record_command(const Record& record);

}  // namespace tandor::engine
