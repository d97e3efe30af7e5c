#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "launcher_harness.h"

/// The regular files directly in a directory, name to content.
using Files = std::map<std::string, std::string>;

inline Files files_in(const std::filesystem::path& directory) {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    if (entry.is_regular_file()) files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}
