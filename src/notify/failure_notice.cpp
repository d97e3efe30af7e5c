#include "notify/failure_notice.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "config.h"
#include "notice_text.h"
#include "session_bus.h"

namespace starter {

namespace {

// The whole exchange, loading sd-bus included: a bus that takes the
// connection and never answers, or a notification server that hangs, must
// not keep a failed launch from ending for longer than this.
constexpr std::chrono::seconds exchange_limit(1);

bool names_graphical_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::string working_directory() {
  char path[PATH_MAX];
  return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
}

}  // namespace

void notify_failure(const FailureNotice& notice) {
  const auto deadline = std::chrono::steady_clock::now() + exchange_limit;
  if (!names_graphical_session()) return;
  const std::optional<std::string> address =
      session_bus_address(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
  if (!address) return;
  send_notification(*address,
                    {.summary = notice.while_running ? STARTER_APPLICATION_NAME " stopped with an error"
                                                     : STARTER_APPLICATION_NAME " could not start",
                     .body = notice_body(notice, working_directory())},
                    deadline);
}

}  // namespace starter
