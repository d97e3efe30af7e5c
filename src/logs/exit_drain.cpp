#include "exit_drain.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

namespace starter {

std::unique_ptr<PumpDrain> PumpDrain::create(int read_end) {
  UniqueFd wake = above_standard_descriptors(UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  UniqueFd drained = above_standard_descriptors(UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)));
  if (!wake || !drained) return nullptr;
  std::unique_ptr<PumpDrain> drain(new PumpDrain(std::move(wake), std::move(drained)));
  struct stat pipe;
  if (read_end >= 0 && ::fstat(read_end, &pipe) == 0 && S_ISFIFO(pipe.st_mode)) {
    drain->pipe_known_ = true;
    drain->pipe_device_ = pipe.st_dev;
    drain->pipe_inode_ = pipe.st_ino;
  }
  return drain;
}

bool PumpDrain::caught_up(int output) const {
  if (!pipe_known_) return false;
  // Both ends of a pipe are one inode, and its fill level can be asked at
  // either end.
  struct stat current;
  if (::fstat(output, &current) != 0 || current.st_dev != pipe_device_ || current.st_ino != pipe_inode_) return false;
  // The pipe first, the pump second. An empty pipe means that every byte
  // written before this point has been read; the pump reads only after it
  // has stopped waiting, and waits with nothing held only after it has
  // written out all it read. So a pump seen waiting after the pipe was seen
  // empty has written all of those bytes.
  int pending = 0;
  if (::ioctl(output, FIONREAD, &pending) == -1 || pending != 0) return false;
  return idle_.load();
}

bool PumpDrain::request_and_wait(std::chrono::milliseconds limit) {
  requested_.store(true);
  const std::uint64_t one = 1;
  if (retry_on_eintr([&] { return ::write(wake_.get(), &one, sizeof one); }) == -1) return false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd answer{drained_.get(), POLLIN, 0};
    const int ready = ::poll(&answer, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

void PumpDrain::report_drained() {
  const std::uint64_t one = 1;
  retry_on_eintr([&] { return ::write(drained_.get(), &one, sizeof one); });
}

namespace {

// The pump of this process, for the exit handler; it lives as long as the
// process, like the pump thread that uses it.
PumpDrain* process_drain = nullptr;
pid_t process_drain_owner = 0;

// Runs when the process ends through exit. Without it the last lines printed
// would still sit in the pipe or the pump when the process ends.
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

}  // namespace

void drain_at_exit(PumpDrain* drain) {
  static bool registered = false;
  process_drain = drain;
  process_drain_owner = ::getpid();
  if (!registered) registered = std::atexit(drain_output_at_exit) == 0;
}

}  // namespace starter
