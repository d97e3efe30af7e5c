#include "logs/redirect.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "logs/output_pump.h"
#include "utils/text.h"

namespace {

enum class StandardStream { Output = STDOUT_FILENO, Error = STDERR_FILENO };

std::expected<void, int> duplicate_onto(int fd, StandardStream stream) {
  if (retry_on_eintr([&] { return ::dup2(fd, static_cast<int>(stream)); }) == -1) return std::unexpected(errno);
  return {};
}

// The pump of this process, for the exit handler; it lives as long as the
// process, like the pump thread that uses it.
PumpDrain* process_drain = nullptr;
pid_t process_drain_owner = 0;

// Runs when the process ends through exit: the entry returning,
// report_failure, or the runtime's own exit. Without it the last lines
// printed would still sit in the pipe or the pump when the process ends.
void drain_output_at_exit() {
  // A child forked without exec inherits this handler but not the pump.
  if (process_drain == nullptr || ::getpid() != process_drain_owner) return;
  std::fflush(stdout);
  // Usually the pump has long written everything: then there is nothing to
  // wait for, and waking it would only cost the end of every launch.
  if (process_drain->caught_up(STDOUT_FILENO)) return;
  // Descriptor 1 held this process's write end of the pipe; pointing it
  // elsewhere lets the pump see the end of its input, unless a child still
  // holds the pipe, which the pump's answer covers.
  UniqueFd null(retry_on_eintr([] { return ::open("/dev/null", O_WRONLY | O_CLOEXEC); }));
  if (null) (void)duplicate_onto(null.get(), StandardStream::Output);
  process_drain->request_and_wait(exit_drain_limit);
}

void drain_at_exit(PumpDrain* drain) {
  static bool registered = false;
  process_drain = drain;
  process_drain_owner = ::getpid();
  if (!registered) registered = std::atexit(drain_output_at_exit) == 0;
}

// Steps 2 to 4: standard output into a pipe read by the pump.
void redirect_standard_output(std::string pump_directory, PumpStarter start_pump) {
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

  if (!start_pump(std::move(pump_directory), std::move(read_end), drain.get())) {
    if (previous_output)
      (void)duplicate_onto(previous_output.get(), StandardStream::Output);
    else
      ::close(STDOUT_FILENO);
    return;
  }
  if (drain) drain_at_exit(drain.release());
}

// Steps 5 and 6: standard error straight into its file, rotated once.
void redirect_standard_error(const std::string& base_directory) {
  const std::string current = join_path(base_directory, error_log_name);
  struct stat metadata;
  if (::stat(current.c_str(), &metadata) == 0)
    ::rename(current.c_str(), join_path(base_directory, error_log_previous_name).c_str());
  const UniqueFd file = open_log_file(current);
  if (file) (void)duplicate_onto(file.get(), StandardStream::Error);
}

}  // namespace

void redirect_output(const std::string& base_directory) { redirect_output_with(base_directory, start_pump_thread); }

void redirect_output_with(const std::string& base_directory, PumpStarter start_pump) {
  std::string pump_directory = base_directory;
  redirect_standard_output(std::move(pump_directory), start_pump);
  redirect_standard_error(base_directory);
}
