#include "tray/src/view/home/avatar_pictures.hpp"

#include <QImage>
#include <map>

namespace tandor::tray {
namespace {

ui::Picture to_picture(const AvatarPicture& avatar) {
  if (avatar.width <= 0 || avatar.height <= 0 ||
      avatar.pixels.size() != static_cast<std::size_t>(avatar.width) * static_cast<std::size_t>(avatar.height) * 4)
    return nullptr;
  QImage image(avatar.pixels.data(), avatar.width, avatar.height, avatar.width * 4, QImage::Format_RGBA8888);
  return std::make_shared<const QImage>(image.copy());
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
