#include "main/command_line.h"

#include <cstdlib>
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

using Outcome = std::optional<CommandLineExit>;

CommandLineExit usage_error(std::string message) {
  message += help_hint_text;
  return {exit_usage_error, {}, std::move(message)};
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

// "--NAME" or "--NAME=VALUE", split at the first "=".
struct LongOption {
  explicit LongOption(std::string_view word) : name(word.substr(0, word.find('='))) {
    if (name.size() < word.size()) value = word.substr(name.size() + 1);
  }
  std::string_view name;
  std::optional<std::string_view> value;
};

// Reads one command line in one pass, in argument order. Only whole option
// names count: anything else, a cluster of letters from its first letter
// other than h or V on, and everything after a "--", is an unexpected
// argument. A fault of an option (a repeat, a value attached to a switch, a
// missing value) ends the reading at once; the rest is decided at the end,
// in this order: an invalid base directory, version, help, unexpected
// arguments. So help and version win over stray words, but not over a
// wrong option.
class CommandLineReader {
public:
  CommandLineReader(int argc, char** argv) : argc_(argc), argv_(argv) {}

  std::variant<Options, CommandLineExit> read() {
    for (int index = 1; index < argc_; ++index) {
      const std::string_view word = argv_[index];
      if (word == "--") {
        take_rest_after_options(index);
        break;
      }
      if (word.starts_with("--")) {
        if (Outcome error = take_long_option(word, index)) return std::move(*error);
      } else if (word.size() > 1 && word.front() == '-') {
        take_letters(word);
      } else {
        unexpected(std::string(word));
      }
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
  // `index` moves on past the directory when it is the next argument.
  Outcome take_long_option(std::string_view word, int& index) {
    const LongOption option(word);
    if (option.name == "--base-directory") {
      if (Outcome error = count(option.name, base_directory_seen_)) return error;
      if (option.value) {
        options_.base_directory = *option.value;
        return std::nullopt;
      }
      if (index + 1 >= argc_) return usage_error("--base-directory: 1 required BASE_DIRECTORY missing");
      options_.base_directory = argv_[++index];
      // A directory given as the next argument that reads as one of the
      // record's options counts as that option too, without its effect:
      // "--base-directory --no-shortcut --no-shortcut" repeats --no-shortcut.
      return count_as_option(LongOption(options_.base_directory));
    }
    if (option.name == "--no-shortcut") {
      options_.no_shortcut = true;
      return take_switch(option, no_shortcut_seen_);
    }
    if (option.name == "--hide-window") {
      options_.hide_window = true;
      return take_switch(option, hide_window_seen_);
    }
    if (option.name == "--help") {
      help_ = true;
      return refuse_value(option);
    }
    if (option.name == "--version") {
      version_ = true;
      return refuse_value(option);
    }
    unexpected(std::string(word));
    return std::nullopt;
  }

  Outcome count_as_option(const LongOption& option) {
    if (option.name == "--base-directory") return count(option.name, base_directory_seen_);
    if (option.name == "--no-shortcut") return take_switch(option, no_shortcut_seen_);
    if (option.name == "--hide-window") return take_switch(option, hide_window_seen_);
    return std::nullopt;
  }

  // A cluster of letters is read up to its first letter other than h and V;
  // that letter and the rest are one unexpected argument.
  void take_letters(std::string_view word) {
    for (std::size_t at = 1; at < word.size(); ++at) {
      if (word[at] == 'h') {
        help_ = true;
      } else if (word[at] == 'V') {
        version_ = true;
      } else {
        unexpected("-" + std::string(word.substr(at)));
        return;
      }
    }
  }

  // Everything after a "--" is an unexpected argument. The "--" is named
  // among them but is none itself.
  void take_rest_after_options(int index) {
    unexpected_.emplace_back(argv_[index]);
    for (int rest = index + 1; rest < argc_; ++rest) unexpected(argv_[rest]);
  }

  static Outcome take_switch(const LongOption& option, bool& seen) {
    if (Outcome error = refuse_value(option)) return error;
    return count(option.name, seen);
  }

  static Outcome refuse_value(const LongOption& option) {
    if (!option.value) return std::nullopt;
    return usage_error(std::string(option.name) + ": unexpected value '" + std::string(*option.value) +
                       "'; the switch takes no value");
  }

  static Outcome count(std::string_view name, bool& seen) {
    if (seen) return usage_error(std::string(name) + ": cannot be used multiple times");
    seen = true;
    return std::nullopt;
  }

  void unexpected(std::string argument) {
    unexpected_.push_back(std::move(argument));
    ++unexpected_count_;
  }

  int argc_;
  char** argv_;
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
