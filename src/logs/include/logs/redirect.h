#pragma once

/// The launch's one step into the logs: standard output and standard error
/// sent into the log files of a directory, never failing the launch; and
/// the seam through which the tests choose how the pump starts.

#include <string>

#include "utils/system.h"

namespace starter {

class PumpDrain;

/// Where `redirect_output` left standard error.
enum class ErrorStream {
  InLog,      ///< app_err.log of the directory
  Unchanged,  ///< where the process found it: app_err.log could not be opened
};

/// Rotates the two log pairs in `base_directory`, points standard error at
/// app_err.log and standard output through a pipe at the output pump.
/// Never fails: every failure inside is dropped and the launch goes on.
ErrorStream redirect_output(const std::string& base_directory);

/// The path of the app_err.log that `redirect_output` sends standard error
/// to, as `base_directory` names it.
std::string error_log_path(const std::string& base_directory);

/// How `redirect_output` starts the pump on the pipe's read end; false when
/// it could not (the read end is then closed). The pump makes what it needs
/// of `directory` before this returns. The launch uses `start_pump_thread`.
using PumpStarter = bool (*)(const std::string& directory, UniqueFd read_end, PumpDrain* drain);

/// `redirect_output` with the way of starting the pump given, for the tests
/// of a pump that cannot start or starts late.
ErrorStream redirect_output_with(const std::string& base_directory, PumpStarter start_pump);

}  // namespace starter
