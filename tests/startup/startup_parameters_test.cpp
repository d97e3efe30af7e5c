/*
 * Checks which base directory is resolved, which values are handed through unchanged and which
 * messages failures give. Cases that depend on HOME, the current user or the mounts run their code
 * in a forked child, which sends its result back as text through a pipe. Failures become text as
 * well, so one string comparison in the parent covers success and error alike. Assertions and
 * skips stay in the parent, because a child's test results would vanish with it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <pwd.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "startup/startup_parameters.h"

using namespace starter;

namespace {

// A uid that no test machine gives a user database entry.
constexpr uid_t uid_without_entry = 54321;

// The tests rely on the field order for brace initialisation. {""} sets HOME to an empty string,
// while {std::nullopt} unsets it, and the two lead to different results.
struct Environment {
  std::optional<std::string> home;  ///< nothing: HOME unset
  bool without_user_entry = false;  ///< run as a user the database does not know
};

// Whether a process of this test can become a user without an entry.
bool can_run_without_user_entry() {
  if (::getpwuid(::getuid()) == nullptr) return true;
  return ::getuid() == 0 && ::getpwuid(uid_without_entry) == nullptr;
}

// Runs `body` in a child process with `environment` applied, so that the
// environment and the user of the test process itself never change, and
// returns the text the child produced.
std::string in_child(const Environment& environment, const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    std::string text;
    if (environment.home)
      ::setenv("HOME", environment.home->c_str(), 1);
    else
      ::unsetenv("HOME");
    // A user who already lacks an entry is kept as is, since changing user needs privilege. If
    // setuid fails, body is not run, so a case cannot pass under the wrong user.
    if (environment.without_user_entry && ::getpwuid(::getuid()) != nullptr && ::setuid(uid_without_entry) != 0)
      text = "setuid failed";
    else
      text = body();
    const char* bytes = text.data();
    // A pipe may accept fewer bytes than offered, so the loop goes on from the first unsent byte.
    // The child then leaves through _exit, which skips the exit handlers and buffered output
    // inherited from the parent.
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t written = ::write(ends[1], bytes, left);
      if (written <= 0) break;
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(ends[1]);
  // The parent has to close its own write end first, or read would never report the end of the
  // data. It also reads everything before waiting: a child with more text than the pipe holds
  // would block in write and never exit.
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(ends[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A crash or a non-zero exit replaces whatever text had already arrived.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
  return text;
}

// The base directory, or the failure's text.
std::string resolved_base_directory(const std::string& given, bool premium) {
  Options options;
  options.base_directory = given;
  AppMetadata metadata;
  metadata.premium = premium;
  const Result<StartupParameters> parameters = resolve_startup_parameters(options, metadata, {});
  // The prefix keeps a failure's message from being mistaken for a directory.
  if (!parameters) return "error: " + parameters.error().render();
  return parameters->base_directory;
}

std::optional<std::string> user_database_home() {
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr) return std::nullopt;
  // The entry lives in storage that later lookups may overwrite, so the directory is copied out.
  return std::string(entry->pw_dir);
}

TEST(StartupParametersTest, BaseDirectoryFollowsTheCommandLineThenHomeThenTheUserDatabase) {
  // HOME is a plain pointer here (null: unset), made into an Environment in
  // the loop: GCC 12 at -O3 cannot follow an initializer list of aggregates
  // holding a std::optional<std::string> and warns it may be uninitialised.
  struct Case {
    const char* name;
    const char* home;  ///< null: HOME unset
    std::string given;
    bool premium;
    std::string expected;
  };
  // A vector, because one more case is appended below when the user has an entry. In the invalid
  // UTF-8 case, 0xff can never occur and 0xc3 needs a continuation byte that "(" is not, so each
  // becomes one U+FFFD and "(x" survives.
  std::vector<Case> cases = {
      {"premium edition", "/home/ada", "", true, "/home/ada/.local/velmora"},
      {"foss edition", "/home/ada", "", false, "/home/ada/.local/velmora-foss"},
      {"HOME ending in a slash", "/home/ada/", "", true, "/home/ada/.local/velmora"},
      {"HOME the root", "/", "", false, "/.local/velmora-foss"},
      {"HOME empty is used as is", "", "", true, ".local/velmora"},
      {"HOME not valid UTF-8", "/home/\xff\xc3(x", "", true, "/home/\xEF\xBF\xBD\xEF\xBF\xBD(x/.local/velmora"},
      {"given directory wins over HOME", "/home/ada", "/srv/data", true, "/srv/data"},
      {"given relative directory stays relative", "/home/ada", "data/../dir", false, "data/../dir"},
      {"given single space is not empty", "/home/ada", " ", true, " "},
  };
  const std::optional<std::string> database_home = user_database_home();
  if (database_home) {
    // The premium directory joined below the database's home directory.
    std::string expected = *database_home;
    // A home of "/" gives "/.local/velmora", without a doubled slash.
    if (!expected.ends_with('/')) expected += '/';
    expected += ".local/velmora";
    cases.push_back({"HOME unset: the user database", nullptr, "", true, std::move(expected)});
  }
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Environment environment;
    // A null pointer must not reach std::string, so it leaves the optional empty and HOME unset.
    // An empty string still counts as set.
    if (test_case.home) environment.home = test_case.home;
    EXPECT_EQ(in_child(environment, [&] { return resolved_base_directory(test_case.given, test_case.premium); }),
              test_case.expected);
  }
}

TEST(StartupParametersTest, WithoutHomeOrUserEntryOnlyAGivenDirectoryWorks) {
  if (!can_run_without_user_entry()) GTEST_SKIP() << "cannot become a user without a database entry here";
  const Environment nowhere{std::nullopt, true};
  // The missing home is an error only when no directory is given; the next check succeeds under
  // the same conditions.
  EXPECT_EQ(in_child(nowhere, [] { return resolved_base_directory("", true); }),
            "error: User home directory not found");
  EXPECT_EQ(in_child(nowhere, [] { return resolved_base_directory("/srv/data", false); }), "/srv/data");
  EXPECT_EQ(in_child(nowhere, [] { return home_directory() ? "home" : "none"; }), "none");
}

TEST(StartupParametersTest, HomeDirectoryIsHomeEvenEmptyElseTheUserEntry) {
  // The prefix tells an empty home, "home=", from no home at all, "none".
  const auto home_text = [] {
    const std::optional<std::string> home = home_directory();
    return home ? "home=" + *home : std::string("none");
  };
  EXPECT_EQ(in_child({"/home/ada"}, home_text), "home=/home/ada");
  EXPECT_EQ(in_child({""}, home_text), "home=");
  if (const std::optional<std::string> home = user_database_home()) {
    EXPECT_EQ(in_child({std::nullopt}, home_text), "home=" + *home);
  }
}

TEST(StartupParametersTest, SwitchesArgumentsAndExecutablePathPassThrough) {
  struct Case {
    const char* name;
    bool no_shortcut;
    bool hide_window;
    std::vector<std::string> arguments;
  };
  // The last case lists "--base-directory" "rel/dir" among the arguments while the options say
  // "/srv/data". The options must win and the list must come back untouched, including its empty
  // and spaced items.
  const Case cases[] = {
      {"no arguments", false, false, {}},
      {"one switch", false, true, {"--hide-window"}},
      {"everything as typed",
       true,
       false,
       {"--base-directory", "rel/dir", "--no-shortcut", "", " spaced ", "\xEF\xBF\xBD", "--base-directory=x"}},
  };
  const std::string executable = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    Options options;
    options.base_directory = "/srv/data";
    options.no_shortcut = test_case.no_shortcut;
    options.hide_window = test_case.hide_window;
    const Result<StartupParameters> parameters =
        resolve_startup_parameters(options, AppMetadata{}, test_case.arguments);
    // Stops the test here, because the checks below dereference the result.
    ASSERT_TRUE(parameters) << parameters.error().render();
    EXPECT_EQ(parameters->base_directory, "/srv/data");
    EXPECT_EQ(parameters->no_shortcut, test_case.no_shortcut);
    EXPECT_EQ(parameters->hide_window, test_case.hide_window);
    EXPECT_EQ(parameters->executable_path, executable);
    EXPECT_EQ(parameters->arguments, test_case.arguments);
  }
}

TEST(StartupParametersTest, MissingProcFailsWithItsOwnMessage) {
  // Making the mounts private first keeps the unmount from spreading to the host's namespace, and
  // MNT_DETACH lets it succeed while /proc is in use. The pipe is already open, so the child can
  // still report. If a step is refused, "skip" is returned for the parent to act on.
  const std::string outcome = in_child({"/home/ada"}, []() -> std::string {
    // A private mount namespace lets the child lose /proc alone.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::umount2("/proc", MNT_DETACH) != 0)
      return "skip";
    // With a directory given, a missing home cannot be the cause of the failure.
    return resolved_base_directory("/srv/data", true);
  });
  if (outcome == "skip") GTEST_SKIP() << "no private mount namespace here";
  EXPECT_EQ(outcome, "error: no /proc/self/exe available. Is /proc mounted?");
}

}  // namespace
