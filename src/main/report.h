#pragma once

#include "utils/error.h"

namespace starter {

class ProcessEnd;

/// Writes "[Starter] err=<error> | Launch failed" to descriptor 2 without a
/// line end and ends the process with status 1 through `end`, or through
/// the C library's exit when no end is given.
[[noreturn]] void report_failure(const StartError& error, const ProcessEnd* end = nullptr);

}  // namespace starter
