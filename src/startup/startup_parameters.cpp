#include "startup/startup_parameters.h"

Result<StartupParameters> resolve_startup_parameters(const Options&, const AppMetadata&, std::vector<std::string>) {
  return std::unexpected(StartError::message("not built yet"));
}

std::optional<std::string> home_directory() { return std::nullopt; }
