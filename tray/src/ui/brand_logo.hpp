#pragma once
// The brand logo: the ring picture shipped with the client, over a dark disc from 32 px, inside
// a breathing aura from 64 px.

#include <cstdint>
#include <span>

#include "platform/ui/element.hpp"

namespace tandor::tray {

// The PNG bytes built into the client.
std::span<const std::uint8_t> brand_logo_png();
// Decoded on first use and kept for the process; empty when it could not be decoded.
const ui::Picture& brand_logo_picture();

// `generation` restarts the aura when the caller changes it.
ui::Element brand_logo(float size, bool emphasized, std::uint64_t generation, bool animate);
// The same with the picture given (or missing), for callers that hold their own.
ui::Element brand_logo_with(const ui::Picture& picture, float size, bool emphasized, std::uint64_t generation,
                            bool animate);

}  // namespace tandor::tray
