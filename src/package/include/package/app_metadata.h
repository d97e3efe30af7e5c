#pragma once

#include <string>
#include <string_view>

#include "config.h"
#include "utils/error.h"

namespace starter {

/// What the launch learns from its install directory and the package.
struct AppMetadata {
  std::string app_directory;  ///< bytes: the directory of the launcher's executable
  std::string package_path;   ///< app_directory joined with "velmora.jar"
  bool premium = false;
  /// The main section's `SplashScreen-Image`, trimmed: an entry of the
  /// package; empty when the manifest names none.
  std::string splash_image;
};

inline constexpr std::string_view package_file_name = STARTER_PACKAGE_FILE;

/// The parent directory of /proc/self/exe.
Result<std::string> find_app_directory();

/// The directory part of an executable's path, textually; "app directory
/// not found" for the root and the empty path.
Result<std::string> app_directory_of(std::string_view executable_path);

/// Reads the package's manifest for the edition and the splash image. The package is
/// closed again before this returns.
Result<AppMetadata> resolve_app_metadata(std::string app_directory, std::string package_path);

}  // namespace starter
