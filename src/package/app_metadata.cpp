#include "package/app_metadata.h"

Result<std::string> find_app_directory() {
  return std::unexpected(StartError::message("not built yet"));
}

Result<AppMetadata> resolve_app_metadata(std::string, std::string) {
  return std::unexpected(StartError::message("not built yet"));
}

ManifestAttributes parse_manifest(std::string_view) { return {}; }
