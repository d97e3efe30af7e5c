#pragma once

#include <string>

#include "utils/error.h"

namespace starter {

/// The running executable's absolute path, links resolved, as bytes.
/// A missing /proc/self/exe gives "no /proc/self/exe available. Is /proc mounted?".
Result<std::string> read_executable_path();

}  // namespace starter
