#include "main/application.h"

Result<void> run_application(const LoadedJvm&, const StartupParameters&) {
  return std::unexpected(StartError::message("application call not built yet"));
}
