#pragma once

#include <string>
#include <vector>

/// The parsed command line.
struct Options {
  std::string base_directory;  ///< empty when not given
  bool no_shortcut = false;
  bool hide_window = false;
};

/// Parses the process arguments (the first is the program path). Help,
/// version and usage errors print and end the process (status 0, 0 and 2).
Options parse_command_line(int argc, char** argv);
