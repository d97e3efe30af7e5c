#include "output_pump.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <poll.h>
#include <pthread.h>

#include "exit_drain.h"

namespace starter {

namespace {

// A line still open past this size is written out in pieces, so that a
// line without an end cannot grow the process.
constexpr std::size_t collected_line_limit_bytes = std::size_t{1024} * 1024;

// Copies the pipe into the log, one write for all the complete lines a read
// delivered. A write per line costs a system call per line, which keeps
// short lines far below what `cat` copies; the batch comes near `cat`
// (bench/results-2026-12.md has the figures). It still never holds a
// finished line back for a later read.
class Pump {
public:
  Pump(LogSink sink, const std::string& directory, PumpDrain* drain)
      : sink_(std::move(sink)),
        paths_(output_log_pair(directory)),
        drain_(drain),
        buffer_(std::make_unique_for_overwrite<char[]>(collected_line_limit_bytes + pump_read_bytes)) {}

  // Rotates and opens app.log; allocates nothing.
  void open_first_log() { sink_ = open_log(paths_); }
  void run(int read_end);

private:
  void take(std::size_t end);
  bool wait_for_input(int read_end, bool asked);
  void write_open_line();
  // Writes a batch; a failed write drops it and moves on to a fresh file.
  // True when it was written.
  bool write_batch(std::size_t start, std::size_t end);
  void rotate();

  LogSink sink_;
  const LogPair paths_;
  PumpDrain* const drain_;
  // Holds the open line, that is the bytes after the last newline, at its
  // start; each read appends to it. Its pages are touched only as a long
  // line needs them.
  const std::unique_ptr<char[]> buffer_;
  std::size_t collected_ = 0;
  std::uint64_t count_ = 0;
};

void Pump::run(int read_end) {
  // A non-blocking read end lets the pump notice the end of the process
  // while it waits; without it, the pump still copies, just blind to that.
  static_cast<void>(set_blocking(read_end, false));
  for (;;) {
    // The request is looked at before the read, so an empty pipe seen after
    // it means that everything written before the request has been taken.
    const bool asked = drain_ != nullptr && drain_->requested();
    const ssize_t got = ::read(read_end, buffer_.get() + collected_, pump_read_bytes);
    if (got > 0) {
      take(collected_ + static_cast<std::size_t>(got));
      continue;
    }
    if (got == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
    if (asked) {
      write_open_line();
      drain_->report_drained();
    }
    // Should waiting fail, blocking reads still copy, just blind to the end
    // of the process; spinning on the failure would not.
    if (drain_ != nullptr && collected_ == 0) drain_->set_waiting_with_nothing_held(true);
    const bool waited = wait_for_input(read_end, asked);
    if (drain_ != nullptr) drain_->set_waiting_with_nothing_held(false);
    if (!waited) static_cast<void>(set_blocking(read_end, true));
  }
  write_open_line();
  if (drain_ != nullptr) drain_->report_drained();
}

bool Pump::wait_for_input(int read_end, bool asked) {
  pollfd watched[2] = {{read_end, POLLIN, 0}, {-1, POLLIN, 0}};
  // Once asked, the request stays signalled; watching it would spin.
  if (drain_ != nullptr && !asked) watched[1].fd = drain_->wake_descriptor();
  return ::poll(watched, 2, -1) >= 0 || errno == EINTR;
}

void Pump::take(std::size_t end) {
  // No newline lies in the open line carried over from earlier reads.
  std::size_t scan = collected_;
  std::size_t start = 0;
  for (;;) {
    // The line that brings the count to the limit ends at the first newline
    // at or after `reaching`; a batch must end there so that the rotation
    // follows exactly that line.
    const std::uint64_t remaining = count_ < rotate_limit_bytes ? rotate_limit_bytes - count_ : 1;
    const std::size_t reaching = std::max<std::size_t>(scan, remaining - 1 < end - start ? start + remaining - 1 : end);
    if (reaching < end) {
      if (const void* newline = std::memchr(buffer_.get() + reaching, '\n', end - reaching)) {
        const std::size_t line_end = static_cast<const char*>(newline) - buffer_.get() + 1;
        // A failed write has rotated already.
        if (write_batch(start, line_end)) rotate();
        start = scan = line_end;
        continue;
      }
    }
    if (const void* newline = ::memrchr(buffer_.get() + scan, '\n', end - scan)) {
      const std::size_t line_end = static_cast<const char*>(newline) - buffer_.get() + 1;
      write_batch(start, line_end);
      start = line_end;
    }
    break;
  }
  collected_ = end - start;
  if (collected_ > collected_line_limit_bytes) {
    // A line this long is written as it comes, so that its length does not
    // decide the pump's memory; the file gets the same bytes in order.
    write_batch(start, end);
    collected_ = 0;
  } else if (start > 0 && collected_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + start, collected_);
  }
}

void Pump::write_open_line() {
  if (collected_ == 0) return;
  write_batch(0, collected_);
  collected_ = 0;
}

bool Pump::write_batch(std::size_t start, std::size_t end) {
  const std::size_t size = end - start;
  if (!sink_.write(buffer_.get() + start, size)) {
    rotate();
    return false;
  }
  count_ += size;
  return true;
}

void Pump::rotate() {
  // The new file first: the rotation renames app.log away while the old
  // sink still holds it open.
  LogSink next = open_log(paths_);
  sink_ = std::move(next);
  count_ = 0;
}

// Keeps the pipe flowing when the pump itself cannot run, so that no writer
// ever blocks on a pipe that nobody reads.
void discard_rest(int read_end) {
  static_cast<void>(set_blocking(read_end, true));
  char scrap[pump_read_bytes];
  while (read_some(read_end, scrap, sizeof scrap).value_or(0) > 0) {
  }
}

// Runs a pump to its end; nothing in it may end the process: an exception
// leaving a thread's body would terminate it. What runs in the catch only
// reads the pipe and tells the drain, which takes a lock: a lock that
// cannot be taken leaves nothing better to do than terminate.
// NOLINTNEXTLINE(bugprone-exception-escape)
void run_to_end(Pump& pump, int read_end, PumpDrain* drain) noexcept {
  try {
    pump.run(read_end);
  } catch (...) {
    discard_rest(read_end);
    if (drain != nullptr) drain->report_drained();
  }
}

// What the pump thread needs, made by the thread that starts it. The pump
// then neither allocates nor frees until its input ends: the first malloc
// or free of a new thread sets up a heap arena for it, which costs a launch
// several system calls and page faults.
struct PumpTask {
  PumpTask(const std::string& directory, UniqueFd read, PumpDrain* drain_)
      : pump(LogSink::discarding(), directory, drain_), read_end(std::move(read)), drain(drain_) {}

  Pump pump;
  UniqueFd read_end;
  PumpDrain* drain;
};

void* run_pump_task(void* started) {
  const std::unique_ptr<PumpTask> task(static_cast<PumpTask*>(started));
  task->pump.open_first_log();
  run_to_end(task->pump, task->read_end.get(), task->drain);
  return nullptr;
}

}  // namespace

void output_pump(const std::string& directory, UniqueFd read_end, PumpDrain* drain) {
  LogSink sink = LogSink::discarding();
  try {
    sink = open_log(directory);
  } catch (...) {
    // Only memory can fail here; the pump then starts with nothing to write to.
    sink = LogSink::discarding();
  }
  output_pump_into(std::move(sink), directory, std::move(read_end), drain);
}

void output_pump_into(LogSink sink, const std::string& directory, UniqueFd read_end, PumpDrain* drain) {
  std::unique_ptr<Pump> pump;
  try {
    pump = std::make_unique<Pump>(std::move(sink), directory, drain);
  } catch (...) {
    discard_rest(read_end.get());
    if (drain != nullptr) drain->report_drained();
    return;
  }
  run_to_end(*pump, read_end.get(), drain);
}

bool start_pump_thread(const std::string& directory, UniqueFd read_end, PumpDrain* drain) {
  std::unique_ptr<PumpTask> task;
  try {
    task = std::make_unique<PumpTask>(directory, std::move(read_end), drain);
  } catch (...) {
    return false;  // the read end went down with the task's arguments
  }
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, run_pump_task, task.get()) != 0) return false;  // closes the read end
  static_cast<void>(task.release());                                                     // the thread owns it now
  ::pthread_detach(thread);
  return true;
}

}  // namespace starter
