#pragma once

/// The manifest's line syntax, read in one pass: only the attributes the
/// launch uses are kept, so a manifest costs its reading and no more,
/// whatever number of attributes it holds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace starter {

/// Trims Unicode White_Space off both ends; only whole UTF-8 encodings are
/// matched, so a character is never split.
std::string_view trim_white_space(std::string_view text);

/// One "name: value" line, both trimmed, as views into the manifest text.
struct ManifestAttribute {
  std::string_view name;
  std::string_view value;
  bool in_main_section;  ///< before the manifest's first empty line
};

/// Calls `visit(const ManifestAttribute&)` for each line that holds a colon,
/// in order. Lines end at LF; a CR right before the LF goes with it, any
/// other CR stays in the line. The name is what stands before the first
/// colon, the value all that follows it. No continuation lines, no checks of
/// names. The main section ends at the first empty line.
template <typename Visit>
void for_each_manifest_attribute(std::string_view text, Visit&& visit);

/// Takes the next line off the front of `text`, which must not be empty:
/// the line up to the next LF, without a CR right before that LF.
std::string_view take_manifest_line(std::string_view& text);

/// What the launch takes from the manifest.
struct LaunchAttributes {
  /// The value of the last line named exactly `Corvane-Premium`, in any
  /// section, by the rules of `for_each_manifest_attribute`; a view into
  /// the text.
  std::optional<std::string_view> premium;
  /// The value of the main section's last `SplashScreen-Image`, its name
  /// matched in any ASCII letter case, read as the java command reads a
  /// jar's manifest: lines end at LF, CR LF or CR; a line that starts with
  /// a space continues the one before it, that one space dropped, so a
  /// value wrapped by the jar tool at 72 bytes comes back whole; the main
  /// section ends at the first empty line. Name and value trimmed as above.
  std::optional<std::string> splash_image;
};

/// One pass over the text for both attributes; what it keeps besides them
/// is at most the splash line being read, whatever the number of lines.
LaunchAttributes read_launch_attributes(std::string_view text);

// ---------------------------------------------------------------------------

inline std::string_view take_manifest_line(std::string_view& text) {
  const std::size_t line_feed = text.find('\n');
  std::string_view line = text.substr(0, line_feed);
  if (line_feed == std::string_view::npos) {
    text = {};
  } else {
    text.remove_prefix(line_feed + 1);
    // Only a carriage return that ends the line belongs to the line end.
    if (line.ends_with('\r')) line.remove_suffix(1);
  }
  return line;
}

template <typename Visit>
void for_each_manifest_attribute(std::string_view text, Visit&& visit) {
  bool in_main_section = true;
  while (!text.empty()) {
    const std::string_view line = take_manifest_line(text);
    if (line.empty()) in_main_section = false;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    visit(ManifestAttribute{trim_white_space(line.substr(0, colon)), trim_white_space(line.substr(colon + 1)),
                            in_main_section});
  }
}

}  // namespace starter
