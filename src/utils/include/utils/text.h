#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace starter {

/// Where a byte string stops being valid UTF-8.
struct Utf8Fault {
  std::size_t valid_up_to;                  ///< index of the first bad byte
  std::optional<std::size_t> error_length;  ///< bytes of the bad sequence; nothing when input ended inside it
};

/// Nothing when `bytes` is valid UTF-8, else the first fault.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) { return !find_utf8_fault(bytes); }

/// `bytes` as UTF-8 text, each maximal invalid subpart replaced by U+FFFD.
std::string to_text_lossy(std::string_view bytes);

/// Joins two path parts with one "/" unless `left` is empty or ends in "/".
std::string join_path(std::string_view left, std::string_view right);

/// The path without its last component, textually: no link is resolved.
/// Nothing for an empty path and for the root; "" for a lone relative name.
std::optional<std::string_view> textual_parent(std::string_view path);

}  // namespace starter
