#pragma once
// Viewer avatar preparation: downloaded bytes to the `avatar` text of a
// WatchProfile, the base64 of a 24 x 24 RGBA bitmap. Blocking, CPU-bound work: run it on the
// runtime's blocking pool, never on an asynchronous worker. Never reports an error, never logs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/async/semaphore.hpp"

namespace tandor::relay {

// Decode (PNG only, at most 128 x 128 pixels and 1 MiB of decoder memory), convert to 8-bit
// RGBA, make the 24 x 24 bitmap and encode it: 3,072 characters, or nothing when the bytes are
// not a PNG within the limits.
std::optional<std::string> prepare_avatar_text(std::span<const std::uint8_t> body);

// `prepare_viewer_avatar`: the job form. Takes the body and the avatar download slot the caller
// took before downloading, and frees the slot before handing the result back, on every
// path, also when the job fails.
std::optional<std::string> prepare_viewer_avatar(std::string body, async::SemaphorePermit download_slot);

}  // namespace tandor::relay
