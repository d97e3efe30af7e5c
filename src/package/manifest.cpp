#include "manifest.h"

#include "config.h"

namespace starter {

namespace {

constexpr std::string_view premium_attribute = STARTER_EDITION_ATTRIBUTE;
constexpr std::string_view splash_attribute = "SplashScreen-Image";

// Unicode White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_ascii_space(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20; }

bool is_multibyte_space(std::string_view encoding) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(encoding[at]); };
  if (encoding.size() == 2) return byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0);  // U+0085, U+00A0
  if (encoding.size() != 3) return false;
  const unsigned char lead = byte(0), second = byte(1), third = byte(2);
  if (lead == 0xE1) return second == 0x9A && third == 0x80;  // U+1680
  if (lead == 0xE3) return second == 0x80 && third == 0x80;  // U+3000
  if (lead != 0xE2) return false;
  if (second == 0x80)
    return third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF;  // U+2000-200A, 2028, 2029, 202F
  return second == 0x81 && third == 0x9F;                                     // U+205F
}

// Length of the White_Space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text.front()))) return 1;
  for (std::size_t length : {2, 3})
    if (text.size() >= length && is_multibyte_space(text.substr(0, length))) return length;
  return 0;
}

// Length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text.back()))) return 1;
  for (std::size_t length : {2, 3})
    if (text.size() >= length && is_multibyte_space(text.substr(text.size() - length))) return length;
  return 0;
}

// ASCII letters only, as strcasecmp in the C locale compares them.
bool equals_ignoring_case(std::string_view text, std::string_view expected) {
  if (text.size() != expected.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(expected[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = leading_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
  return text;
}

LaunchAttributes read_launch_attributes(std::string_view text) {
  // Two slots, overwritten as lines come: the last occurrence wins, and
  // nothing grows with the number of lines.
  LaunchAttributes attributes;
  for_each_manifest_attribute(text, [&](const ManifestAttribute& attribute) {
    if (attribute.name == premium_attribute) attributes.premium = attribute.value;
    if (attribute.in_main_section && equals_ignoring_case(attribute.name, splash_attribute))
      attributes.splash_image = attribute.value;
  });
  return attributes;
}

}  // namespace starter
