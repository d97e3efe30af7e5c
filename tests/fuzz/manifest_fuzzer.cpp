// The manifest parser over arbitrary text, checking what every caller relies
// on: names and values are views into the text, a name holds no colon,
// neither holds a line feed, and both come trimmed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "package/app_metadata.h"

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
  for (const auto& [name, value] : parse_manifest(text)) {
    check_piece(name, text);
    check_piece(value, text);
    if (name.find(':') != std::string_view::npos) std::abort();
  }
  return 0;
}
