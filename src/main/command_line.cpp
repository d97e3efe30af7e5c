#include "main/command_line.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "utils/text.h"

namespace {

constexpr std::string_view base_directory_name = "--base-directory";
constexpr std::string_view switch_names[] = {"--no-shortcut", "--hide-window"};

// Shows the empty default of --base-directory, which the stock layout hides
// because it prints only defaults that are not empty.
class StarterFormatter : public CLI::Formatter {
public:
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    if (option->get_name() == base_directory_name) text += " [default: \"\"]";
    return text;
  }
};

[[noreturn]] void exit_after(const CLI::App& app, const CLI::Error& error) {
  // Help and version are successes on standard output; everything else is a
  // usage error on standard error with status 2 (CLI11 numbers its own 100 and up).
  const int code = app.exit(error, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::exit(code == 0 ? 0 : 2);
}

bool looks_like_option(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

// CLI11 lets a switch take "=true", counts a repeated option as "at most 1",
// and reads "--base-directory=" as a missing value. The command line allows
// none of the first two and means "no directory" by the third, so those are
// settled here, before CLI11 sees the arguments. What this returns is the
// argument list with "--base-directory=" spelled as two arguments.
std::vector<std::string> check_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc) + 1);
  if (argc > 0) arguments.emplace_back(argv[0]);
  int base_directory_count = 0;
  int switch_counts[std::size(switch_names)] = {};

  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--") {
      // Everything after it is positional, which CLI11 rejects on its own.
      for (; i < argc; ++i) arguments.emplace_back(argv[i]);
      break;
    }
    const std::string_view name = argument.substr(0, argument.find('='));
    const bool has_value = name.size() < argument.size();

    if (name == base_directory_name) {
      if (++base_directory_count > 1)
        throw CLI::ParseError("--base-directory: cannot be used multiple times", CLI::ExitCodes::ArgumentMismatch);
      if (has_value) {
        arguments.emplace_back(base_directory_name);
        arguments.emplace_back(argument.substr(name.size() + 1));
        continue;
      }
      arguments.emplace_back(argument);
      // The next argument is the value unless it is itself an option.
      if (i + 1 < argc && !looks_like_option(argv[i + 1])) arguments.emplace_back(argv[++i]);
      continue;
    }
    for (std::size_t s = 0; s < std::size(switch_names); ++s) {
      if (name != switch_names[s]) continue;
      if (has_value)
        throw CLI::ParseError(std::string(name) + ": unexpected value '" +
                                  std::string(argument.substr(name.size() + 1)) + "'; the switch takes no value",
                              CLI::ExitCodes::ArgumentMismatch);
      if (++switch_counts[s] > 1)
        throw CLI::ParseError(std::string(name) + ": cannot be used multiple times",
                              CLI::ExitCodes::ArgumentMismatch);
    }
    arguments.emplace_back(argument);
  }
  return arguments;
}

}  // namespace

Options parse_command_line(int argc, char** argv) {
  Options options;

  CLI::App app{"Starter of Corvane for Desktop.", "starter"};
  app.formatter(std::make_shared<StarterFormatter>());
  app.allow_extras(false);

  app.add_option(std::string(base_directory_name), options.base_directory)
      ->type_name("BASE_DIRECTORY")
      ->expected(1)
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            return is_valid_utf8(value) ? std::string() : "invalid UTF-8 in the value";
          },
          "", "UTF-8"));
  app.add_flag(std::string(switch_names[0]), options.no_shortcut);
  app.add_flag(std::string(switch_names[1]), options.hide_window);
  // Added last so that the help lists the launcher's own options first.
  app.set_help_flag("-h,--help", "Print help");
  app.set_version_flag("-V,--version", "starter 1.0.0", "Print version");

  try {
    std::vector<std::string> arguments = check_arguments(argc, argv);
    if (!arguments.empty()) app.name(std::filesystem::path(arguments.front()).filename().string());
    // CLI11 parses a reversed vector without the program name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();
    app.parse(std::move(reversed));
  } catch (const CLI::ParseError& error) {
    exit_after(app, error);
  }
  return options;
}
