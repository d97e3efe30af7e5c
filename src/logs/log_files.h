#pragma once

/// The two log pairs in the data directory: their names, how a current log
/// is opened, and the rotation that moves the last run's log aside. Nothing
/// here reports a failure: each step leaves something the caller goes on with.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "utils/system.h"

namespace starter {

inline constexpr std::string_view output_log_name = "app.log";
inline constexpr std::string_view output_log_previous_name = "app.log.old";
inline constexpr std::string_view error_log_name = "app_err.log";
inline constexpr std::string_view error_log_previous_name = "app_err.log.old";

/// What a rotation does with the previous run's file. Both end alike
/// whenever the rename moves the file, since rename(2) replaces its target
/// in one step. They differ when it fails, and when the two names are hard
/// links of one file: rename(2) then succeeds without doing anything.
enum class PreviousLog {
  /// Removed before the rename (app.log). A failed rename then leaves no
  /// previous file; with linked names the previous name ends up holding the
  /// last run's log.
  RemovedFirst,
  /// Replaced by the rename alone (app_err.log). A failed rename keeps the
  /// previous file; with linked names both stay, and the open that follows
  /// empties both.
  ReplacedByRename,
};

/// A current log file and the previous run's beside it, joined once, so that
/// rotating again allocates nothing.
struct LogPair {
  std::string current;
  std::string previous;
  PreviousLog previous_log;
};

/// app.log and app.log.old in `directory`.
LogPair output_log_pair(const std::string& directory);
/// app_err.log and app_err.log.old in `directory`.
LogPair error_log_pair(const std::string& directory);

/// When the current file exists (its metadata can be read, following links),
/// moves it to the previous name as the pair says. Failures are dropped: the
/// open that follows truncates the current file anyway, which is the most a
/// rotation that cannot move it can do.
void rotate_log(const LogPair& pair);

/// Opens a current log file: write-only, created, truncated, close-on-exec,
/// 0666 under the umask, never on a standard descriptor. Invalid on failure.
UniqueFd open_log_file(const std::string& path);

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

/// Rotates `pair` and opens a fresh current file; the discarding sink when
/// it cannot be opened. Never fails and allocates nothing.
LogSink open_log(const LogPair& pair);

/// `open_log` of the app.log pair in `directory`.
LogSink open_log(const std::string& directory);

}  // namespace starter
