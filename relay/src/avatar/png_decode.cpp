// libpng reports failures by longjmp. The functions that call libpng therefore keep every object
// with a destructor in DecodeState, which lives in the caller's frame; a longjmp only ever skips
// frames of plain data.
#include "relay/src/avatar/png_decode.hpp"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace tandor::relay {
namespace {

constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

struct DecodeState {
  std::span<const std::uint8_t> input;
  std::size_t offset = 0;
  std::size_t budget = 0;
  std::size_t used = 0;  // bytes currently allocated by libpng plus the charged image buffers
  PngDecodeLimits limits;

  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int channels = 0;   // after expansion: 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
  int bit_depth = 0;  // after expansion: 8 or 16
  std::size_t row_bytes = 0;
  std::vector<std::uint8_t> raw{};
  std::vector<png_bytep> rows{};

  bool charge(std::size_t bytes) {
    if (bytes > budget - used) return false;
    used += bytes;
    return true;
  }
};

// The counting allocator: refuses (libpng then fails) once the budget would be passed.
png_voidp counting_malloc(png_structp png, png_alloc_size_t size) {
  auto* state = static_cast<DecodeState*>(png_get_mem_ptr(png));
  if (size > std::numeric_limits<std::size_t>::max() - kBlockHeader || !state->charge(size)) return nullptr;
  void* block = std::malloc(size + kBlockHeader);
  if (block == nullptr) {
    state->used -= size;
    return nullptr;
  }
  std::memcpy(block, &size, sizeof size);
  return static_cast<unsigned char*>(block) + kBlockHeader;
}

void counting_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* state = static_cast<DecodeState*>(png_get_mem_ptr(png));
  void* block = static_cast<unsigned char*>(pointer) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  state->used -= size;
  std::free(block);
}

[[noreturn]] void silent_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void silent_warning(png_structp, png_const_charp) {}

void read_input(png_structp png, png_bytep out, std::size_t count) {
  auto* state = static_cast<DecodeState*>(png_get_io_ptr(png));
  if (count > state->input.size() - state->offset) png_error(png, "truncated");
  std::memcpy(out, state->input.data() + state->offset, count);
  state->offset += count;
}

// Runs libpng from the signature to IEND. False on any failure.
bool run_decoder(png_structp png, png_infop info, DecodeState& state) {
  if (setjmp(png_jmpbuf(png))) return false;

  png_set_user_limits(png, state.limits.max_width, state.limits.max_height);
  png_set_chunk_malloc_max(png, state.budget);
  png_set_read_fn(png, &state, read_input);
  png_read_info(png, info);

  png_uint_32 width = png_get_image_width(png, info);
  png_uint_32 height = png_get_image_height(png, info);
  if (width > state.limits.max_width || height > state.limits.max_height) return false;

  // Palette to RGB, grey below 8 bits to 8 bits, tRNS to an alpha channel; 16 bits stay.
  png_set_expand(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  state.width = width;
  state.height = height;
  state.channels = png_get_channels(png, info);
  state.bit_depth = png_get_bit_depth(png, info);
  state.row_bytes = png_get_rowbytes(png, info);
  if ((state.bit_depth != 8 && state.bit_depth != 16) || state.channels < 1 || state.channels > 4) return false;
  if (state.row_bytes != std::size_t{width} * static_cast<std::size_t>(state.channels * state.bit_depth / 8)) {
    return false;
  }
  // The decoded image in its own colour type; at most 128 x 128 x 8 bytes, so no overflow.
  std::size_t image_bytes = state.row_bytes * height;
  std::size_t row_table_bytes = sizeof(png_bytep) * height;
  if (image_bytes > state.limits.max_memory_bytes) return false;
  if (!state.charge(image_bytes + row_table_bytes)) return false;
  state.raw.resize(image_bytes);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = state.raw.data() + y * state.row_bytes;

  png_read_image(png, state.rows.data());
  png_read_end(png, nullptr);
  return true;
}

std::uint8_t scale_16_to_8(std::uint32_t value) {
  // round(value / 257) = round(value * 255 / 65535); never a tie, since 257 is odd.
  return static_cast<std::uint8_t>((value + 128) / 257);
}

RgbaImage to_rgba8(const DecodeState& state) {
  RgbaImage image;
  image.width = state.width;
  image.height = state.height;
  image.pixels.resize(std::size_t{state.width} * state.height * 4);
  const std::size_t sample_bytes = static_cast<std::size_t>(state.bit_depth / 8);
  const std::size_t pixel_count = std::size_t{state.width} * state.height;
  auto sample = [&](std::size_t pixel, int channel) -> std::uint8_t {
    std::size_t y = pixel / state.width;
    std::size_t x = pixel % state.width;
    const std::uint8_t* at =
        state.raw.data() + y * state.row_bytes + (x * static_cast<std::size_t>(state.channels) + channel) * sample_bytes;
    if (sample_bytes == 1) return at[0];
    return scale_16_to_8((std::uint32_t{at[0]} << 8) | at[1]);  // PNG samples are big-endian
  };
  for (std::size_t p = 0; p < pixel_count; ++p) {
    std::uint8_t* out = image.pixels.data() + p * 4;
    switch (state.channels) {
      case 1:
        out[0] = out[1] = out[2] = sample(p, 0);
        out[3] = 255;
        break;
      case 2:
        out[0] = out[1] = out[2] = sample(p, 0);
        out[3] = sample(p, 1);
        break;
      case 3:
        for (int c = 0; c < 3; ++c) out[c] = sample(p, c);
        out[3] = 255;
        break;
      default:
        for (int c = 0; c < 4; ++c) out[c] = sample(p, c);
        break;
    }
  }
  return image;
}

}  // namespace

std::optional<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes, const PngDecodeLimits& limits) {
  try {
    DecodeState state;
    state.input = bytes;
    state.limits = limits;
    state.budget = limits.max_memory_bytes;
    if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;

    png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &state, silent_error, silent_warning, &state,
                                               counting_malloc, counting_free);
    if (png == nullptr) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
      png_destroy_read_struct(&png, nullptr, nullptr);
      return std::nullopt;
    }
    bool decoded = false;
    try {
      decoded = run_decoder(png, info, state);
    } catch (const std::bad_alloc&) {
      decoded = false;  // the image buffers; libpng's own structures are freed below all the same
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!decoded) return std::nullopt;
    return to_rgba8(state);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace tandor::relay
