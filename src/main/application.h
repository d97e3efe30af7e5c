#pragma once

#include "linux/jvm/vm.h"
#include "main/process_end.h"
#include "main/report.h"
#include "utils/error.h"
#include "startup/startup_parameters.h"

namespace starter {

/// Looks up the application's entry, builds its parameter object, calls its
/// `main` and checks for an exception; releases the machine in every outcome.
/// A machine that the library offers no way to destroy is left to `end`.
/// `place` learns when `main` is entered.
Result<void> run_application(const LoadedJvm& jvm, const StartupParameters& parameters, ProcessEnd& end,
                             ReportPlace& place);

}  // namespace starter
