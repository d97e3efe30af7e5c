#pragma once

#include <string>

#include "main/process_end.h"
#include "utils/error.h"

namespace starter {

/// Where the report line of a failed launch lands, and how far the launch
/// had come, as the launch learns it.
struct ReportPlace {
  /// The standard error the launcher was started with is a terminal.
  bool started_on_terminal = true;
  /// The path of app_err.log once standard error goes there; empty before.
  std::string error_log;
  /// The application's `main` has been entered: a failure from then on
  /// stopped the application, one before kept it from starting.
  bool application_entered = false;
};

/// Writes "[Starter] err=<error> | Launch failed" to descriptor 2 without a
/// line end, and ends the process with status 1 through `end` (by default
/// the C library's exit). In between, the desktop is told when `place` says
/// the line reached no terminal the user looks at: the launcher was started
/// without one (from the desktop's menu), or the line went into app_err.log.
[[noreturn]] void report_failure(const StartError& error, const ProcessEnd& end = ProcessEnd(),
                                 const ReportPlace& place = ReportPlace());

}  // namespace starter
