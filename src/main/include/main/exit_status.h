#pragma once

namespace starter {

/// The launcher's exit statuses.
enum ExitStatus : int {
  exit_success = 0,      ///< the application's main returned; help or version printed
  exit_failure = 1,      ///< a launch step failed; one report line was written
  exit_usage_error = 2,  ///< the command line was wrong; nothing else ran
  /// Only sanitizer builds give it, for a sanitizer's report, so that a
  /// report can never pass for one of the outcomes above.
  exit_sanitizer_report = 86,
};

}  // namespace starter
