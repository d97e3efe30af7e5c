#include "display_probe.h"

#include <condition_variable>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sched.h>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "utils/system.h"

namespace starter {

namespace {

using Clock = std::chrono::steady_clock;

// libxcb's entry points, as xcb/xcb.h declares them; the connection is
// opaque here.
struct XcbConnection;
using XcbConnectEntry = XcbConnection* (*)(const char* display, int* screen);
using XcbConnectionHasErrorEntry = int (*)(XcbConnection* connection);
using XcbDisconnectEntry = void (*)(XcbConnection* connection);

// libxcb writes a refusing server's reason to descriptor 2 itself ("Authorization
// required, ..."), which is app_err.log by now, and the launch must not say
// anything of a splash it does not show. Swapping descriptor 2 would silence
// the launcher's other threads too, and for as long as a connection hangs. So
// this thread takes a descriptor table of its own, with nothing in it but
// /dev/null on 0 to 2: the process's descriptors stay as they are, and a
// thread left behind holds no copy of them (the output pump's pipe among
// them, whose end the exit drain waits for). Where that cannot be had, the
// connection goes on all the same.
void keep_descriptors_to_this_thread() {
  if (::unshare(CLONE_FILES) != 0) return;
  if (::close_range(0, ~0U, 0) != 0) {
    // Kernels before 5.9: what the process can have open, one by one.
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (long fd = 0; fd < (limit > 0 ? limit : 1024); ++fd) ::close(static_cast<int>(fd));
  }
  for (int fd = 0; fd <= STDERR_FILENO; ++fd)
    if (retry_on_eintr([] { return ::open("/dev/null", O_RDWR | O_CLOEXEC); }) < 0) return;
}

// The three entry points, looked up on the launching thread: on the probe's
// thread the lookup would wait for the runtime library's whole load and put
// the answer after it, on the way to the first pixel.
struct XcbEntries {
  XcbConnectEntry connect = nullptr;
  XcbConnectionHasErrorEntry has_error = nullptr;
  XcbDisconnectEntry disconnect = nullptr;
};

std::optional<XcbEntries> xcb_entries(void* library) {
  const XcbEntries entries{
      .connect = library_function<XcbConnectEntry>(library, "xcb_connect"),
      .has_error = library_function<XcbConnectionHasErrorEntry>(library, "xcb_connection_has_error"),
      .disconnect = library_function<XcbDisconnectEntry>(library, "xcb_disconnect"),
  };
  if (!entries.connect || !entries.has_error || !entries.disconnect) return std::nullopt;
  return entries;
}

bool server_accepts(const std::string& display, const XcbEntries& xcb) {
  keep_descriptors_to_this_thread();
  // An error connection for a refusal too, never null; freed all the same.
  XcbConnection* connection = xcb.connect(display.c_str(), nullptr);
  const bool accepted = xcb.has_error(connection) == 0;
  xcb.disconnect(connection);
  return accepted;
}

}  // namespace

struct DisplayProbe::Outcome {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool answered = false;
  bool given_up = false;  ///< the budget ran out first; the answer stays "no"
};

DisplayProbe DisplayProbe::start(std::string_view display, std::chrono::milliseconds budget, const char* library_name) {
  DisplayProbe started;
  started.outcome_ = std::make_shared<Outcome>();
  started.deadline_ = Clock::now() + budget;
  // Loaded here, on the launching thread, before the runtime library: the
  // loader takes one load at a time, so on the probe's thread this load
  // would wait for the runtime library's whole load and then hold up the
  // answer, on the way to the first pixel (milliseconds with Debian's JDK 17,
  // whose splash library loads after the runtime library). Local binding:
  // the splash library's Xlib, linked to the same soname, finds this copy.
  // Never closed: libX11 uses it from then on.
  void* library = ::dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  const std::optional<XcbEntries> xcb = library ? xcb_entries(library) : std::nullopt;
  if (!xcb) {
    started.outcome_->done = true;
    return started;
  }
  try {
    std::thread([outcome = started.outcome_, display = std::string(display), xcb = *xcb] {
      const bool answered = server_accepts(display, xcb);
      const std::lock_guard lock(outcome->mutex);
      outcome->done = true;
      outcome->answered = answered;
      outcome->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    started.outcome_->done = true;
  }
  return started;
}

bool DisplayProbe::answered() const {
  if (!outcome_) return false;
  std::unique_lock lock(outcome_->mutex);
  // Against the steady clock, whole: this gives up only once the deadline
  // has passed, never a rounding short of it.
  while (!outcome_->done && Clock::now() < deadline_) outcome_->done_signal.wait_until(lock, deadline_);
  if (!outcome_->done) outcome_->given_up = true;
  return !outcome_->given_up && outcome_->answered;
}

}  // namespace starter
