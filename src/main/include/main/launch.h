#pragma once

#include <string>
#include <vector>

#include "startup/options.h"
#include "main/process_end.h"
#include "main/report.h"
#include "utils/error.h"

namespace starter {

/// Runs every step after the command line, in order, and stops at the first
/// failure, which comes back wrapped in the context of its step.
/// `arguments` are the process arguments after the program name. `end`
/// learns how the process is to end once a machine has been created,
/// `place` where a report line goes once standard error has gone into the
/// log, and when the application's `main` is entered.
Result<void> launch(const Options& options, std::vector<std::string> arguments, ProcessEnd& end, ReportPlace& place);

}  // namespace starter
