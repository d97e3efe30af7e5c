#pragma once

#include <optional>
#include <string>
#include <vector>

#include "startup/options.h"

/// Parses the process arguments (the first is the program path). Help,
/// version and usage errors print and end the process (status 0, 0 and 2).
Options parse_command_line(int argc, char** argv);

/// The command lines a launch nearly always has, read without CLI11: only
/// the launcher's own options, each at most once, spelled plainly, with a
/// base directory that is not empty, does not start with "-" and is UTF-8.
/// Nothing for everything else, which CLI11 parses. Setting CLI11 up costs
/// about half a millisecond (its option table, and the C++ locale that its
/// name checks build), as much as the rest of the launcher's own work.
std::optional<Options> parse_plain_command_line(int argc, char** argv);

/// CLI11's reading alone, for comparing the two; nothing where CLI11 answers
/// with help, version or a usage error.
std::optional<Options> parse_command_line_with_cli11(int argc, char** argv);
