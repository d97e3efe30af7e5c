/*
 * Checks and repairs UTF-8, and handles slash-separated paths purely as text, without asking the
 * file system. The validator and the lossy converter share scan_sequence, which judges one
 * sequence at a time and tells them how far to advance. textual_parent returns a view, not a copy,
 * so the caller's text must outlive the result.
 */
#include "utils/text.h"

namespace starter {

namespace {

// Length of the well-formed sequence starting at `index`, or the length of
// the maximal invalid subpart (at least 1) with `valid` set to false.
struct SequenceScan {
  std::size_t length;
  bool valid;
  bool truncated;
};

SequenceScan scan_sequence(std::string_view bytes, std::size_t index) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  const unsigned char lead = byte(index);
  if (lead < 0x80) return {1, true, false};

  std::size_t needed;
  // Only the first continuation byte can have a narrower range: after E0 a byte below A0 would be
  // overlong, and after F4 one above 8F would pass U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, false, false};
  }

  std::size_t length = 1;
  for (std::size_t i = 0; i < needed; ++i) {
    const std::size_t at = index + 1 + i;
    // The text ended inside a sequence that was correct so far, so further bytes could still
    // complete it.
    if (at >= bytes.size()) return {length, false, true};
    const unsigned char next = byte(at);
    const unsigned char lower = i == 0 ? low : 0x80;
    const unsigned char upper = i == 0 ? high : 0xBF;
    if (next < lower || next > upper) return {length, false, false};
    ++length;
  }
  return {length, true, false};
}

}  // namespace

std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    // ASCII runs dominate real input; skip them eight bytes at a time.
    while (index + 8 <= bytes.size()) {
      unsigned long long word = 0;
      for (int i = 0; i < 8; ++i)
        word |= static_cast<unsigned long long>(static_cast<unsigned char>(bytes[index + i])) << (8 * i);
      // A set top bit means a non-ASCII byte among these eight; the scan below then advances by
      // one sequence before the skip is tried again.
      if (word & 0x8080808080808080ULL) break;
      index += 8;
    }
    if (index >= bytes.size()) break;
    const SequenceScan scan = scan_sequence(bytes, index);
    if (!scan.valid) {
      if (scan.truncated) return Utf8Fault{index, std::nullopt};
      return Utf8Fault{index, scan.length};
    }
    index += scan.length;
  }
  return std::nullopt;
}

std::string to_text_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  std::string text;
  text.reserve(bytes.size() + 8);
  std::size_t index = 0;
  while (index < bytes.size()) {
    const SequenceScan scan = scan_sequence(bytes, index);
    if (scan.valid)
      text.append(bytes.substr(index, scan.length));
    else
      text.append(replacement);
    // The length is at least 1, so the loop ends. E2 82 41 gives one replacement for the first two
    // bytes, then "A"; ED A0 80 gives three, as each byte fails alone.
    index += scan.length;
  }
  return text;
}

std::string join_path(std::string_view left, std::string_view right) {
  std::string joined;
  joined.reserve(left.size() + 1 + right.size());
  joined.append(left);
  // An empty left side adds no slash: "" and "b" give "b", not "/b".
  if (!left.empty() && left.back() != '/') joined.push_back('/');
  joined.append(right);
  return joined;
}

std::optional<std::string_view> textual_parent(std::string_view path) {
  // Trailing separators do not make a component of their own.
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty() || path == "/") return std::nullopt;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view{};
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // In "/a" the slash is at 0 with nothing before it, so the parent is "/"; a plain "a" has
  // already returned an empty view.
  if (parent.empty()) return path.substr(0, 1);  // the root
  return parent;
}

}  // namespace starter
