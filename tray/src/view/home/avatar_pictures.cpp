#include "tray/src/view/home/avatar_pictures.hpp"

#include <map>

#include "tray/src/supervisor/thumbnail_image.hpp"

namespace tandor::tray {
namespace {

// Decoded avatars are blue, green, red, alpha, as thumbnails are: one conversion serves both.
ui::Picture to_picture(const AvatarPicture& avatar) {
  if (avatar.width <= 0 || avatar.height <= 0) return nullptr;
  return window_thumbnail_image(static_cast<std::uint32_t>(avatar.width), static_cast<std::uint32_t>(avatar.height),
                                avatar.bgra)
      .value_or(nullptr);
}

struct Cached {
  std::weak_ptr<const AvatarPicture> source;
  ui::Picture picture;
};

}  // namespace

ui::Picture friend_avatar_picture(const Tandor& model, const std::string& friend_id) {
  const auto& avatars = model.friends_state.friend_avatars;
  auto it = avatars.find(friend_id);
  if (it == avatars.end() || !it->second) return nullptr;
  // UI thread only; an entry is remade when the friend's decoded avatar is replaced.
  thread_local std::map<std::string, Cached> cache;
  Cached& slot = cache[friend_id];
  if (slot.source.lock() != it->second) slot = Cached{it->second, to_picture(*it->second)};
  return slot.picture;
}

ui::Picture own_avatar_picture(const Tandor& model) {
  if (!model.avatar_image) return nullptr;
  thread_local AvatarPicture last;
  thread_local ui::Picture picture;
  if (!picture || !(last == *model.avatar_image)) {
    last = *model.avatar_image;
    picture = to_picture(last);
  }
  return picture;
}

}  // namespace tandor::tray
