#include "image_header.h"

#include <algorithm>
#include <cstddef>

namespace starter {

namespace {

using Fail = std::unexpected<std::string>;

std::uint32_t byte_at(std::string_view data, std::size_t at) { return static_cast<unsigned char>(data[at]); }
std::uint32_t big_endian_16(std::string_view data, std::size_t at) {
  return byte_at(data, at) << 8 | byte_at(data, at + 1);
}
std::uint32_t big_endian_32(std::string_view data, std::size_t at) {
  return big_endian_16(data, at) << 16 | big_endian_16(data, at + 2);
}
std::uint32_t little_endian_16(std::string_view data, std::size_t at) {
  return byte_at(data, at) | byte_at(data, at + 1) << 8;
}

ImageHeader sized(std::uint32_t width, std::uint32_t height) {
  return {width, height, 1, std::uint64_t{width} * height};
}

std::expected<ImageHeader, std::string> png_header(std::string_view image) {
  // Signature, then the IHDR chunk: length 13, type, width, height.
  constexpr std::string_view signature = "\x89PNG\r\n\x1a\n";
  if (image.size() < 24 || !image.starts_with(signature) || image.substr(12, 4) != "IHDR")
    return Fail("not a PNG image with a header");
  const std::uint32_t width = big_endian_32(image, 16), height = big_endian_32(image, 20);
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
    return Fail("a PNG header with an invalid size");
  return sized(width, height);
}

std::expected<ImageHeader, std::string> jpeg_header(std::string_view image) {
  if (image.size() < 4 || byte_at(image, 1) != 0xD8) return Fail("not a JPEG image");
  std::size_t at = 2;
  while (at + 4 <= image.size()) {
    if (byte_at(image, at) != 0xFF) return Fail("a malformed JPEG image");
    const std::uint32_t marker = byte_at(image, at + 1);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;  // end of image, start of scan: no frame header came
    const std::uint32_t length = big_endian_16(image, at + 2);
    if (length < 2) return Fail("a malformed JPEG image");
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      if (length < 7 || at + 9 > image.size()) break;
      const std::uint32_t height = big_endian_16(image, at + 5), width = big_endian_16(image, at + 7);
      if (width == 0 || height == 0) return Fail("a JPEG header with an invalid size");
      return sized(width, height);
    }
    at += 2 + length;
  }
  return Fail("a JPEG image without a frame header");
}

// Skips a GIF's data sub-blocks from `at`; the position after the
// terminating empty block, or the end of the data when it is cut off.
std::size_t skip_sub_blocks(std::string_view image, std::size_t at) {
  while (at < image.size()) {
    const std::size_t length = byte_at(image, at);
    ++at;
    if (length == 0) return at;
    at += length;
  }
  return image.size() + 1;
}

std::expected<ImageHeader, std::string> gif_header(std::string_view image) {
  if (image.size() < 13 || !(image.starts_with("GIF87a") || image.starts_with("GIF89a")))
    return Fail("not a GIF image");
  ImageHeader header{little_endian_16(image, 6), little_endian_16(image, 8), 0, 0};
  if (header.width == 0 || header.height == 0) return Fail("a GIF header with an invalid size");
  const std::uint64_t screen = std::uint64_t{header.width} * header.height;
  std::size_t at = 13;
  if (byte_at(image, 10) & 0x80) at += 3u << ((byte_at(image, 10) & 7) + 1);
  // Every frame is held at the screen's size, and a frame's own rectangle
  // is decoded whole first, so each counts with the larger of the two.
  while (at < image.size()) {
    const std::uint32_t block = byte_at(image, at);
    if (block == 0x3B) break;  // trailer
    if (block == 0x21) {       // extension: label, then sub-blocks
      at = skip_sub_blocks(image, at + 2);
    } else if (block == 0x2C) {  // image descriptor
      if (at + 10 > image.size()) break;
      const std::uint64_t frame = std::uint64_t{little_endian_16(image, at + 5)} * little_endian_16(image, at + 7);
      const std::uint32_t flags = byte_at(image, at + 9);
      at += 10;
      if (flags & 0x80) at += 3u << ((flags & 7) + 1);
      at = skip_sub_blocks(image, at + 1);  // after the LZW code size
      ++header.frames;
      header.pixels += std::max(screen, frame);
      // Stop counting once past the limit: a flood of tiny frames
      // cannot make this walk cost more than the bytes it has.
      if (header.pixels > splash_pixel_limit) break;
    } else {
      break;
    }
  }
  if (header.frames == 0) return Fail("a GIF image without a frame");
  return header;
}

}  // namespace

std::expected<ImageHeader, std::string> read_image_header(std::string_view image) {
  if (image.empty()) return Fail("an empty image");
  switch (byte_at(image, 0)) {
    case 0x89:
      return png_header(image);
    case 0xFF:
      return jpeg_header(image);
    case 0x47:
      return gif_header(image);
    default:
      return Fail("not a PNG, JPEG or GIF image");
  }
}

}  // namespace starter
