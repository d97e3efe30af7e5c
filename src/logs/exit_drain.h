#pragma once

/// The end of the process waiting for the output pump, so that the last lines
/// printed reach app.log: at most `exit_drain_limit`, and not at all when the
/// pump has caught up already.

#include <atomic>
#include <chrono>
#include <memory>
#include <sys/types.h>

#include "utils/system.h"

namespace starter {

/// How long the end of the process waits for the pump at most.
inline constexpr std::chrono::milliseconds exit_drain_limit{2000};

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

/// Makes the end of this process through exit (the entry returning, the
/// failure report, the runtime's own exit) wait for the pump `drain` serves,
/// whose pipe descriptor 1 is. The drain is never freed: the pump may use it
/// until the process ends. A later call replaces the drain.
void drain_at_exit(PumpDrain* drain);

}  // namespace starter
