#pragma once

#include "main/process_end.h"
#include "utils/error.h"

namespace starter {

/// Writes "[Starter] err=<error> | Launch failed" to descriptor 2 without a
/// line end and ends the process with status 1 through `end` (by default
/// the C library's exit).
[[noreturn]] void report_failure(const StartError& error, const ProcessEnd& end = ProcessEnd());

}  // namespace starter
