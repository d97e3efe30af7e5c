#pragma once

/// The two log pairs in the data directory: their names, how a current log
/// is opened, and the rotation that moves the last run's log aside. Nothing
/// here reports a failure: each step leaves something the caller goes on with.

#include <cstddef>
#include <expected>
#include <string>

#include "utils/system.h"

namespace starter {

inline constexpr const char* output_log_name = "app.log";
inline constexpr const char* output_log_previous_name = "app.log.old";
inline constexpr const char* error_log_name = "app_err.log";
inline constexpr const char* error_log_previous_name = "app_err.log.old";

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

/// A current log file and the previous run's beside it, named once, so that
/// rotating again allocates nothing.
struct LogPair {
  std::string directory;
  const char* current;   ///< name in `directory`
  const char* previous;  ///< name in `directory`
  PreviousLog previous_log;
};

/// app.log and app.log.old in `directory`.
LogPair output_log_pair(const std::string& directory);
/// app_err.log and app_err.log.old in `directory`.
LogPair error_log_pair(const std::string& directory);

/// The log directory, opened once for a rotation and the open after it, so
/// that both act on the same directory whatever happens to its path
/// meanwhile. A directory that someone other than the user can change
/// (another owner, or group or other write bits, which an ACL's mask shows
/// too) is shared: there, no name in it is trusted. Its log files are used
/// only when they are the user's own regular files with one link, no link
/// is followed, and a rotation moves only such a file. Anything else counts
/// as a file that cannot be opened. A directory of the user's own is used
/// as it is: a link at a log name (to /dev/null, to another disk) is
/// written through, and a rotation renames the link itself to the previous
/// name, never what it points at, so the next launch writes a plain file.
class LogDirectory {
public:
  /// Opens `path`, the current directory when empty. A link to the
  /// directory itself is followed: the user named that path. Invalid when
  /// it cannot be opened. Allocates nothing.
  static LogDirectory open(const std::string& path);

  explicit operator bool() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }
  bool shared() const { return shared_; }

private:
  UniqueFd fd_;
  bool shared_ = false;
};

/// When the current file exists, moves it to the previous name as the pair
/// says. Failures are dropped: the open that follows truncates the current
/// file anyway, which is the most a rotation that cannot move it can do.
/// "Exists" follows links in a directory of the user's own; in a shared
/// one it means the user's own regular file, and nothing else is moved.
void rotate_log(const LogDirectory& directory, const LogPair& pair);

/// Opens the current log file `name`: write-only, created, truncated,
/// close-on-exec, 0666 under the umask, never on a standard descriptor.
/// In a shared directory only as `LogDirectory` says. Invalid on failure.
UniqueFd open_log_file(const LogDirectory& directory, const char* name);

/// Rotates `pair` and opens its fresh current file; invalid when it cannot
/// be opened. Allocates nothing.
UniqueFd open_rotated(const LogPair& pair);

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
