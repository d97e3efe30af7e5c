// Whole launches with system calls failing or interrupted: each fault gives
// the launch's specified outcome, and never a crash, a hang or lost output.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "fault_launch.h"

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

const Files previous_logs = {{"app.log", "previous output\n"},
                             {"app.log.old", "older output\n"},
                             {"app_err.log", "previous errors\n"},
                             {"app_err.log.old", "older errors\n"}};

void write_previous_logs(const FaultLaunch& launch) {
  for (const auto& [name, content] : previous_logs) write_file(launch.data() / name, content);
}

std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.insert(entry.path().filename().string());
  return names;
}

std::string replaced(std::string text, const std::string& placeholder, const std::string& value) {
  for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) text.replace(at, placeholder.size(), value);
  return text;
}

// The application prints three lines and then throws, so every launch
// below has output on both streams and a report line after the redirection.
const std::string lines = printed_lines(1, 3);
const std::string errors = described_exception + report_line("Unexpected exception");

// A fault that never happened would let any of these tests pass.
void expect_every_rule_struck(const FaultLaunch& launch, const std::string& faults) {
  const std::size_t rules = faults.empty() ? 0 : std::count(faults.begin(), faults.end(), ';') + 1;
  const std::vector<long> struck = launch.struck();
  ASSERT_EQ(struck.size(), rules);
  for (std::size_t i = 0; i < rules; ++i) EXPECT_GT(struck[i], 0) << "rule " << i + 1 << " never struck";
}

struct StreamCase {
  std::string name;
  std::string faults;  ///< "{data}" stands for the data directory
  std::optional<int> status;
  std::string standard_output;
  std::string standard_error;
  Files files;
  std::vector<std::string> settings = {"FAKE_JVM_PRINT=3", "FAKE_JVM_THROW=1"};
};

const Files rotated = {{"app.log", lines},
                       {"app.log.old", "previous output\n"},
                       {"app_err.log", errors},
                       {"app_err.log.old", "previous errors\n"}};
// Standard output left where it was: the pump never ran, app.log untouched.
const Files output_not_redirected = {{"app.log", "previous output\n"},
                                     {"app.log.old", "older output\n"},
                                     {"app_err.log", errors},
                                     {"app_err.log.old", "previous errors\n"}};

const StreamCase stream_cases[] = {
    {"no fault", "", 1, "", "", rotated},
    {"pipe2 fails", "pipe2:EMFILE", 1, lines, "", output_not_redirected},
    {"dup2 onto standard output fails", "dup2:EBUSY:fd=1", 1, lines, "", output_not_redirected},
    // The pump has nothing to read from: standard output is put back.
    {"pthread_create fails", "pthread_create:EAGAIN", 1, lines, "", output_not_redirected},
    {"dup2 onto standard error fails",
     "dup2:EBUSY:fd=2",
     1,
     "",
     errors,
     {{"app.log", lines},
      {"app.log.old", "previous output\n"},
      {"app_err.log", ""},
      {"app_err.log.old", "previous errors\n"}}},
    // The current files are truncated all the same; only app.log.old, removed
    // before its rename, is gone.
    {"rename fails",
     "rename:EXDEV",
     1,
     "",
     "",
     {{"app.log", lines}, {"app_err.log", errors}, {"app_err.log.old", "older errors\n"}}},
    {"unlink fails", "unlink:EACCES", 1, "", "", rotated},
    {"every open, dup2 and readlink interrupted once", "open:EINTR:every=2;dup2:EINTR:every=2;readlink:EINTR:every=2",
     1, "", "", rotated},
    // A report that cannot be written is lost; the status stays.
    {"standard error's disk full",
     "write:ENOSPC:fd=2",
     1,
     "",
     "",
     {{"app.log", lines},
      {"app.log.old", "previous output\n"},
      {"app_err.log", ""},
      {"app_err.log.old", "previous errors\n"}}},
    // Nothing in the directory may be touched: standard error stays, and
    // standard output is read and dropped. The directory itself opens; each
    // call on a file in it fails.
    {"log directory not accessible", "open:EACCES:path={data}/;rename:EACCES:path={data}/;unlink:EACCES:path={data}/",
     1, "", errors, previous_logs},
    // The same when the directory cannot be opened at all: no call reaches
    // a file in it.
    {"log directory cannot be opened", "open:EACCES:path={data}", 1, "", errors, previous_logs},
    // The pump ends at a read error; the application must not block on the
    // pipe it no longer reads, however much it prints.
    {"the pump's read fails",
     "read:EIO:path=pipe",
     0,
     "",
     "",
     {{"app.log", ""},
      {"app.log.old", "previous output\n"},
      {"app_err.log", ""},
      {"app_err.log.old", "previous errors\n"}},
     {"FAKE_JVM_PRINT=20000"}},
    {"runtime library does not load",
     "dlopen:ENOENT:path=libjvm.so",
     1,
     "",
     "",
     {{"app.log", ""},
      {"app.log.old", "previous output\n"},
      {"app_err.log",
       report_line("Load JavaRuntime: /nonexistent/injected-failure.so: cannot open shared object file: No "
                   "such file or directory")},
      {"app_err.log.old", "previous errors\n"}}},
    // Reading the package: interrupted and one-byte reads still give the
    // whole manifest.
    {"every read of the package interrupted once", "pread:EINTR:path=velmora.jar,every=2", 1, "", "", rotated},
    {"the package read one byte at a time", "pread:short:path=velmora.jar", 1, "", "", rotated},
    // Failures before the redirection: the report on the inherited standard
    // error, no log file touched.
    {"reading the package fails", "pread:EIO:path=velmora.jar", 1, "",
     report_line("Resolve app metadata: Input/output error (os error 5)"), previous_logs},
    {"package not readable", "open:EACCES:path=velmora.jar", 1, "",
     report_line("Resolve app metadata: Permission denied (os error 13)"), previous_logs},
    {"/proc/self/exe not readable", "readlink:EACCES:path=/proc/self/exe", 1, "",
     report_line("App dir not found: Permission denied (os error 13)"), previous_logs},
    {"/proc/self/exe missing", "readlink:ENOENT:path=/proc/self/exe", 1, "",
     report_line("App dir not found: no /proc/self/exe available. Is /proc mounted?"), previous_logs},
    {"/proc/self/exe not readable the second time", "readlink:EACCES:path=/proc/self/exe,after=1", 1, "",
     report_line("Resolve startup parameters: Permission denied (os error 13)"), previous_logs},
};

TEST(FaultLaunchTest, EachFaultLeavesEachStreamWhereItBelongs) {
  for (const StreamCase& fault : stream_cases) {
    SCOPED_TRACE(fault.name);
    const FaultLaunch launch;
    write_previous_logs(launch);
    const RunResult result = launch.run(replaced(fault.faults, "{data}", launch.data().string()), fault.settings);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, std::nullopt);
    EXPECT_EQ(result.exit_status, fault.status) << result.standard_error;
    EXPECT_EQ(result.standard_output, fault.standard_output);
    EXPECT_EQ(result.standard_error, fault.standard_error);
    EXPECT_EQ(launch.data_files(), fault.files);
    expect_every_rule_struck(launch, fault.faults);
  }
}

// Every call is interrupted once (or moves a single byte) before it goes
// through: the pump's reads and writes, and the report line's writes before
// and after the redirection.
TEST(FaultLaunchTest, InterruptedAndShortCallsLoseNothingAndDoubleNothing) {
  const struct {
    const char* name;
    std::string faults;
    long lines;
  } cases[] = {
      {"interrupted", "read:EINTR:every=2;write:EINTR:path=app.log,every=2;write:EINTR:fd=2,every=2", 20'000},
      {"one byte at a time", "read:short;write:short:path=app.log;write:short:fd=2", 2'000},
  };
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.name);
    const FaultLaunch launch;
    RunResult result = launch.run(fault.faults, {"FAKE_JVM_PRINT=" + std::to_string(fault.lines), "FAKE_JVM_THROW=1"});
    EXPECT_EQ(result.exit_status, 1) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(launch.data_files(), (Files{{"app.log", printed_lines(1, fault.lines)}, {"app_err.log", errors}}));
    expect_every_rule_struck(launch, fault.faults);

    fs::remove(launch.installation().jar);
    result = launch.run(fault.faults);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, report_line("Resolve app metadata: No such file or directory (os error 2)"));
    EXPECT_GT(launch.struck().at(2), 0) << "the report line was not interrupted";
  }
}

// A failed write drops what it carried and moves on to a fresh app.log; the
// lines before are in app.log.old, the lines after land in app.log, and no
// line is cut or written twice.
TEST(FaultLaunchTest, FailedLogWritesDropWholeLinesRotateAndLaterLinesLand) {
  constexpr long total = 20'000;
  const struct {
    const char* name;
    std::string faults;
  } cases[] = {
      {"disk full once", "write:ENOSPC:path=app.log,after=2,count=1"},
      {"input/output error three times", "write:EIO:path=app.log,after=2,every=3,count=3"},
  };
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.name);
    const FaultLaunch launch;
    write_file(launch.data() / "app.log", "previous output\n");
    const RunResult result = launch.run(fault.faults, {"FAKE_JVM_PRINT=" + std::to_string(total)});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    expect_every_rule_struck(launch, fault.faults);

    const Files files = launch.data_files();
    ASSERT_TRUE(files.contains("app.log") && files.contains("app.log.old"));
    const auto before = line_numbers(files.at("app.log.old"));
    const auto after = line_numbers(files.at("app.log"));
    ASSERT_TRUE(before && after) << "a line was cut";
    ASSERT_FALSE(after->empty());
    EXPECT_EQ(after->back(), total);
    // Each file holds one unbroken run of lines, the older one first, with
    // the dropped lines between them.
    for (const std::vector<long>* run : {&*before, &*after}) {
      for (std::size_t i = 1; i < run->size(); ++i) {
        ASSERT_EQ((*run)[i], (*run)[i - 1] + 1);
      }
    }
    const long first_after = after->front();
    if (!before->empty()) {
      EXPECT_LT(before->back() + 1, first_after);
    }
    EXPECT_GT(first_after, 1) << "nothing was dropped";
  }
}

// A closed standard descriptor is "/dev/null" from the start: nothing the
// launcher opens takes its number, so no report or output lands in a file
// it opened for something else.
TEST(FaultLaunchTest, ClosedStandardDescriptorsAtStart) {
  const std::set<int> closed_sets[] = {{0}, {1}, {2}, {0, 1, 2}};
  for (const std::set<int>& closed : closed_sets) {
    std::string name = "closed:";
    for (int fd : closed) {
      name += ' ';
      name += std::to_string(fd);
    }
    SCOPED_TRACE(name);
    const FaultLaunch launch;
    const std::string package = read_file(launch.installation().jar);
    RunOptions options;
    options.closed_descriptors = closed;

    RunResult result = launch.run("", {"FAKE_JVM_PRINT=3"}, options);
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(launch.data_files(), (Files{{"app.log", lines}, {"app_err.log", ""}}));

    result = launch.run("", {"FAKE_JVM_PRINT=3", "FAKE_JVM_THROW=1"}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(launch.data_files(),
              (Files{{"app.log", lines}, {"app.log.old", lines}, {"app_err.log", errors}, {"app_err.log.old", ""}}));
    EXPECT_EQ(read_file(launch.installation().jar), package);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "");

    fs::remove_all(launch.data());
    fs::create_directory(launch.data());
    fs::remove(launch.installation().jar);
    result = launch.run("", {}, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error,
              closed.contains(2) ? "" : report_line("Resolve app metadata: No such file or directory (os error 2)"));
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(names_in(launch.installation().directory), (std::set<std::string>{"jre", "starter"}));
    EXPECT_EQ(launch.data_files(), Files{});
  }
}

// Without "/dev/null" a closed descriptor cannot be made safe, and the
// launcher stops before it could write anywhere.
TEST(FaultLaunchTest, AClosedDescriptorThatCannotBeFilledAborts) {
  const FaultLaunch launch;
  RunOptions options;
  options.closed_descriptors = {1};
  const RunResult result = launch.run("open:EMFILE:path=/dev/null", {"FAKE_JVM_PRINT=3"}, options);
  EXPECT_EQ(result.signal, SIGABRT);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(launch.data_files(), Files{});
}

// Runs the launch with standard error on a pipe whose reading end is
// already closed, standard output on /dev/null; the wait status.
std::optional<int> run_with_broken_standard_error(const FaultLaunch& launch, const std::vector<std::string>& settings,
                                                  const std::vector<std::string>& arguments) {
  std::vector<std::string> argument_list = {launch.installation().starter.string()};
  argument_list.insert(argument_list.end(), arguments.begin(), arguments.end());
  Command command =
      command_for(launch.installation().starter, std::move(argument_list), launch.environment("", settings));
  std::vector<char*> argv, envp;
  for (std::string& argument : command.arguments) argv.push_back(argument.data());
  for (std::string& entry : command.environment) envp.push_back(entry.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  ::close(ends[0]);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(ends[1], 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(command.path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(ends[1]);
  if (child < 0) return std::nullopt;
  int status = 0;
  for (int waited = 0; ::waitpid(child, &status, WNOHANG) == 0; ++waited) {
    if (waited == 30'000) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return status;
}

TEST(FaultLaunchTest, AReportIntoAPipeWithoutReaderEndsWithStatusOne) {
  const FaultLaunch launch;
  {
    // No log directory, so standard error stays on the pipe.
    SCOPED_TRACE("after the redirection");
    const auto status = run_with_broken_standard_error(launch, {"FAKE_JVM_PRINT=3", "FAKE_JVM_THROW=1"},
                                                       {"--base-directory", (launch.root() / "none").string()});
    ASSERT_TRUE(status) << "did not end";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "signal " << WTERMSIG(*status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  }
  {
    SCOPED_TRACE("before the redirection");
    write_file(launch.installation().jar, "not a package");
    const auto status = run_with_broken_standard_error(launch, {}, launch.arguments());
    ASSERT_TRUE(status) << "did not end";
    EXPECT_FALSE(WIFSIGNALED(*status)) << "signal " << WTERMSIG(*status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status;
  }
}

}  // namespace
