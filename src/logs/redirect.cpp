#include "logs/redirect.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "exit_drain.h"
#include "log_files.h"
#include "output_pump.h"
#include "utils/text.h"

namespace starter {

namespace {

// Standard output into a pipe read by the pump.
void redirect_standard_output(const std::string& base_directory, PumpStarter start_pump) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  read_end = above_standard_descriptors(std::move(read_end));
  write_end = above_standard_descriptors(std::move(write_end));
  if (!read_end || !write_end) return;

  // Kept to put standard output back if no pump can be started: nothing
  // would read the pipe, and every writer would block once it is full.
  // Without a copy there would be no way back, so nothing is redirected.
  const int kept = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (kept == -1 && errno != EBADF) return;
  UniqueFd previous_output(kept);  // invalid when descriptor 1 was closed

  // Without the drain the pump still runs; only the end of the process
  // cannot wait for it.
  std::unique_ptr<PumpDrain> drain = PumpDrain::create(read_end.get());
  if (!duplicate_onto(write_end.get(), StandardStream::Output)) return;
  write_end.reset();  // descriptor 1 is now the launcher's only write end

  if (!start_pump(base_directory, std::move(read_end), drain.get())) {
    if (previous_output)
      (void)duplicate_onto(previous_output.get(), StandardStream::Output);
    else
      ::close(STDOUT_FILENO);
    return;
  }
  if (drain) drain_at_exit(drain.release());
}

// Standard error straight into its file, rotated once.
ErrorStream redirect_standard_error(const std::string& base_directory) {
  const UniqueFd file = open_rotated(error_log_pair(base_directory));
  if (file && duplicate_onto(file.get(), StandardStream::Error)) return ErrorStream::InLog;
  return ErrorStream::Unchanged;
}

}  // namespace

ErrorStream redirect_output(const std::string& base_directory) {
  return redirect_output_with(base_directory, start_pump_thread);
}

std::string error_log_path(const std::string& base_directory) { return join_path(base_directory, error_log_name); }

ErrorStream redirect_output_with(const std::string& base_directory, PumpStarter start_pump) {
  // Standard error first, while this is the only thread. With descriptor 2
  // closed, the pump's own opens briefly take it before moving above it; a
  // dup2 onto 2 at that moment would replace the pump's file, and the pump
  // would then close standard error or write into the error log.
  const ErrorStream error = redirect_standard_error(base_directory);
  redirect_standard_output(base_directory, start_pump);
  return error;
}

}  // namespace starter
