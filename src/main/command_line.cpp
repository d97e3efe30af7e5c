#include "main/command_line.h"

#include <cstdlib>
#include <getopt.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

#include "config.h"
#include "main/exit_status.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

// What getopt_long answers for each of the launcher's options. The short
// letters of help and version stand for their long forms too.
enum OptionCode : int {
  base_directory_code = 256,
  no_shortcut_code,
  hide_window_code,
  help_code = 'h',
  version_code = 'V',
};

// The options, once. The switches are declared with an optional argument
// only so that getopt_long hands over a value attached by "=", which the
// reader then refuses with its own message; none of them ever takes the
// next argument. A leading "-" keeps the arguments in their order (no
// permutation, whatever POSIXLY_CORRECT says) and returns each positional
// argument as code 1; the ":" reports a missing value as ':' rather than
// '?'. getopt_long prints nothing itself: opterr is cleared before reading.
constexpr option long_options[] = {
    {"base-directory", required_argument, nullptr, base_directory_code},
    {"no-shortcut", optional_argument, nullptr, no_shortcut_code},
    {"hide-window", optional_argument, nullptr, hide_window_code},
    {"help", optional_argument, nullptr, help_code},
    {"version", optional_argument, nullptr, version_code},
    {nullptr, 0, nullptr, 0},
};
constexpr char short_options[] = "-:hV";
constexpr int positional_code = 1;
constexpr int missing_value_code = ':';
constexpr int unknown_code = '?';

constexpr std::string_view version_text = "starter " STARTER_VERSION "\n";
constexpr std::string_view about_text = "Starter of Corvane for Desktop.\n";
constexpr std::string_view option_list_text =
    "\n"
    "Options:\n"
    "  --base-directory BASE_DIRECTORY [default: \"\"]\n"
    "  --no-shortcut               \n"
    "  --hide-window               \n"
    "  -h,--help                   Print help\n"
    "  -V,--version                Print version\n"
    "\n";
constexpr std::string_view help_hint_text = "\nRun with --help for more information.\n";

CommandLineExit usage_error(std::string message) {
  message += help_hint_text;
  return {exit_usage_error, {}, std::move(message)};
}

std::string cannot_repeat(std::string_view name) { return std::string(name) + ": cannot be used multiple times"; }

std::string unexpected_value(std::string_view name, std::string_view value) {
  return std::string(name) + ": unexpected value '" + std::string(value) + "'; the switch takes no value";
}

// The help names the program by the file name of its path: what follows the
// last slash, empty when the path ends in one.
std::string help_text(int argc, char** argv) {
  std::string_view name = "starter";
  if (argc > 0 && argv[0] != nullptr) {
    name = argv[0];
    name.remove_prefix(name.rfind('/') + 1);
  }
  std::string text(about_text);
  text += "Usage:";
  if (!name.empty()) (text += ' ') += name;
  text += " [OPTIONS]\n";
  text += option_list_text;
  return text;
}

// Reads one command line. Usage errors of the record's options (a repeat,
// a value attached to a switch, a missing value) end the reading at once,
// the first one in argument order; the rest is decided at the end, in this
// order: an invalid base directory, version, help, unexpected arguments.
// So help and version win over stray words, but not over a wrong option.
class CommandLineReader {
public:
  CommandLineReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::variant<Options, CommandLineExit> read() {
    // getopt_long keeps its position in globals; optind = 0 makes glibc
    // start over completely, its state inside a cluster such as "-hV"
    // included.
    opterr = 0;
    optind = 0;
    first_ = 0;
    while (argc_ > 1) {
      // getopt_long reads argv_ + first_, whose element 0 it skips as the
      // program name; restart_after moves that window. The element the
      // next call starts at is optind, or 1 before the first call.
      const int element = first_ + (optind == 0 ? 1 : optind);
      if (element != cluster_element_) {
        cluster_element_ = element;
        cluster_position_ = 1;
      }
      int index = -1;
      const int code = getopt_long(argc_ - first_, argv_ + first_, short_options, long_options, &index);
      if (code == -1) {
        take_rest_after_options(element);
        break;
      }
      const std::string_view text = argv_[element];
      const bool long_form = text.starts_with("--");
      if (code == positional_code) {
        unexpected(std::string(text));
      } else if (code == missing_value_code) {
        // Only --base-directory takes a value, and it lacks one only as the
        // last argument; an abbreviation of it is unexpected instead.
        if (names_exactly(text, "base-directory")) {
          if (std::optional<CommandLineExit> error = count("--base-directory", base_directory_seen_)) {
            return std::move(*error);
          }
          return usage_error(std::string(text) + ": 1 required BASE_DIRECTORY missing");
        }
        unexpected(std::string(text));
      } else if (long_form && (index < 0 || !names_exactly(text, long_options[index].name))) {
        // Unknown, ambiguous, or an abbreviation getopt_long would take:
        // only whole names count. An abbreviation may have taken the next
        // argument as its value, which is an argument of its own.
        unexpected(std::string(text));
        restart_after(element);
      } else if (code == unknown_code) {
        // A cluster of letters is read up to its first unknown letter; that
        // letter and the rest are one unexpected argument.
        unexpected("-" + std::string(text.substr(cluster_position_)));
        restart_after(element);
      } else if (std::optional<CommandLineExit> error = take_option(code, element)) {
        return std::move(*error);
      }
      ++cluster_position_;
    }

    if (!is_valid_utf8(options_.base_directory)) {
      return usage_error("--base-directory: invalid UTF-8 in the value");
    }
    if (version_) return CommandLineExit{exit_success, std::string(version_text), {}};
    if (help_) return CommandLineExit{exit_success, help_text(argc_, argv_), {}};
    if (unexpected_count_ > 0) {
      std::string message = unexpected_.size() > 1 ? "The following arguments were not expected:"
                                                   : "The following argument was not expected:";
      // Listed last first.
      for (auto argument = unexpected_.rbegin(); argument != unexpected_.rend(); ++argument) {
        (message += ' ') += *argument;
      }
      return usage_error(std::move(message));
    }
    return std::move(options_);
  }

private:
  // "--NAME" or "--NAME=...", with nothing abbreviated.
  static bool names_exactly(std::string_view text, std::string_view name) {
    text.remove_prefix(2);
    return text.substr(0, text.find('=')) == name;
  }

  std::optional<CommandLineExit> take_option(int code, int element) {
    switch (code) {
      case base_directory_code: {
        if (std::optional<CommandLineExit> error = count("--base-directory", base_directory_seen_)) return error;
        options_.base_directory = optarg;
        // A value given as the next argument that reads as one of the
        // record's options counts as that option too: "--base-directory
        // --no-shortcut --no-shortcut" repeats --no-shortcut.
        const std::string_view value = optarg;
        if (std::string_view(argv_[element]).find('=') == std::string_view::npos && value.size() > 1 &&
            value.front() == '-') {
          return count_as_option(value);
        }
        return std::nullopt;
      }
      case no_shortcut_code:
        options_.no_shortcut = true;
        return take_switch("--no-shortcut", no_shortcut_seen_);
      case hide_window_code:
        options_.hide_window = true;
        return take_switch("--hide-window", hide_window_seen_);
      case help_code:
        help_ = true;
        return refuse_value("--help");
      case version_code:
        version_ = true;
        return refuse_value("--version");
      default:
        return std::nullopt;
    }
  }

  std::optional<CommandLineExit> count_as_option(std::string_view word) {
    const std::string_view name = word.substr(0, word.find('='));
    const bool has_value = name.size() < word.size();
    if (name == "--base-directory") return usage_error(cannot_repeat(name));
    if (name == "--no-shortcut" || name == "--hide-window") {
      if (has_value) return usage_error(unexpected_value(name, word.substr(name.size() + 1)));
      return count(name, name == "--no-shortcut" ? no_shortcut_seen_ : hide_window_seen_);
    }
    return std::nullopt;
  }

  std::optional<CommandLineExit> take_switch(std::string_view name, bool& seen) {
    if (std::optional<CommandLineExit> error = refuse_value(name)) return error;
    return count(name, seen);
  }

  static std::optional<CommandLineExit> refuse_value(std::string_view name) {
    if (optarg != nullptr) return usage_error(unexpected_value(name, optarg));
    return std::nullopt;
  }

  static std::optional<CommandLineExit> count(std::string_view name, bool& seen) {
    if (seen) return usage_error(cannot_repeat(name));
    seen = true;
    return std::nullopt;
  }

  // getopt_long stopped: at the end, or after a "--" it took, in which case
  // everything after it is positional. The "--" is named among unexpected
  // arguments but is none itself.
  void take_rest_after_options(int element) {
    if (element >= argc_ || std::string_view(argv_[element]) != "--") return;
    unexpected_.emplace_back(argv_[element]);
    for (int i = element + 1; i < argc_; ++i) unexpected(argv_[i]);
  }

  // Goes on reading at the element after `element`, whatever getopt_long
  // had made of it and of what follows.
  void restart_after(int element) {
    first_ = element;
    optind = 0;
  }

  void unexpected(std::string argument) {
    unexpected_.push_back(std::move(argument));
    ++unexpected_count_;
  }

  int argc_;
  char** argv_;
  int first_ = 0;
  int cluster_element_ = -1;
  std::size_t cluster_position_ = 1;
  Options options_;
  bool base_directory_seen_ = false;
  bool no_shortcut_seen_ = false;
  bool hide_window_seen_ = false;
  bool help_ = false;
  bool version_ = false;
  std::vector<std::string> unexpected_;
  std::size_t unexpected_count_ = 0;
};

}  // namespace

std::variant<Options, CommandLineExit> read_command_line(int argc, char** argv) {
  return CommandLineReader(argc, argv).read();
}

Options parse_command_line(int argc, char** argv) {
  std::variant<Options, CommandLineExit> outcome = read_command_line(argc, argv);
  if (Options* options = std::get_if<Options>(&outcome)) return std::move(*options);
  const CommandLineExit& ending = *std::get_if<CommandLineExit>(&outcome);
  // Straight to the descriptors: the launcher builds no standard streams.
  (void)write_all(STDOUT_FILENO, ending.standard_output.data(), ending.standard_output.size());
  (void)write_all(STDERR_FILENO, ending.standard_error.data(), ending.standard_error.size());
  std::exit(ending.status);
}

}  // namespace starter
