#pragma once

#include <string>
#include <variant>

#include "startup/options.h"

namespace starter {

/// A command line that ends the process instead of launching: help or
/// version on standard output with status 0, or a usage error on standard
/// error with status 2.
struct CommandLineExit {
  int status;
  std::string standard_output;
  std::string standard_error;
};

/// Reads the process arguments (the first is the program path) without
/// printing or ending anything, so that it may be called any number of times.
std::variant<Options, CommandLineExit> read_command_line(int argc, char** argv);

/// Reads the process arguments (the first is the program path). Help,
/// version and usage errors print and end the process (status 0, 0 and 2).
Options parse_command_line(int argc, char** argv);

}  // namespace starter
