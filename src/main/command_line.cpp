#include "main/command_line.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "main/cli11.h"
#include "utils/system.h"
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
  // The texts go straight to the descriptors: the standard stream objects
  // are never built in this program (main/cli11.h says why).
  std::ostringstream out;
  std::ostringstream err;
  const int code = app.exit(error, out, err);
  (void)write_all(STDOUT_FILENO, out.view().data(), out.view().size());
  (void)write_all(STDERR_FILENO, err.view().data(), err.view().size());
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

// CLI11's parser with the launcher's options, which it fills in.
class Cli11CommandLine {
public:
  Cli11CommandLine() {
    app_.formatter(std::make_shared<StarterFormatter>());
    app_.allow_extras(false);
    app_.add_option(std::string(base_directory_name), options_.base_directory)
        ->type_name("BASE_DIRECTORY")
        ->expected(1)
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
              return is_valid_utf8(value) ? std::string() : "invalid UTF-8 in the value";
            },
            "", "UTF-8"));
    app_.add_flag(std::string(switch_names[0]), options_.no_shortcut);
    app_.add_flag(std::string(switch_names[1]), options_.hide_window);
    // Added last so that the help lists the launcher's own options first.
    app_.set_help_flag("-h,--help", "Print help");
    app_.set_version_flag("-V,--version", "starter 1.0.0", "Print version");
  }
  Cli11CommandLine(const Cli11CommandLine&) = delete;
  Cli11CommandLine& operator=(const Cli11CommandLine&) = delete;

  // Throws CLI::ParseError for help, version and every usage error.
  const Options& parse(int argc, char** argv) {
    std::vector<std::string> arguments = check_arguments(argc, argv);
    // The help names the program by its file name: what follows the last
    // slash, empty when the path ends in one.
    if (!arguments.empty()) {
      const std::string& path = arguments.front();
      app_.name(path.substr(path.rfind('/') + 1));
    }
    // CLI11 parses a reversed vector without the program name.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    if (!reversed.empty()) reversed.pop_back();
    app_.parse(std::move(reversed));
    return options_;
  }

  [[noreturn]] void exit_after(const CLI::ParseError& error) const { ::exit_after(app_, error); }

private:
  Options options_;
  CLI::App app_{"Starter of Corvane for Desktop.", "starter"};
};

}  // namespace

std::optional<Options> parse_plain_command_line(int argc, char** argv) {
  Options options;
  bool seen_base_directory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == switch_names[0] || argument == switch_names[1]) {
      bool& set = argument == switch_names[0] ? options.no_shortcut : options.hide_window;
      if (set) return std::nullopt;
      set = true;
      continue;
    }
    std::string_view value;
    if (argument == base_directory_name) {
      if (i + 1 == argc) return std::nullopt;
      value = argv[++i];
    } else if (argument.starts_with(base_directory_name) && argument.size() > base_directory_name.size() &&
               argument[base_directory_name.size()] == '=') {
      value = argument.substr(base_directory_name.size() + 1);
    } else {
      return std::nullopt;
    }
    // An empty value, one that could be read as an option, and bytes that
    // are not UTF-8 are left to CLI11 and its messages.
    if (seen_base_directory || value.empty() || value.front() == '-' || !is_valid_utf8(value)) return std::nullopt;
    seen_base_directory = true;
    options.base_directory = value;
  }
  return options;
}

std::optional<Options> parse_command_line_with_cli11(int argc, char** argv) {
  Cli11CommandLine command_line;
  try {
    return command_line.parse(argc, argv);
  } catch (const CLI::ParseError&) {
    return std::nullopt;
  }
}

Options parse_command_line(int argc, char** argv) {
  if (std::optional<Options> plain = parse_plain_command_line(argc, argv)) return std::move(*plain);
  Cli11CommandLine command_line;
  try {
    return command_line.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    command_line.exit_after(error);
  }
}
