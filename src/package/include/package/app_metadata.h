#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "config.h"
#include "utils/error.h"

namespace starter {

/// What the launch learns from its install directory and the package.
struct AppMetadata {
  std::string app_directory;  ///< bytes: the directory of the launcher's executable
  std::string package_path;   ///< app_directory joined with "velmora.jar"
  bool premium = false;
};

inline constexpr std::string_view package_file_name = STARTER_PACKAGE_FILE;

/// The parent directory of /proc/self/exe.
Result<std::string> find_app_directory();

/// The directory part of an executable's path, textually; "app directory
/// not found" for the root and the empty path.
Result<std::string> app_directory_of(std::string_view executable_path);

/// Reads the package's manifest and learns the edition. The package is
/// closed again before this returns.
Result<AppMetadata> resolve_app_metadata(std::string app_directory, std::string package_path);

/// Attribute name to value, both views into the manifest text.
using ManifestAttributes = std::unordered_map<std::string_view, std::string_view>;

/// Splits the manifest into "name: value" lines at LF (a CR before the LF
/// goes with it), trims Unicode White_Space off both; the last of repeated
/// names wins. Cannot fail.
ManifestAttributes parse_manifest(std::string_view text);

}  // namespace starter
