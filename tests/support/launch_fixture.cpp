/*
 * Lays out the temporary root for a launch and builds the exact environment and comparison text
 * around it, leaving the copying to install_starter.
 */
#include "launch_fixture.h"

#include <cstdio>

namespace fs = std::filesystem;

std::string hex_units(std::u16string_view text) {
  std::string units = "[";
  char unit[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A space precedes each unit but the first; five characters and the terminator fit the eight
    // bytes.
    std::snprintf(unit, sizeof unit, i ? " %04x" : "%04x", static_cast<unsigned>(text[i]));
    units += unit;
  }
  return units + "]";
}

LaunchFixture::LaunchFixture() { fs::create_directories(home()); }

const Installation& LaunchFixture::install(const InstallOptions& options, const fs::path& directory) {
  installation_ = install_starter(root() / directory, options);
  return installation_;
}

std::vector<std::string> LaunchFixture::environment(const std::vector<std::string>& more) const {
  std::vector<std::string> entries = {"HOME=" + home().string()};
  entries.insert(entries.end(), more.begin(), more.end());
  return entries;
}
