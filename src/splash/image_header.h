#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace starter {

/// The most pixels a splash image may declare: its width times its height,
/// summed over the frames of a GIF. The splash library decodes the whole
/// image on the launching thread before anything is shown, in time and in
/// memory by the pixel, so this bounds what a splash can add to a launch
/// (2560 x 1600 fits; bench/results-2026-12.md has the figures).
inline constexpr std::uint64_t splash_pixel_limit = std::uint64_t{4} * 1024 * 1024;

/// What an image's header declares.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t frames = 1;
  std::uint64_t pixels = 0;  ///< what the decoder holds: every frame's pixels
};

/// Reads the size from a PNG's IHDR, a JPEG's frame header or a GIF's
/// screen and image descriptors, without decoding anything: the three
/// formats the splash library knows, told apart by their first byte as the
/// library does. Fails with the reason when the bytes are none of them or
/// their header is cut off or malformed.
std::expected<ImageHeader, std::string> read_image_header(std::string_view image);

}  // namespace starter
