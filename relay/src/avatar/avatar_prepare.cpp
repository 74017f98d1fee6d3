/*
 * Runs the preparation in sequence, from PNG bytes to pixels to the small bitmap to base64, and
 * gives nothing when decoding fails or memory runs out.
 */
#include "relay/src/avatar/avatar_prepare.hpp"

#include <new>
#include <utility>

#include "common/base64.hpp"
#include "relay/src/avatar/png_decode.hpp"
#include "relay/src/avatar/tent_resize.hpp"

namespace tandor::relay {

std::optional<std::string> prepare_avatar_text(std::span<const std::uint8_t> body) {
  try {
    std::optional<RgbaImage> image = decode_png_rgba(body);
    if (!image) return std::nullopt;
    AvatarBitmap bitmap = make_avatar_bitmap(*image);
    return encode_base64(bitmap);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<std::string> prepare_viewer_avatar(std::string body, async::SemaphorePermit download_slot) {
  std::optional<std::string> result = prepare_avatar_text(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  // Reached after running out of memory too, since prepare_avatar_text turns bad_alloc into an
  // empty result. `body` must live until here, as the span only points into it.
  download_slot.release();
  return result;
}

}  // namespace tandor::relay
