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

// The main section's splash attribute by the jar rules, fed one line at a
// time (lines already split at LF, CR LF and CR). Only the splash line being
// read is copied, so that continuation lines can be joined; every other
// line is decided from the text before its colon and then passed over.
class SplashLineReader {
public:
  void line(std::string_view line) {
    if (section_ended_) return;
    if (state_ != State::None && line.starts_with(' ')) {
      continue_with(line.substr(1));
      return;
    }
    finish();
    if (line.empty()) {
      section_ended_ = true;
      return;
    }
    state_ = State::Name;
    text_.clear();
    continue_with(line);
  }

  // The value of the last splash line, once the text has ended.
  std::optional<std::string> take() {
    finish();
    return std::move(splash_image_);
  }

private:
  enum class State {
    None,   // no line open
    Name,   // no colon yet; `text_` holds the name so far, left-trimmed
    Value,  // a splash line; `text_` holds the value so far
    Other,  // another attribute, or a name that can no longer be the splash's
  };

  void continue_with(std::string_view piece) {
    switch (state_) {
      case State::Value:
        text_.append(piece);
        return;
      case State::Name: {
        const std::size_t colon = piece.find(':');
        text_.append(piece.substr(0, colon));
        const std::string_view name = trim_white_space(text_);
        if (colon != std::string_view::npos) {
          if (!equals_ignoring_case(name, splash_attribute)) {
            state_ = State::Other;
            return;
          }
          state_ = State::Value;
          text_.assign(piece.substr(colon + 1));
          return;
        }
        // Text only grows, so a name that no longer starts the attribute's,
        // or that has spaces after a part of it, never becomes it; once it
        // is whole, only spaces may follow, and they need not be kept. So
        // a line without a colon costs no more than the attribute's name.
        const bool spaces_after = name.data() + name.size() != text_.data() + text_.size();
        if (!equals_ignoring_case(name, splash_attribute.substr(0, name.size())) ||
            (spaces_after && name.size() < splash_attribute.size())) {
          state_ = State::Other;
          return;
        }
        text_ = std::string(name);
        return;
      }
      case State::None:
      case State::Other:
        return;
    }
  }

  void finish() {
    if (state_ == State::Value) splash_image_ = std::string(trim_white_space(text_));
    state_ = State::None;
  }

  State state_ = State::None;
  bool section_ended_ = false;
  std::string text_;
  std::optional<std::string> splash_image_;
};

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = leading_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
  return text;
}

LaunchAttributes read_launch_attributes(std::string_view text) {
  // The premium slot is overwritten as lines come: the last occurrence
  // wins, and nothing grows with the number of lines.
  LaunchAttributes attributes;
  SplashLineReader splash;
  while (!text.empty()) {
    std::string_view line = take_manifest_line(text);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && trim_white_space(line.substr(0, colon)) == premium_attribute)
      attributes.premium = trim_white_space(line.substr(colon + 1));
    // The jar rules end lines at a lone CR too; a CR before the LF went
    // with it.
    for (;;) {
      const std::size_t carriage_return = line.find('\r');
      splash.line(line.substr(0, carriage_return));
      if (carriage_return == std::string_view::npos) break;
      line.remove_prefix(carriage_return + 1);
      // A CR that ends the text ends its last line, and starts none.
      if (line.empty() && text.empty()) break;
    }
  }
  attributes.splash_image = splash.take();
  return attributes;
}

}  // namespace starter
