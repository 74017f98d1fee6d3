#pragma once
// The host's sound: the shared program's own playback streams (or, for the whole display, the
// default output's monitor) from PulseAudio, 48 kHz stereo, Opus in 10 ms frames, RTP with fixed
// caps, and a tee from which every viewer's audio branch is fed.

#include <gst/gst.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "engine/src/gst/gst_ptr.hpp"

namespace tandor::engine::capture {

// The fixed caps of the audio RTP stream.
inline constexpr const char* kAudioRtpCaps =
    "application/x-rtp,media=(string)audio,encoding-name=(string)OPUS,payload=(int)111,clock-rate=(int)48000,"
    "encoding-params=(string)2";

// The name of the source that the shared program's mixed sound is pushed into.
inline constexpr const char* kProgramSoundSource = "program-sound";

// The parse-into-a-bin text of the capture and encode chain: the output's monitor for the whole
// display (`target_pid` 0), else a source fed with the program's mixed sound.
std::string audio_capture_description(uint32_t target_pid);

// The desktop client's process id from TANDOR_UI_PID's text: unsigned 32-bit decimal with an
// optional leading "+"; anything else (empty, signs, blanks, overflow, no variable) is nothing.
std::optional<uint32_t> parse_ui_pid(const char* text);

// TANDOR_UI_PID of this process, parsed as above.
std::optional<uint32_t> ui_pid_from_environment();

// The line the host prints once sound is captured.
std::string audio_capture_line(uint32_t target_pid);

// What the host adds for a whole-display share: the whole output is sent, the client's own
// sounds (if it runs) included. Nothing for a shared program, whose sound alone is sent.
std::optional<std::string> audio_scope_notice(uint32_t target_pid, std::optional<uint32_t> ui_pid);

// Fails when the sound server cannot be reached, so that a host without sound gives up on audio
// before its pipeline starts instead of failing as it does.
Status check_audio_source();

// Adds the chain, its caps filter and the tee to `pipeline` (nothing changes state) and returns
// the tee. `target_pid` is the shared window's process, 0 for the whole display. A shared
// program is followed from here on, for as long as the chain lasts; silence while it plays
// nothing.
Result<GstPtr<GstElement>> build_audio_capture_chain(GstElement* pipeline, uint32_t target_pid);

}  // namespace tandor::engine::capture
