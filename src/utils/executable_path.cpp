/*
 * Resolves the running binary through procfs, turning an errno failure into a StartError.
 */
#include <cerrno>

#include "utils/executable_path.h"
#include "utils/system.h"

namespace starter {

Result<std::string> read_executable_path() {
  auto path = read_link("/proc/self/exe");
  if (!path) {
    if (path.error() == ENOENT)
      return std::unexpected(StartError::message("no /proc/self/exe available. Is /proc mounted?"));
    return std::unexpected(StartError::os(path.error()));
  }
  // These bytes may be invalid UTF-8; resolve_startup_parameters passes them through
  // to_text_lossy.
  return std::move(*path);
}

}  // namespace starter
