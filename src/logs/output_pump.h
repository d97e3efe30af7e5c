#pragma once

// The parts of the log redirection that the launch itself does not call:
// the standard-output log, its pump and the seams the tests drive.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "utils/system.h"

inline constexpr std::string_view output_log_name = "app.log";
inline constexpr std::string_view output_log_previous_name = "app.log.old";
inline constexpr std::string_view error_log_name = "app_err.log";
inline constexpr std::string_view error_log_previous_name = "app_err.log.old";

/// app.log is rotated after the line that brings it to this size or past it.
inline constexpr std::uint64_t rotate_limit_bytes = 20 * 1024 * 1024;
/// The most the pump asks of the pipe at once.
inline constexpr std::size_t pump_read_bytes = 8192;
/// A line still open past this size is written out in pieces, so that a
/// line without an end cannot grow the process.
inline constexpr std::size_t collected_line_limit_bytes = 1024 * 1024;
/// How long the end of the process waits for the pump at most.
inline constexpr std::chrono::milliseconds exit_drain_limit{2000};

/// Where the pump writes: the opened app.log, or a sink that takes
/// everything and keeps nothing.
class LogSink {
public:
  static LogSink discarding() { return LogSink(); }
  explicit LogSink(UniqueFd file) : file_(std::move(file)) {}

  bool discards() const { return !file_.valid(); }
  /// Writes every byte; the error is the errno value of the failed write.
  std::expected<void, int> write(const char* bytes, std::size_t size) const;

private:
  LogSink() = default;
  UniqueFd file_;
};

/// `fd`, or a copy of it above the standard descriptors when it took one of
/// their numbers because that one was closed: a later duplication onto that
/// number would overwrite it. Invalid when the copy fails.
UniqueFd above_standard_descriptors(UniqueFd fd);

/// Opens a current log file: write-only, created, truncated, close-on-exec,
/// 0666 under the umask, never on a standard descriptor. Invalid on failure.
UniqueFd open_log_file(const std::string& path);

/// Moves app.log to app.log.old when it exists and opens a fresh app.log in
/// `directory`; the discarding sink when it cannot be opened. Never fails.
LogSink open_log(const std::string& directory);

/// Lets the end of the process wait until the pump has written out all it
/// was given. The exit side first looks whether the pump has caught up
/// already, which costs it nothing; otherwise it asks once, and the pump
/// answers when the pipe is at its end, or empty with everything collected
/// so far written.
class PumpDrain {
public:
  /// `read_end` is the pump's end of the pipe, remembered by identity only
  /// (nothing holds the pipe open for it); without one (-1) the exit side
  /// always asks. Nothing when the two event descriptors cannot be made.
  static std::unique_ptr<PumpDrain> create(int read_end = -1);

  /// Exit side: true when everything written into the pipe through `output`
  /// (descriptor 1 at the end of the process) before this call is in the log
  /// already; false as well when `output` is no longer that pipe. Never
  /// blocks and never wakes the pump.
  bool caught_up(int output) const;
  /// Exit side: asks, then waits at most `limit`. True when the pump answered.
  bool request_and_wait(std::chrono::milliseconds limit);

  /// Pump side.
  bool requested() const { return requested_.load(); }
  int wake_descriptor() const { return wake_.get(); }
  void report_drained();
  /// Called just before the pump waits for input, with everything it has
  /// read written out, and again (false) as soon as the wait ends.
  void set_waiting_with_nothing_held(bool waiting) { idle_.store(waiting); }

private:
  PumpDrain(UniqueFd wake, UniqueFd drained) : wake_(std::move(wake)), drained_(std::move(drained)) {}

  std::atomic<bool> requested_{false};
  std::atomic<bool> idle_{false};
  UniqueFd wake_;     // the exit side signals the pump here
  UniqueFd drained_;  // and the pump answers here
  // The pipe's identity; a copy of its descriptor would keep it open for
  // reading after the pump ended, and writers would block on it.
  bool pipe_known_ = false;
  dev_t pipe_device_ = 0;
  ino_t pipe_inode_ = 0;
};

/// The body of the pump thread: opens the log with `open_log` and copies the
/// pipe into it until the pipe ends. `drain` may be null; when given it must
/// outlive the pump.
void output_pump(std::string directory, UniqueFd read_end, PumpDrain* drain = nullptr);

/// `output_pump` with its first sink given, for the tests that need a sink
/// no rotation would produce (a file whose writes fail).
void output_pump_into(LogSink sink, std::string directory, UniqueFd read_end, PumpDrain* drain = nullptr);

/// Starts the pump on a detached thread; false when no thread could be made
/// (the read end is then closed).
using PumpStarter = bool (*)(std::string directory, UniqueFd read_end, PumpDrain* drain);
bool start_pump_thread(std::string directory, UniqueFd read_end, PumpDrain* drain);

/// `redirect_output` with the way of starting the pump given.
void redirect_output_with(const std::string& base_directory, PumpStarter start_pump);
