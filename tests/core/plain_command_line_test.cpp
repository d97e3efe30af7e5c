/*
 * Runs the same argument lists through the plain command line reader and through CLI11 and holds
 * the first to the second. Each list becomes an argv block, goes to one or both parsers, and the
 * resulting options are turned into text for comparison. One test covers lists the plain reader
 * has to accept with the same outcome as CLI11; the other covers lists it has to decline by
 * returning nothing.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/command_line.h"

namespace {

// argv as the entry gets it: the program path first, then the arguments,
// then a null pointer.
class Argv {
public:
  // The program path goes in before any pointer is taken: inserting moves the strings, and a short
  // string keeps its characters inside the object, so earlier pointers would dangle. The pointers
  // stay valid only while strings_ is left unchanged.
  explicit Argv(std::vector<std::string> arguments) : strings_(std::move(arguments)) {
    strings_.insert(strings_.begin(), "/opt/velmora/starter");
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  // Counts the strings and not the pointers, so the closing null is left out: no arguments gives
  // 1.
  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Flags come out as 0 or 1, and the quotes make an empty or blank directory visible in a failure
// message.
std::string describe(const std::optional<Options>& options) {
  if (!options) return "(not taken)";
  return "base_directory='" + options->base_directory + "' no_shortcut=" + std::to_string(options->no_shortcut) +
         " hide_window=" + std::to_string(options->hide_window);
}

std::optional<Options> plain(std::vector<std::string> arguments) {
  Argv argv(std::move(arguments));
  return parse_plain_command_line(argv.argc(), argv.argv());
}

std::optional<Options> cli11(std::vector<std::string> arguments) {
  Argv argv(std::move(arguments));
  return parse_command_line_with_cli11(argv.argc(), argv.argv());
}

// Every command line the plain reading takes must come out exactly as CLI11
// reads it; a difference would change what the application is handed.
TEST(PlainCommandLineTest, ReadsWhatItTakesExactlyAsCli11Does) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--no-shortcut"},
      {"--hide-window"},
      {"--hide-window", "--no-shortcut"},
      {"--base-directory", "/tmp/data"},
      {"--base-directory=/tmp/data"},
      {"--base-directory", "relative/dir"},
      {"--base-directory", " "},
      {"--base-directory", "a=b"},
      {"--base-directory=a=b"},
      {"--base-directory", "Ünïcødé 目录 🎉"},
      {"--base-directory", "/path with spaces/", "--no-shortcut", "--hide-window"},
      {"--no-shortcut", "--base-directory=/x", "--hide-window"},
      {"--base-directory", "x\ny"},
  };
  for (const auto& arguments : cases) {
    const std::optional<Options> taken = plain(arguments);
    const std::optional<Options> expected = cli11(arguments);
    SCOPED_TRACE(describe(expected));
    // Needed before the comparison: if both readers returned nothing, both descriptions would be
    // "(not taken)" and would match.
    ASSERT_TRUE(taken.has_value()) << describe(taken);
    EXPECT_EQ(describe(taken), describe(expected));
  }
}

// Everything unusual goes to CLI11, so that help, version and the usage
// errors keep its texts.
TEST(PlainCommandLineTest, LeavesEverythingElseToCli11) {
  const std::vector<std::vector<std::string>> cases = {
      {"-h"},
      {"--help"},
      {"-V"},
      {"--version"},
      {"--no-shortcut", "--help"},
      {"--bogus"},
      {"extra"},
      {"--"},
      {"--base-directory"},
      {"--base-directory="},
      {"--base-directory", ""},
      {"--base-directory", "-x"},
      {"--base-directory=-x"},
      {"--base-directory", "--no-shortcut"},
      {"--base-directory", "--"},
      {"--base-directory", "\xff"},
      {"--base-directory=\xc3"},
      {"--base-directory", "a", "--base-directory", "b"},
      {"--no-shortcut", "--no-shortcut"},
      {"--hide-window", "--hide-window"},
      {"--no-shortcut=true"},
      {"--base-directoryx"},
      {"--base-director", "x"},
      {"--NO-SHORTCUT"},
  };
  for (const auto& arguments : cases) {
    // front() needs at least one argument, so an empty list must not be added to this table.
    SCOPED_TRACE(arguments.front());
    // Comparing text rather than has_value() makes a failure print the options that were wrongly
    // taken.
    EXPECT_EQ(describe(plain(arguments)), "(not taken)");
  }
}

}  // namespace
