#pragma once

// The help text the launcher prints, written out once for the tests of the
// command line from inside and from outside: a change to it must show here.

#include <string>
#include <string_view>

/// The help text for a launcher started as `program_name` (none: "Usage: [OPTIONS]").
inline std::string help_text(std::string_view program_name) {
  return "Starter of Corvane for Desktop.\n"
         "Usage:" +
         (program_name.empty() ? std::string() : " " + std::string(program_name)) +
         " [OPTIONS]\n"
         "\n"
         "Options:\n"
         "  --base-directory BASE_DIRECTORY [default: \"\"]\n"
         "  --no-shortcut               \n"
         "  --hide-window               \n"
         "  -h,--help                   Print help\n"
         "  -V,--version                Print version\n"
         "\n";
}
