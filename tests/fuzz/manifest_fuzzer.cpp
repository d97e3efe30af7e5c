// The manifest reader over arbitrary text, checking what every caller relies
// on: names and values are views into the text, a name holds no colon,
// neither holds a line feed, and both come trimmed; the edition is a piece
// of the text too. The splash image, read by the jar rules in the same
// pass, must be what a plain reader of those rules gives: the whole text
// cut into lines, continuation lines joined, then the main section read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

bool equals_ignoring_case(std::string_view text, std::string_view expected) {
  if (text.size() != expected.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(expected[i])) return false;
  }
  return true;
}

std::optional<std::string> splash_image_by_jar_rules(std::string_view text) {
  std::vector<std::string> lines;
  bool ended = false;
  while (!text.empty() && !ended) {
    const std::size_t end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + (text.substr(end).starts_with("\r\n") ? 2 : 1));
    }
    if (!lines.empty() && line.starts_with(' '))
      lines.back() += line.substr(1);
    else if (line.empty())
      ended = true;
    else
      lines.emplace_back(line);
  }
  std::optional<std::string> found;
  for (const std::string& line : lines) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (equals_ignoring_case(trim_white_space(std::string_view(line).substr(0, colon)), "SplashScreen-Image"))
      found = std::string(trim_white_space(std::string_view(line).substr(colon + 1)));
  }
  return found;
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
  if (attributes.splash_image != splash_image_by_jar_rules(text)) std::abort();
  return 0;
}
