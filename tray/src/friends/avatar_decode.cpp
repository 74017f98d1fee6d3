/*
 * Turns raw picture bytes into an AvatarPicture in stages, each of which can refuse the input:
 * signature, header size, then the Qt decode. Only then are the pixels packed as RGBA, resampled
 * to kAvatarSide when the size differs, and swapped to BGRA. Just one frame is read, so an
 * animated picture yields a still.
 */
#include "tray/src/friends/avatar_decode.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>

#include "tray/src/friends/avatar_resample.hpp"

namespace tandor::tray {
namespace {

// The Qt reader for the picture's signature; nothing for any other content.
const char* format_of(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
  if (bytes.starts_with("\xff\xd8\xff")) return "jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
  // In a RIFF file bytes 4 to 7 hold a length, so the WEBP mark is looked for at offset 8, after
  // making sure 12 bytes exist.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "webp";
  return nullptr;
}

}  // namespace

std::optional<AvatarPicture> decode_avatar(std::string_view bytes) {
  const char* format = format_of(bytes);
  if (!format) return std::nullopt;
  // No copy is made here, so `bytes` has to stay alive until the reader is done.
  QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer, format);
  // Keeps Qt to the decoder named by format_of instead of probing the content for others.
  reader.setDecideFormatFromContent(false);
  reader.setAutoTransform(false);
  // Judged from the header before anything is decoded: the decoded frame is the big allocation.
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  // Widened before multiplying, so large header values cannot overflow int. 4096×4096×4 is exactly
  // 67,108,864 and passes; one more column is refused.
  const auto needed = static_cast<std::uint64_t>(size.width()) * static_cast<std::uint64_t>(size.height()) * 4;
  if (needed > kAvatarDecodeLimit) return std::nullopt;
  QImage frame;
  if (!reader.read(&frame)) return std::nullopt;
  AvatarPicture picture;  // fully transparent
  if (frame.width() == 0 || frame.height() == 0) return picture;
  frame = frame.convertToFormat(QImage::Format_RGBA8888);
  const int width = frame.width();
  const int height = frame.height();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (int y = 0; y < height; ++y) {
    // Copied row by row, because the image's row stride need not equal width × 4.
    std::memcpy(rgba.data() + static_cast<std::size_t>(y) * width * 4, frame.constScanLine(y),
                static_cast<std::size_t>(width) * 4);
  }
  if (width != kAvatarSide || height != kAvatarSide) {
    rgba = resample_lanczos3(rgba, width, height, kAvatarSide, kAvatarSide);
  }
  for (std::size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  picture.bgra = std::move(rgba);
  return picture;
}

}  // namespace tandor::tray
