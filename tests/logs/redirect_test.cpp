/*
 * Redirects standard output and error inside child processes and checks from the parent which
 * bytes reached the log directory and which reached the two files standing for the terminal. A
 * child points descriptors 1 and 2 at those files, redirects, prints and ends; the parent gets a
 * ChildEnd back and only then reads the files. Redirection changes descriptors of the whole
 * process and the last bytes arrive while that process is ending, so the test process cannot
 * redirect itself. Two tests hand in their own pump starter, one that fails and one that starts
 * late.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "launcher_harness.h"
#include "exit_drain.h"
#include "output_pump.h"
#include "logs/redirect.h"
#include "main/report.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;

// Keyed by name, so one comparison checks the contents and also that no further file exists,
// whatever order the directory is walked in.
Files files_in(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}

void write_text(int fd, std::string_view text) { (void)write_all(fd, text.data(), text.size()); }

// Each child starts with its standard output and error on files of the
// test's own, standing for the terminal the launcher was started from.
class RedirectTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(logs_);
    fs::create_directory(terminal_);
  }

  void point_at_terminal() {
    for (const auto& [fd, name] : {std::pair{STDOUT_FILENO, "out"}, std::pair{STDERR_FILENO, "err"}}) {
      // Needs descriptors 0 to 2 open: if open returned fd itself, dup2 would change nothing and
      // the close would shut it again. The close-on-exec flag stays with the temporary descriptor,
      // since dup2 does not copy it.
      const int file = ::open((terminal_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(file, fd);
      ::close(file);
    }
  }

  std::string terminal(const char* name) const { return read_file(terminal_ / name); }

  TempDir root_;
  const fs::path logs_ = root_.path() / "logs";
  const fs::path terminal_ = root_.path() / "terminal";
};

TEST_F(RedirectTest, EachPairIsRotatedOnceAndTheCurrentFilesHoldOnlyThisRun) {
  write_file(logs_ / "app.log", "last run's output\n");
  write_file(logs_ / "app.log.old", "older output\n");
  write_file(logs_ / "app_err.log", "last run's errors\n");
  write_file(logs_ / "app_err.log.old", "older errors\n");
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output(logs_.string());
    write_text(STDOUT_FILENO, "this run's output\n");
    write_text(STDERR_FILENO, "this run's errors\n");
    // exit rather than _exit, so that exit handlers and the flush of the C library's buffers still
    // run.
    std::exit(0);
  });
  ASSERT_EQ(end.exit_status, 0);
  // The older texts are gone: last run's file replaced the .old one, so a single earlier run is
  // kept.
  EXPECT_EQ(files_in(logs_), (Files{{"app.log", "this run's output\n"},
                                    {"app.log.old", "last run's output\n"},
                                    {"app_err.log", "this run's errors\n"},
                                    {"app_err.log.old", "last run's errors\n"}}));
  EXPECT_EQ(terminal("out"), "");
  EXPECT_EQ(terminal("err"), "");
}

TEST_F(RedirectTest, AFirstLaunchMovesNothingAndCreatesBothCurrentFiles) {
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output(logs_.string());
    std::exit(0);
  });
  ASSERT_EQ(end.exit_status, 0);
  EXPECT_EQ(files_in(logs_), (Files{{"app.log", ""}, {"app_err.log", ""}}));
}

TEST_F(RedirectTest, AMissingDirectoryLeavesStandardErrorAndDiscardsStandardOutput) {
  const fs::path missing = root_.path() / "missing";
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output(missing.string());
    // More than a pipe holds: the pump must keep reading into nothing.
    for (int i = 0; i < 1000; ++i) write_text(STDOUT_FILENO, std::string(1000, 'o') + "\n");
    write_text(STDERR_FILENO, "still on the terminal\n");
    std::exit(0);
  });
  ASSERT_EQ(end.exit_status, 0);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(list_tree(root_.path()), (std::vector<std::string>{"logs/", "terminal/", "terminal/err", "terminal/out"}));
  EXPECT_EQ(terminal("out"), "");
  EXPECT_EQ(terminal("err"), "still on the terminal\n");
}

TEST_F(RedirectTest, AClosedStandardDescriptorAtStartBreaksNothing) {
  // A new descriptor takes the lowest free number, so whatever is opened next in the child lands
  // on the closed one, possibly the very number the redirection is about to replace.
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE("descriptor " + std::to_string(closed));
    // Logs of the round before would be rotated into .old files and break the exact comparison.
    fs::remove_all(logs_);
    fs::create_directory(logs_);
    const ChildEnd end = run_in_child([&] {
      point_at_terminal();
      ::close(closed);
      redirect_output(logs_.string());
      write_text(STDOUT_FILENO, "out\n");
      write_text(STDERR_FILENO, "err\n");
      std::exit(0);
    });
    ASSERT_EQ(end.exit_status, 0);
    EXPECT_EQ(files_in(logs_), (Files{{"app.log", "out\n"}, {"app_err.log", "err\n"}}));
  }
}

TEST_F(RedirectTest, APumpThatCannotStartGivesStandardOutputBack) {
  const ChildEnd end = run_in_child(
      [&] {
        point_at_terminal();
        redirect_output_with(logs_.string(), [](const std::string&, UniqueFd, PumpDrain*) { return false; });
        // Far more than a pipe holds: with nobody reading, this would block.
        for (int i = 0; i < 1000; ++i) write_text(STDOUT_FILENO, std::string(999, 'o') + "\n");
        write_text(STDERR_FILENO, "err\n");
        std::exit(0);
      },
      std::chrono::seconds(20));
  ASSERT_FALSE(end.timed_out);
  ASSERT_EQ(end.exit_status, 0);
  // Each of the 1000 lines is 999 letters and a newline, so this leaves no room for a lost byte.
  EXPECT_EQ(terminal("out").size(), 1000u * 1000u);
  EXPECT_EQ(files_in(logs_), (Files{{"app_err.log", "err\n"}}));
}

// The number makes a lost, doubled or swapped line visible. A line takes 34 bytes plus its digits:
// 1000 lines come to 36,890 bytes, under the 65,536 a Linux pipe holds by default, and 3000 lines
// to 112,890, over it.
std::string printed_line(int number) { return "line " + std::to_string(number) + " of the application's output\n"; }

// Lines printed right before the process ends: the first half straight to
// the descriptor, the rest through the C library's buffer, which exit
// flushes last.
void print_lines(int count) {
  // Direct writes have to come first, or they would overtake text still waiting in the buffer.
  // With 3000 lines, 0 to 1499 go straight out and 1500 to 2999 through stdio.
  for (int i = 0; i < count; ++i) {
    if (i < count / 2)
      write_text(STDOUT_FILENO, printed_line(i));
    else
      std::fputs(printed_line(i).c_str(), stdout);
  }
}

std::string printed_lines(int count) {
  std::string lines;
  for (int i = 0; i < count; ++i) lines += printed_line(i);
  return lines;
}

TEST_F(RedirectTest, EverythingPrintedBeforeExitReachesTheLog) {
  // The race between the pump and the end of the process depends on timing, so one launch proves
  // little.
  for (int launch = 0; launch < 10; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    const ChildEnd end = run_in_child([&] {
      point_at_terminal();
      redirect_output(logs_.string());
      print_lines(3000);
      std::exit(0);
    });
    ASSERT_EQ(end.exit_status, 0);
    EXPECT_TRUE(read_file(logs_ / "app.log") == printed_lines(3000));
  }
}

// Starts the pump only after the process has printed everything and begun
// to end, so that only waiting at the end can bring the output into the log.
bool start_pump_late(const std::string& directory, UniqueFd read_end, PumpDrain* drain) {
  // The thread owns its copy of the directory and the read end, but drain is a bare pointer and
  // must outlive the pump.
  std::thread(
      [](std::string directory, UniqueFd read_end, PumpDrain* drain) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        output_pump(std::move(directory), std::move(read_end), drain);
      },
      directory, std::move(read_end), drain)
      .detach();
  return true;
}

TEST_F(RedirectTest, TheEndOfTheProcessWaitsForAPumpThatIsBehind) {
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output_with(logs_.string(), start_pump_late);
    // Less than the pipe holds, so that nothing waits for the pump here.
    for (int i = 0; i < 1000; ++i) write_text(STDOUT_FILENO, printed_line(i));
    // The pump must also pass on a last line that no newline ends.
    write_text(STDOUT_FILENO, "the last words, without an end");
    std::exit(0);
  });
  ASSERT_EQ(end.exit_status, 0);
  EXPECT_TRUE(read_file(logs_ / "app.log") == printed_lines(1000) + "the last words, without an end");
}

TEST_F(RedirectTest, AFailureReportKeepsThePrintedLinesAndEndsTheErrorLog) {
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output(logs_.string());
    print_lines(3000);
    report_failure(StartError::message("Load JavaRuntime: nothing here"));
  });
  ASSERT_EQ(end.exit_status, 1);
  EXPECT_TRUE(read_file(logs_ / "app.log") == printed_lines(3000));
  EXPECT_EQ(read_file(logs_ / "app_err.log"), "[Starter] err=Load JavaRuntime: nothing here | Launch failed");
}

TEST_F(RedirectTest, AChildHoldingStandardOutputDoesNotKeepTheProcessAlive) {
  // Made before the fork so that the parent keeps a write end: the grandchild's read blocks until
  // the parent closes it after the child has ended.
  int release[2];
  ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
  const ChildEnd end = run_in_child([&] {
    point_at_terminal();
    redirect_output(logs_.string());
    write_text(STDOUT_FILENO, "before the child\n");
    // Forked after the redirection, so it inherits the pipe on descriptor 1. The pump therefore
    // cannot see the end of the pipe while the process is ending, and the wait at exit has to
    // finish by other means.
    if (::fork() == 0) {
      // Holds descriptor 1, the pipe, until the test lets it go.
      ::close(release[1]);
      // A byte or the end of the pipe: either way the test let it go.
      char byte;
      [[maybe_unused]] const ssize_t released = ::read(release[0], &byte, 1);
      ::_exit(0);
    }
    write_text(STDOUT_FILENO, "after the child, without an end");
    std::exit(0);
  });
  ::close(release[0]);
  ::close(release[1]);
  ASSERT_EQ(end.exit_status, 0);
  // A silent child must not cost the whole wait.
  EXPECT_LT(end.elapsed, exit_drain_limit)
      << std::chrono::duration_cast<std::chrono::milliseconds>(end.elapsed).count() << " ms";
  EXPECT_EQ(read_file(logs_ / "app.log"), "before the child\nafter the child, without an end");
}

}  // namespace
