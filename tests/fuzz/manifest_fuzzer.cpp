// The manifest reader over arbitrary text, checking what every caller relies
// on: names and values are views into the text, a name holds no colon,
// neither holds a line feed, and both come trimmed; the launch attributes
// are pieces of the text too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "manifest.h"

using namespace starter;

namespace {

bool is_ascii_space(char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == ' '; }

void check_piece(std::string_view piece, std::string_view text) {
  if (piece.empty()) return;
  if (piece.data() < text.data() || piece.data() + piece.size() > text.data() + text.size()) std::abort();
  if (piece.find('\n') != std::string_view::npos) std::abort();
  if (is_ascii_space(piece.front()) || is_ascii_space(piece.back())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for_each_manifest_attribute(text, [&](const ManifestAttribute& attribute) {
    check_piece(attribute.name, text);
    check_piece(attribute.value, text);
    if (attribute.name.find(':') != std::string_view::npos) std::abort();
  });
  const LaunchAttributes attributes = read_launch_attributes(text);
  if (attributes.premium) check_piece(*attributes.premium, text);
  if (attributes.splash_image) check_piece(*attributes.splash_image, text);
  return 0;
}
