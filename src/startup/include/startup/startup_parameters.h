#pragma once

#include <optional>
#include <string>
#include <vector>

#include "utils/error.h"
#include "package/app_metadata.h"
#include "startup/options.h"

namespace starter {

/// The values handed to the application, in the order of its constructor.
struct StartupParameters {
  std::string base_directory;
  bool no_shortcut = false;
  bool hide_window = false;
  std::string executable_path;
  std::vector<std::string> arguments;
};

/// Computes the data directory and the rest of the record. `arguments` are
/// the process arguments after the program name, already valid UTF-8.
Result<StartupParameters> resolve_startup_parameters(const Options& options, const AppMetadata& metadata,
                                                     std::vector<std::string> arguments);

/// HOME when set (even empty), else the user database's entry; bytes.
std::optional<std::string> home_directory();

}  // namespace starter
