#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "child_process.h"
#include "launcher_harness.h"
#include "log_directory.h"
#include "exit_drain.h"
#include "output_pump.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

// `count` lines of exactly `length` bytes, each starting with its number so
// that a line out of place shows.
std::string numbered_lines(std::size_t count, std::size_t length) {
  std::string text;
  text.reserve(count * length);
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = std::to_string(i) + ':';
    line.resize(length - 1, static_cast<char>('a' + i % 26));
    text += line;
    text += '\n';
  }
  return text;
}

// Waits for a condition the pump brings about, failing after a generous limit.
template <typename Condition>
bool eventually(Condition condition) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::uintmax_t size_or_zero(const fs::path& path) {
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A pump on a fresh pipe, run on a thread of the test and joined at the end
// of the input.
class RunningPump {
public:
  explicit RunningPump(const fs::path& directory, std::optional<LogSink> first_sink = std::nullopt,
                       PumpDrain* drain = nullptr) {
    start(directory, std::move(first_sink), drain);
  }
  /// With a drain that watches the pipe, as the launch sets one up.
  RunningPump(const fs::path& directory, std::unique_ptr<PumpDrain>& watching_drain) {
    start(directory, std::nullopt, nullptr, &watching_drain);
  }
  ~RunningPump() { finish(); }

  void write(std::string_view bytes) { ASSERT_TRUE(write_all(write_end_.get(), bytes.data(), bytes.size())); }
  int write_end() const { return write_end_.get(); }
  /// Ends the input and waits for the pump to end.
  void finish() {
    write_end_.reset();
    if (thread_.joinable()) thread_.join();
  }

private:
  void start(const fs::path& directory, std::optional<LogSink> first_sink, PumpDrain* drain,
             std::unique_ptr<PumpDrain>* watching_drain = nullptr) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    write_end_.reset(ends[1]);
    UniqueFd read_end(ends[0]);
    if (watching_drain != nullptr) {
      *watching_drain = PumpDrain::create(read_end.get());
      drain = watching_drain->get();
    }
    if (first_sink)
      thread_ = std::thread(output_pump_into, std::move(*first_sink), directory.string(), std::move(read_end), drain);
    else
      thread_ = std::thread(output_pump, directory.string(), std::move(read_end), drain);
  }

  UniqueFd write_end_;
  std::thread thread_;
};

class OutputPumpTest : public testing::Test {
protected:
  fs::path log(std::string_view name) const { return directory_.path() / name; }
  Files pump(std::string_view input) {
    RunningPump running(directory_.path());
    running.write(input);
    running.finish();
    return files_in(directory_.path());
  }

  TempDir directory_;
};

TEST_F(OutputPumpTest, CopiesEveryByteUnchanged) {
  struct Case {
    const char* name;
    std::string input;
  };
  const Case cases[] = {
      {"nothing at all", ""},
      {"one line", "hello\n"},
      {"last line without an end", "first\nsecond"},
      {"empty lines", "\n\n\n"},
      {"bytes that are not text", std::string("\0\r\n\xff\xfe\t\x1b[0m\n", 12)},
      {"many short lines", numbered_lines(50'000, 16)},
      {"a line of 100,000 bytes", "before\n" + std::string(100'000 - 1, 'L') + "\nafter\n"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempDir directory;
    RunningPump running(directory.path());
    running.write(test_case.input);
    running.finish();
    EXPECT_EQ(files_in(directory.path()), (Files{{"app.log", test_case.input}}));
  }
}

TEST_F(OutputPumpTest, RotatesRightAfterTheLineThatReachesTwentyMebibytes) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t expected_previous_size;
  };
  const std::size_t mebibyte = 1024 * 1024;
  // A line longer than the pump collects at once, passing the limit while
  // it is written out in pieces: the rotation still waits for its end.
  const std::string long_line_across = numbered_lines(19 * 1024, 1024) + std::string(3 * mebibyte - 1, 'L') + "\n";
  const Case cases[] = {
      {"25 MiB of 1024-byte lines", numbered_lines(25 * 1024, 1024), 20 * mebibyte},
      {"exactly 20 MiB", numbered_lines(20 * 1024, 1024), 20 * mebibyte},
      {"1000-byte lines pass the limit", numbered_lines(25'000, 1000), 20'972'000},
      {"100-byte lines pass the limit", numbered_lines(262'144, 100), 20'971'600},
      {"a long line passes the limit", long_line_across + numbered_lines(10, 64), long_line_across.size()},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempDir directory;
    write_file(directory.path() / "app.log.old", "the run before the last\n");
    write_file(directory.path() / "app.log", "the last run\n");
    RunningPump running(directory.path());
    running.write(test_case.input);
    running.finish();
    const Files files = files_in(directory.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.at("app.log.old") == test_case.input.substr(0, test_case.expected_previous_size))
        << "app.log.old holds " << files.at("app.log.old").size() << " bytes";
    EXPECT_TRUE(files.at("app.log") == test_case.input.substr(test_case.expected_previous_size))
        << "app.log holds " << files.at("app.log").size() << " bytes";
  }
}

TEST_F(OutputPumpTest, AFailedWriteDropsWhatItCarriedAndRotates) {
  fs::create_symlink("/dev/full", log("app.log"));
  UniqueFd full = open_log_file(LogDirectory::open(directory_.path().string()), "app.log");
  ASSERT_TRUE(full);
  RunningPump running(directory_.path(), LogSink(std::move(full)));
  running.write("lost on a full device\n");
  // The rotation moves the link aside and opens a fresh app.log.
  ASSERT_TRUE(eventually([&] { return fs::is_regular_file(fs::symlink_status(log("app.log"))); }));
  running.write("kept\n");
  running.finish();
  EXPECT_EQ(fs::read_symlink(log("app.log.old")), "/dev/full");
  EXPECT_EQ(read_file(log("app.log")), "kept\n");
}

TEST_F(OutputPumpTest, MissingDirectoryDiscardsOutputAndRetriesAfterEachTwentyMebibytes) {
  const fs::path missing = directory_.path() / "missing";
  EXPECT_TRUE(open_log(missing.string()).discards());

  const std::string twenty_mebibytes = numbered_lines(20 * 1024, 1024);
  const std::size_t last_line = twenty_mebibytes.size() - 1024;
  RunningPump running(missing);
  running.write(std::string_view(twenty_mebibytes).substr(0, last_line));
  EXPECT_FALSE(fs::exists(missing));
  // The line that brings the discarded output to the limit is written only
  // now, so the directory is there when the pump tries again.
  fs::create_directory(missing);
  running.write(std::string_view(twenty_mebibytes).substr(last_line));
  running.write("after the retry\n");
  running.finish();
  EXPECT_EQ(files_in(missing), (Files{{"app.log", "after the retry\n"}}));
}

TEST_F(OutputPumpTest, ALongLineIsWrittenWhileItIsStillOpen) {
  // Were the pump to hold a line until its end, a line without one would
  // grow the process without bound.
  const std::string open_part = numbered_lines(3 * 1024, 1024).substr(0, 3 * 1024 * 1024 - 1);
  std::string without_ends = open_part;
  std::replace(without_ends.begin(), without_ends.end(), '\n', ' ');
  RunningPump running(directory_.path());
  running.write(without_ends);
  EXPECT_TRUE(eventually([&] { return size_or_zero(log("app.log")) >= 2 * 1024 * 1024; }));
  running.write("end\n");
  running.finish();
  EXPECT_TRUE(read_file(log("app.log")) == without_ends + "end\n");
}

// The peak resident size of this process, in KiB.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

TEST_F(OutputPumpTest, AHundredMegabyteLineKeepsThePumpSmall) {
  const fs::path report = log("growth");
  const ChildEnd end = run_in_child([&] {
    const long before = peak_resident_kib();
    {
      // The discarding sink: only the pump's own memory is measured.
      RunningPump running(directory_.path() / "missing");
      const std::string piece(64 * 1024, 'x');
      for (int i = 0; i < 100 * 1024 * 1024 / static_cast<int>(piece.size()); ++i) running.write(piece);
      running.write("\n");
    }
    std::ofstream(report) << peak_resident_kib() - before;
  });
  ASSERT_EQ(end.exit_status, 0);
  EXPECT_LT(std::stol(read_file(report)), 32 * 1024) << "KiB of growth";
}

TEST_F(OutputPumpTest, DrainAnswersOnceThePipeIsEmptyThoughAWriterStillHoldsIt) {
  const std::unique_ptr<PumpDrain> drain = PumpDrain::create();
  ASSERT_TRUE(drain);
  RunningPump running(directory_.path(), std::nullopt, drain.get());
  running.write("one\ntwo without an end yet");
  EXPECT_TRUE(drain->request_and_wait(exit_drain_limit));
  EXPECT_EQ(read_file(log("app.log")), "one\ntwo without an end yet");
  running.write("\nthree\n");
  running.finish();
  EXPECT_EQ(read_file(log("app.log")), "one\ntwo without an end yet\nthree\n");
}

TEST_F(OutputPumpTest, DrainWithoutAPumpGivesUpAtItsLimit) {
  const std::unique_ptr<PumpDrain> drain = PumpDrain::create();
  ASSERT_TRUE(drain);
  EXPECT_FALSE(drain->caught_up(STDOUT_FILENO));
  EXPECT_FALSE(drain->request_and_wait(std::chrono::milliseconds(20)));
}

// The end of the process skips waiting when the drain says the pump has
// caught up, so that must never be said while a byte written before it is
// still missing from the log: checked at the earliest moment it is said,
// after every write, for writes of one line, many lines and parts of lines.
TEST_F(OutputPumpTest, CaughtUpIsSaidOnlyOnceEverythingWrittenIsInTheLog) {
  std::unique_ptr<PumpDrain> drain;
  RunningPump running(directory_.path(), drain);
  ASSERT_TRUE(drain);
  std::string written;
  const std::string lines = numbered_lines(2000, 37);
  std::size_t at = 0;
  for (int round = 0; at < lines.size(); ++round) {
    // 1, 37, 200 or 5000 bytes: within a line, one line, several, many.
    const std::size_t sizes[] = {1, 37, 200, 5000};
    const std::size_t size = std::min(sizes[round % 4], lines.size() - at);
    running.write(std::string_view(lines).substr(at, size));
    written.append(lines, at, size);
    at += size;
    const bool line_open = written.back() != '\n';
    if (line_open) {
      // The pump holds an unfinished line back, so it cannot have caught up.
      EXPECT_FALSE(drain->caught_up(running.write_end()));
      continue;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!drain->caught_up(running.write_end())) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "never caught up";
      std::this_thread::yield();
    }
    ASSERT_EQ(read_file(log("app.log")), written) << "after round " << round;
  }
  // Descriptor 1 pointed elsewhere by then says nothing about the pipe.
  const UniqueFd elsewhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  EXPECT_FALSE(drain->caught_up(elsewhere.get()));
  running.write("the last words, without an end");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(drain->caught_up(running.write_end()));
  EXPECT_TRUE(drain->request_and_wait(exit_drain_limit));
  EXPECT_EQ(read_file(log("app.log")), written + "the last words, without an end");
}

}  // namespace
