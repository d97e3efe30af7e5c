/*
 * Checks read_command_line by comparing strings. An outcome, either accepted options or an exit
 * with its status and two output texts, is flattened by describe, while accepted, help, version
 * and usage build the expected side in the same format. The table tests pass rows of Case through
 * read, which lays the words out as an argv array, calls the reader and describes the result. Two
 * further tests call the reader directly, to see that it leaves the array alone and copes with an
 * argc of zero. Message wording is compared too, so changing a message means changing its rows
 * here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "help_text.h"
#include "main/command_line.h"

using namespace starter;

namespace {

// argv as the entry gets it: the program path first, then the arguments,
// then a null pointer.
class Argv {
public:
  // The pointers are taken only after the program path has been inserted. The insertion moves the
  // other strings, and a short string usually keeps its characters inside the object itself, so a
  // pointer taken earlier could be left dangling. For the same reason strings_ must not change
  // once the constructor is done, and a copy of an Argv would still point into the strings of the
  // original.
  Argv(std::string program, std::vector<std::string> arguments) : strings_(std::move(arguments)) {
    strings_.insert(strings_.begin(), std::move(program));
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  // The closing null pointer is not counted, so argv()[argc()] is null, as it is for main. With no
  // arguments the count is still 1, for the program path.
  int argc() const { return static_cast<int>(strings_.size()); }
  // The array is handed out writable because the reader takes it as main does. A reader that
  // reordered it would change pointers_ itself, which is what lets a test compare the array before
  // and after a call.
  char** argv() { return pointers_.data(); }

private:
  // Owns the characters that pointers_ refers to, so both have to live until the reader's result
  // has been used.
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// The quotes keep an empty directory visible, and std::to_string turns a bool into 0 or 1. So
// accepted("x", true, false) gives "options: base_directory='x' no_shortcut=1 hide_window=0".
// describe formats accepted options through this same function, so a new option has to be added
// here and in that call, or the tests will not look at it.
std::string accepted(std::string base_directory, bool no_shortcut, bool hide_window) {
  return "options: base_directory='" + base_directory + "' no_shortcut=" + std::to_string(no_shortcut) +
         " hide_window=" + std::to_string(hide_window);
}

// Status and both streams go into one string, each stream under its own heading, so a right
// message on the wrong stream fails the comparison. No line break is added after either text: a
// message that lacks its final newline, or has one too many, shows up as a difference as well.
std::string ends(int status, std::string_view standard_output, std::string_view standard_error) {
  return "exit " + std::to_string(status) + "\n[standard output]\n" + std::string(standard_output) +
         "[standard error]\n" + std::string(standard_error);
}

// Turns either outcome into text, so that one string comparison covers all the fields and a
// mismatch prints readably. It also catches the wrong kind of outcome: accepted options start with
// "options:" and an exit starts with "exit", so the two can never compare equal.
std::string describe(const std::variant<Options, CommandLineExit>& outcome) {
  if (const Options* options = std::get_if<Options>(&outcome)) {
    return accepted(options->base_directory, options->no_shortcut, options->hide_window);
  }
  // get_if returned null above, so the variant holds its other alternative and this get does not
  // throw.
  const CommandLineExit& exit = std::get<CommandLineExit>(outcome);
  return ends(exit.status, exit.standard_output, exit.standard_error);
}

// The wording comes from help_text and is not spelled out here. What the rows pin down is the
// program name put into it, the status 0, and that the text goes to standard output with nothing
// on standard error.
std::string help(std::string_view program_name) { return ends(0, help_text(program_name), ""); }

// The version line is written out in full, so a change of the version number has to be made here
// too.
std::string version() { return ends(0, "starter 1.0.0\n", ""); }

// A refused command line exits with 2 and leaves standard output empty. The message is passed
// without its line break; the break and the closing hint are added here, so the rows hold only the
// part that differs.
std::string usage(std::string_view message) {
  return ends(2, "", std::string(message) + "\nRun with --help for more information.\n");
}

// The outcome is described while argv is still alive, and what comes back is a string of its own.
// Nothing that might refer to the argument array leaves this function.
std::string read(std::string program, std::vector<std::string> arguments) {
  Argv argv(std::move(program), std::move(arguments));
  return describe(read_command_line(argv.argc(), argv.argv()));
}

// The rows fill this by position, so the order of the fields matters. The program path comes last
// because it has a default: most rows give two values, and only those that test the program name
// give a third.
struct Case {
  // Plain bytes, so a row can hold text that is not UTF-8. The table uses a lone C3, which is cut
  // short; C0 80, an overlong form; ED A0 80, which would decode to the surrogate D800; and F4 90
  // 80 80, which would decode to 0x110000, just past the last code point. A null byte would not
  // work, since an argv string ends there.
  std::vector<std::string> arguments;
  std::string expected;
  // The file name of this path is "starter", which is why rows that keep the default expect
  // help("starter"). A path that ends in a slash, or an empty one, has no file name, and those
  // rows expect help("").
  std::string program = "/opt/velmora/starter";
};

// Names the failing row in the test output. The quotes show where each argument begins and ends,
// so an empty argument appears as '' and "/path with spaces/" does not look like three words.
// Bytes that are not valid UTF-8 are copied as they are.
std::string show(const Case& c) {
  std::string text = "argv[0]='" + c.program + "'";
  for (const std::string& argument : c.arguments) text += " '" + argument + "'";
  return text;
}

// Every outcome byte for byte, one command line after another in one
// process: getopt_long keeps its position in globals, and a reader that
// did not start over would read each line from where the last one stopped.
TEST(CommandLineReaderTest, AnswersEachCommandLineExactly) {
  // The rows fix an order of precedence. A wrong option comes first, so "-h" with a repeated
  // --hide-window still exits with 2; then version, then help, then unexpected arguments, and a
  // line with none of these is accepted. A repeat is reported even after a directory with bad
  // UTF-8. Letters in a cluster count up to the first unknown one: "-hxV" is help because the x
  // hides the V, while "-xh" is unexpected as a whole. Names must be complete, although
  // getopt_long by itself takes a unique prefix such as --base-dir.
  const std::vector<Case> cases = {
      // Help and version: alone, together (version wins), in clusters of letters and beside stray words.
      {{"--help"}, help("starter")},
      {{"-h"}, help("starter")},
      {{"--version"}, version()},
      {{"-V"}, version()},
      {{"-h", "-V"}, version()},
      {{"-V", "-h"}, version()},
      {{"-hV"}, version()},
      {{"-Vh"}, version()},
      {{"-hx"}, help("starter")},
      {{"-hxV"}, help("starter")},
      {{"-Vxh"}, version()},
      {{"-h-x"}, help("starter")},
      {{"-h=foo"}, help("starter")},
      {{"-Vfoo"}, version()},
      {{"--no-shortcut", "--help"}, help("starter")},
      {{"--base-directory", "/tmp/x", "--hide-window", "-h"}, help("starter")},
      {{"-h", "extra"}, help("starter")},
      {{"extra", "-h"}, help("starter")},
      {{"--bogus", "-V"}, version()},
      {{"-h", "-h"}, help("starter")},
      {{"-V", "-V"}, version()},
      {{"--help", "--help"}, help("starter")},
      {{"--version", "--version"}, version()},
      {{"-h", "--help"}, help("starter")},
      {{"-help"}, help("starter")},
      {{"-hh"}, help("starter")},
      {{"-h-"}, help("starter")},
      {{"-V-"}, version()},
      {{"--base-directory", "-h", "-h"}, help("starter")},
      {{"--base-directory", "--", "-h"}, help("starter")},
      {{"-V", "extra", "--hide"}, version()},
      {{"-Vh", "x"}, version()},
      {{"-x", "-h"}, help("starter")},
      {{"-h?"}, help("starter")},
      {{"-h", "--", "x"}, help("starter")},
      // A wrong option is reported before help, version and stray words: a repeat, a value attached to a
      // switch, a missing or invalid directory. An option word given as the directory counts as that option.
      {{"-h", "--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"-V", "--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value")},
      {{"-h", "--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing")},
      {{"-V", "--base-directory", "\xff"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xff", "-h"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing")},
      {{"--no-shortcut", "--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing")},
      {{"--base-directory", "\xff\xfe"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory=\xc3"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xc3"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xed\xa0\x80"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xc0\x80"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xf4\x90\x80\x80"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xff", "--bogus"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--bogus", "--base-directory", "\xff"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--base-directory", "\xff", "--hide-window", "--hide-window"},
       usage("--hide-window: cannot be used multiple times")},
      {{"--base-directory", "\xff", "--base-directory"}, usage("--base-directory: cannot be used multiple times")},
      {{"--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"--no-shortcut", "--no-shortcut"}, usage("--no-shortcut: cannot be used multiple times")},
      {{"--base-directory", "a", "--base-directory=b"}, usage("--base-directory: cannot be used multiple times")},
      {{"--base-directory=", "--base-directory", ""}, usage("--base-directory: cannot be used multiple times")},
      {{"--base-directory", "a", "--base-directory", "b"}, usage("--base-directory: cannot be used multiple times")},
      {{"--no-shortcut=true"}, usage("--no-shortcut: unexpected value 'true'; the switch takes no value")},
      {{"--hide-window=false"}, usage("--hide-window: unexpected value 'false'; the switch takes no value")},
      {{"--hide-window="}, usage("--hide-window: unexpected value ''; the switch takes no value")},
      {{"--no-shortcut=", "--hide-window=x"}, usage("--no-shortcut: unexpected value ''; the switch takes no value")},
      {{"--hide-window", "--hide-window=x"}, usage("--hide-window: unexpected value 'x'; the switch takes no value")},
      {{"--hide-window=x", "--hide-window"}, usage("--hide-window: unexpected value 'x'; the switch takes no value")},
      {{"--bogus", "--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"extra", "--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value")},
      {{"--base-directory", "--no-shortcut", "--no-shortcut"}, usage("--no-shortcut: cannot be used multiple times")},
      {{"--base-directory", "--no-shortcut=1"},
       usage("--no-shortcut: unexpected value '1'; the switch takes no value")},
      {{"--base-directory", "--base-directory"}, usage("--base-directory: cannot be used multiple times")},
      {{"--base-directory", "--base-directory", "x"}, usage("--base-directory: cannot be used multiple times")},
      {{"--base-directory", "--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"--hide-window", "--base-directory", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"--base-directory", "--hide-window=1"},
       usage("--hide-window: unexpected value '1'; the switch takes no value")},
      {{"--base-directory", "x", "--base-directory"}, usage("--base-directory: cannot be used multiple times")},
      {{"-h", "--bogus", "--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing")},
      {{"-hV", "--base-directory", "\xff"}, usage("--base-directory: invalid UTF-8 in the value")},
      {{"--no-shortcut", "-h", "--no-shortcut"}, usage("--no-shortcut: cannot be used multiple times")},
      // Help and version refuse an attached value as the other switches do.
      {{"--help=true"}, usage("--help: unexpected value 'true'; the switch takes no value")},
      {{"--help=false"}, usage("--help: unexpected value 'false'; the switch takes no value")},
      {{"--help="}, usage("--help: unexpected value ''; the switch takes no value")},
      {{"--version=true"}, usage("--version: unexpected value 'true'; the switch takes no value")},
      {{"--version=false"}, usage("--version: unexpected value 'false'; the switch takes no value")},
      {{"--version=0"}, usage("--version: unexpected value '0'; the switch takes no value")},
      {{"--version=1"}, usage("--version: unexpected value '1'; the switch takes no value")},
      {{"--version=abc"}, usage("--version: unexpected value 'abc'; the switch takes no value")},
      {{"--version="}, usage("--version: unexpected value ''; the switch takes no value")},
      // Only whole option names count; anything else is an unexpected argument, listed last first, with
      // a "--" named among them but never one by itself.
      {{"-xh"}, usage("The following argument was not expected: -xh")},
      {{"-1h"}, usage("The following argument was not expected: -1h")},
      {{"-1"}, usage("The following argument was not expected: -1")},
      {{"-"}, usage("The following argument was not expected: -")},
      {{"---x"}, usage("The following argument was not expected: ---x")},
      {{"---"}, usage("The following argument was not expected: ---")},
      {{"--bogus"}, usage("The following argument was not expected: --bogus")},
      {{"extra"}, usage("The following argument was not expected: extra")},
      {{"a", "b"}, usage("The following arguments were not expected: b a")},
      {{"a", "b", "c"}, usage("The following arguments were not expected: c b a")},
      {{"--hide-window", "word"}, usage("The following argument was not expected: word")},
      {{"-x"}, usage("The following argument was not expected: -x")},
      {{"-xyz"}, usage("The following argument was not expected: -xyz")},
      {{"--", "word"}, usage("The following arguments were not expected: word --")},
      {{"--", "a", "b"}, usage("The following arguments were not expected: b a --")},
      {{"--", "--"}, usage("The following arguments were not expected: -- --")},
      {{"--", "-h"}, usage("The following arguments were not expected: -h --")},
      {{"--", "--hide-window", "--hide-window"},
       usage("The following arguments were not expected: --hide-window --hide-window --")},
      {{"--base-directory", "--", "x"}, usage("The following argument was not expected: x")},
      {{"--hide"}, usage("The following argument was not expected: --hide")},
      {{"--hide-w"}, usage("The following argument was not expected: --hide-w")},
      {{"--no"}, usage("The following argument was not expected: --no")},
      {{"--base"}, usage("The following argument was not expected: --base")},
      {{"--base-dir", "x"}, usage("The following arguments were not expected: x --base-dir")},
      {{"--base-dir=x"}, usage("The following argument was not expected: --base-dir=x")},
      {{"--help-me"}, usage("The following argument was not expected: --help-me")},
      {{"--vers"}, usage("The following argument was not expected: --vers")},
      {{"--he"}, usage("The following argument was not expected: --he")},
      {{"--h"}, usage("The following argument was not expected: --h")},
      {{"--v"}, usage("The following argument was not expected: --v")},
      {{"--V"}, usage("The following argument was not expected: --V")},
      {{"-version"}, usage("The following argument was not expected: -version")},
      {{"-base-directory", "x"}, usage("The following arguments were not expected: x -base-directory")},
      {{"--NO-SHORTCUT"}, usage("The following argument was not expected: --NO-SHORTCUT")},
      {{"--Hide-Window"}, usage("The following argument was not expected: --Hide-Window")},
      {{"--base-directoryx"}, usage("The following argument was not expected: --base-directoryx")},
      {{"--base-director", "x"}, usage("The following arguments were not expected: x --base-director")},
      {{"--no_shortcut"}, usage("The following argument was not expected: --no_shortcut")},
      {{"--hide_window"}, usage("The following argument was not expected: --hide_window")},
      {{"--base_directory", "x"}, usage("The following arguments were not expected: x --base_directory")},
      {{"--base-directory", "x", "extra"}, usage("The following argument was not expected: extra")},
      {{"--base-directory", "x", "y", "z"}, usage("The following arguments were not expected: z y")},
      {{"extra", "--base-directory", "x"}, usage("The following argument was not expected: extra")},
      {{"--bogus", "--other"}, usage("The following arguments were not expected: --other --bogus")},
      {{"--bogus=1"}, usage("The following argument was not expected: --bogus=1")},
      {{"--bogus", "value"}, usage("The following arguments were not expected: value --bogus")},
      {{"-x", "extra", "--bad"}, usage("The following arguments were not expected: --bad extra -x")},
      {{"--no-shortcut", "extra", "--hide-window"}, usage("The following argument was not expected: extra")},
      {{"--base-directory=x", "--", "--hide-window"},
       usage("The following arguments were not expected: --hide-window --")},
      {{"--hide=x"}, usage("The following argument was not expected: --hide=x")},
      {{"--base-dir"}, usage("The following argument was not expected: --base-dir")},
      {{"--no-shortcut", "--base-dir"}, usage("The following argument was not expected: --base-dir")},
      {{"--base-directory", "--bogus=1", "--bogus=1"}, usage("The following argument was not expected: --bogus=1")},
      {{"-xV"}, usage("The following argument was not expected: -xV")},
      {{"-?"}, usage("The following argument was not expected: -?")},
      {{"-:"}, usage("The following argument was not expected: -:")},
      {{"-W", "x"}, usage("The following arguments were not expected: x -W")},
      {{"-Wfoo"}, usage("The following argument was not expected: -Wfoo")},
      {{"--no-shortcut", "--", "--no-shortcut"}, usage("The following arguments were not expected: --no-shortcut --")},
      {{"--=x"}, usage("The following argument was not expected: --=x")},
      {{"--="}, usage("The following argument was not expected: --=")},
      {{"-="}, usage("The following argument was not expected: -=")},
      {{"+x"}, usage("The following argument was not expected: +x")},
      {{"/h"}, usage("The following argument was not expected: /h")},
      // Accepted command lines.
      {{}, accepted("", false, false)},
      {{"--"}, accepted("", false, false)},
      {{"--no-shortcut", "--"}, accepted("", true, false)},
      {{"--base-directory", "x", "--"}, accepted("x", false, false)},
      {{"--base-directory", "--"}, accepted("--", false, false)},
      {{"--base-directory", ""}, accepted("", false, false)},
      {{"--base-directory="}, accepted("", false, false)},
      {{"--base-directory=", "--no-shortcut"}, accepted("", true, false)},
      {{"--base-directory", "", "--hide-window"}, accepted("", false, true)},
      {{"--base-directory=\xc3\x83"}, accepted("\xc3\x83", false, false)},
      {{"--base-directory", "--hide-window"}, accepted("--hide-window", false, false)},
      {{"--base-directory", "-h"}, accepted("-h", false, false)},
      {{"--base-directory", "-V"}, accepted("-V", false, false)},
      {{"--base-directory", "-x"}, accepted("-x", false, false)},
      {{"--base-directory=-x"}, accepted("-x", false, false)},
      {{"--base-directory", "--bogus"}, accepted("--bogus", false, false)},
      {{"--base-directory", "/tmp/data"}, accepted("/tmp/data", false, false)},
      {{"--base-directory=/tmp/data"}, accepted("/tmp/data", false, false)},
      {{"--base-directory", "relative/dir"}, accepted("relative/dir", false, false)},
      {{"--base-directory", " "}, accepted(" ", false, false)},
      {{"--base-directory", "a=b"}, accepted("a=b", false, false)},
      {{"--base-directory=a=b"}, accepted("a=b", false, false)},
      {{"--base-directory",
        "\xc3\x9cn\xc3\xaf"
        "c\xc3\xb8"
        "d\xc3\xa9 \xe7\x9b\xae\xe5\xbd\x95 \xf0\x9f\x8e\x89"},
       accepted("\xc3\x9cn\xc3\xaf"
                "c\xc3\xb8"
                "d\xc3\xa9 \xe7\x9b\xae\xe5\xbd\x95 \xf0\x9f\x8e\x89",
                false, false)},
      {{"--base-directory", "/path with spaces/", "--no-shortcut", "--hide-window"},
       accepted("/path with spaces/", true, true)},
      {{"--no-shortcut", "--base-directory=/x", "--hide-window"}, accepted("/x", true, true)},
      {{"--base-directory", "x\ny"}, accepted("x\ny", false, false)},
      {{"--hide-window", "--no-shortcut"}, accepted("", true, true)},
      {{"--no-shortcut"}, accepted("", true, false)},
      {{"--hide-window"}, accepted("", false, true)},
      {{"--base-directory=--"}, accepted("--", false, false)},
      {{"--base-directory", "--", "--"}, accepted("--", false, false)},
      // A "--" taken as the directory does not end the checks, and a "-" inside a cluster of letters
      // starts no long option.
      {{"-h-", "--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing")},
      {{"-h-base-directory", "\xff"}, help("starter")},
      {{"--base-directory", "--", "--hide-window", "--hide-window"},
       usage("--hide-window: cannot be used multiple times")},
      {{"--base-directory", "--", "--no-shortcut=1"},
       usage("--no-shortcut: unexpected value '1'; the switch takes no value")},
      {{"--base-directory", "--", "--base-directory", "y"}, usage("--base-directory: cannot be used multiple times")},
      // The help names the program by the file name of its path.
      {{}, accepted("", false, false), "starter"},
      {{"-h"}, help("starter"), "starter"},
      {{"--bogus"}, usage("The following argument was not expected: --bogus"), "starter"},
      {{"--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing"), "starter"},
      {{"--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times"), "starter"},
      {{"--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value"), "starter"},
      {{}, accepted("", false, false), "other-name"},
      {{"-h"}, help("other-name"), "other-name"},
      {{"--bogus"}, usage("The following argument was not expected: --bogus"), "other-name"},
      {{"--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing"), "other-name"},
      {{"--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times"), "other-name"},
      {{"--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value"), "other-name"},
      {{}, accepted("", false, false), "/opt/velmora/"},
      {{"-h"}, help(""), "/opt/velmora/"},
      {{"--bogus"}, usage("The following argument was not expected: --bogus"), "/opt/velmora/"},
      {{"--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing"), "/opt/velmora/"},
      {{"--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times"), "/opt/velmora/"},
      {{"--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value"), "/opt/velmora/"},
      {{}, accepted("", false, false), ""},
      {{"-h"}, help(""), ""},
      {{"--bogus"}, usage("The following argument was not expected: --bogus"), ""},
      {{"--base-directory"}, usage("--base-directory: 1 required BASE_DIRECTORY missing"), ""},
      {{"--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times"), ""},
      {{"--no-shortcut=1"}, usage("--no-shortcut: unexpected value '1'; the switch takes no value"), ""},
  };
  // The rows run in table order, so each call starts from whatever the previous one left in the
  // globals of getopt_long. A row that passes alone but fails here points to state carried over
  // from the rows before it.
  for (const Case& c : cases) {
    // The trace lasts for one pass of the loop, so a failure names its own row and no earlier one.
    SCOPED_TRACE(show(c));
    // read takes its parameters by value, so the row is copied and stays intact for the trace.
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every row that fails.
    EXPECT_EQ(read(c.program, c.arguments), c.expected);
  }
}

// The reader keeps the arguments in their order whatever POSIXLY_CORRECT
// says: a reader that stopped at the first word would miss the repeat after
// it, and one that permuted would list the words in another order.
TEST(CommandLineReaderTest, PosixlyCorrectChangesNothing) {
  // In the first three rows an option follows a plain word, which is where the variable makes
  // getopt_long stop by default. In the second, a reader that stopped at "a" would not take
  // --no-shortcut as an option and could not give just "b a"; in the third it would never reach
  // "-h" and would report "word" instead of printing the help. The last row has no plain word and
  // shows that ordinary switches still work with the variable set.
  const std::vector<Case> cases = {
      {{"word", "--hide-window", "--hide-window"}, usage("--hide-window: cannot be used multiple times")},
      {{"a", "--no-shortcut", "b"}, usage("The following arguments were not expected: b a")},
      {{"--hide-window", "word", "-h"}, help("starter")},
      {{"--no-shortcut", "--hide-window"}, accepted("", true, true)},
  };
  // The variable has to be set before the first read, because getopt_long looks at it when a scan
  // starts. If setting it fails the test stops here, since the loop would then pass without having
  // tested anything.
  ASSERT_EQ(::setenv("POSIXLY_CORRECT", "1", 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(show(c));
    // A mismatch must not leave the test early: the variable belongs to the whole process, and the
    // line after the loop has to remove it before other tests run.
    EXPECT_EQ(read(c.program, c.arguments), c.expected);
  }
  ::unsetenv("POSIXLY_CORRECT");
}

// By default getopt_long moves plain words behind the options while it scans, which would change
// the caller's array. The outcome of the call is not looked at here; only the array is.
TEST(CommandLineReaderTest, LeavesTheArgumentsInPlace) {
  // Plain words stand before, between and after the switches, so a reader that permutes cannot go
  // unnoticed. It would turn this line into "--hide-window --no-shortcut -- extra x y", with the
  // program path still in front.
  Argv argv("/opt/velmora/starter", {"extra", "--hide-window", "x", "--no-shortcut", "--", "y"});
  // The one extra element takes in the closing null pointer: seven strings make eight entries, and
  // the null has to stay in its place too.
  const std::vector<char*> before(argv.argv(), argv.argv() + argv.argc() + 1);
  (void)read_command_line(argv.argc(), argv.argv());
  // This compares addresses, not text. It notices entries that were swapped, replaced or cleared,
  // but not characters changed inside a string.
  EXPECT_EQ(std::vector<char*>(argv.argv(), argv.argv() + argv.argc() + 1), before);
}

// The kernel gives a program at least its name, but nothing in the reader
// may depend on it.
TEST(CommandLineReaderTest, ReadsAnEmptyArgumentList) {
  // The array is built by hand because Argv puts a program path first and so cannot produce an
  // argc of 0. Its single element is the closing null: a reader that skipped the program path
  // without checking the count would start at index 1, past the end of the array.
  char* argv[] = {nullptr};
  // With no words at all the result is the same as for a program path alone: an empty directory
  // and both switches off.
  EXPECT_EQ(describe(read_command_line(0, argv)), accepted("", false, false));
}

}  // namespace
