// The installed launcher's command line from outside: what it writes, to
// which stream, with which status, and that it touches no file.
#include <gtest/gtest.h>

#include "help_text.h"
#include "launch_fixture.h"

namespace {

// Runs the launcher in a private directory tree and compares that tree before and after. The tests
// call run for each case and expect_nothing_touched once at the end, so a file left behind by any
// of their cases is caught.
class CommandLineTest : public testing::Test {
protected:
  // The launcher gets a home, a data directory and a working directory of
  // its own inside the fixture's root, so that any file it touches shows up
  // there.
  RunResult run(std::vector<std::string> arguments, std::optional<std::string> program_name = std::nullopt,
                std::vector<std::string> environment = {}) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.program_name = std::move(program_name);
    options.environment = launch_.environment({inherited("PATH")});
    // A case's own variables go after the base environment, so they add to what the fixture sets.
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.working_directory = launch_.root() / "work";
    return launch_.run(options);
  }

  void SetUp() override {
    launch_.install();
    std::filesystem::create_directories(launch_.root() / "work");
    // The listing is taken last, so the installation and the working directory count as the
    // starting state and not as changes.
    before_ = list_tree(launch_.root());
  }

  void expect_nothing_touched() { EXPECT_EQ(list_tree(launch_.root()), before_); }

  LaunchFixture launch_;
  std::vector<std::string> before_;
};

const std::string starter_help = help_text("starter");

TEST_F(CommandLineTest, HelpAndVersionGoToStandardOutputWithStatusZero) {
  // The last two cases put valid options in front of the help option, which must still win over
  // starting the application.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--version"}, "starter 1.0.0\n"},
      {{"-V"}, "starter 1.0.0\n"},
      {{"--help"}, starter_help},
      {{"-h"}, starter_help},
      {{"--no-shortcut", "--help"}, starter_help},
      {{"--base-directory", "/tmp/x", "--hide-window", "-h"}, starter_help},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.front());
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.standard_output, expected);
    EXPECT_EQ(result.standard_error, "");
  }
  expect_nothing_touched();
}

TEST_F(CommandLineTest, UsageErrorsExitTwoOnStandardError) {
  // Among the less obvious cases, \xc3 opens a two-byte sequence that never gets its second byte.
  // Two empty values for --base-directory still count as a repetition, so it is the occurrences
  // that matter and not the values. A flag refuses a value even when it is empty, as in
  // --hide-window=, or says true.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "The following argument was not expected: --bogus"},
      {{"extra"}, "The following argument was not expected: extra"},
      {{"--hide-window", "word"}, "The following argument was not expected: word"},
      {{"-x"}, "The following argument was not expected: -x"},
      {{"--", "word"}, "word"},
      {{"--base-directory"}, "--base-directory: 1 required BASE_DIRECTORY missing"},
      {{"--base-directory", "\xff\xfe"}, "--base-directory: invalid UTF-8 in the value"},
      {{"--base-directory=\xc3"}, "--base-directory: invalid UTF-8 in the value"},
      {{"--hide-window", "--hide-window"}, "--hide-window: cannot be used multiple times"},
      {{"--no-shortcut", "--no-shortcut"}, "--no-shortcut: cannot be used multiple times"},
      {{"--base-directory", "a", "--base-directory=b"}, "--base-directory: cannot be used multiple times"},
      {{"--base-directory=", "--base-directory", ""}, "--base-directory: cannot be used multiple times"},
      {{"--no-shortcut=true"}, "--no-shortcut: unexpected value 'true'"},
      {{"--hide-window=false"}, "--hide-window: unexpected value 'false'"},
      {{"--hide-window="}, "--hide-window: unexpected value ''"},
  };
  for (const auto& [arguments, expected] : cases) {
    SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments[1] : ""));
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.standard_output, "");
    // The message is searched for and not compared whole, since this table is about which error is
    // reported; WritesTheTextsExactly pins complete outputs.
    EXPECT_NE(result.standard_error.find(expected), std::string::npos) << result.standard_error;
    EXPECT_NE(result.standard_error.find("--help"), std::string::npos) << result.standard_error;
  }
  expect_nothing_touched();
}

// The process writes the texts byte for byte, each to its stream, and ends
// with the status, whatever its name and POSIXLY_CORRECT.
TEST_F(CommandLineTest, WritesTheTextsExactly) {
  struct Case {
    std::string program_name;
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    int exit_status;
    std::string standard_output;
    std::string standard_error;
  };
  const std::string hint = "\nRun with --help for more information.\n";
  const std::string other_help = help_text("velmora-starter");
  // The first case shows that the help names the last part of the program's path, velmora-starter.
  // In the second, -V wins over a stray word that would otherwise be an error. In the third,
  // --hide is not taken as short for --hide-window, and the report lists x before it. In the last,
  // options after a plain word are still parsed although POSIXLY_CORRECT is set, so the repeated
  // flag is found, and it is reported in preference to the word.
  const Case cases[] = {
      {"/opt/velmora/velmora-starter", {"--no-shortcut", "-h"}, {}, 0, other_help, ""},
      {"starter", {"-V", "extra"}, {}, 0, "starter 1.0.0\n", ""},
      {"starter", {"--hide", "x"}, {}, 2, "", "The following arguments were not expected: x --hide" + hint},
      {"starter", {"--base-directory"}, {}, 2, "", "--base-directory: 1 required BASE_DIRECTORY missing" + hint},
      {"starter",
       {"word", "--hide-window", "--hide-window"},
       {"POSIXLY_CORRECT=1"},
       2,
       "",
       "--hide-window: cannot be used multiple times" + hint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program_name + " " + c.arguments.front());
    // The program name is passed separately from the file that is run, so one installed launcher
    // can be started under different names.
    const RunResult result = run(c.arguments, c.program_name, c.environment);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.standard_output, c.standard_output);
    EXPECT_EQ(result.standard_error, c.standard_error);
  }
  expect_nothing_touched();
}

}  // namespace
