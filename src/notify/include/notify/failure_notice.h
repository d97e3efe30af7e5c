#pragma once

/// A failed launch told on the desktop, for the user who has no terminal to
/// read the report line on: one who started the application from a menu or
/// a dock, or one whose terminal shows nothing because the line went into
/// the log.

#include <string>

namespace starter {

/// What the notice says.
struct FailureNotice {
  std::string cause;      ///< the report's rendered error
  std::string error_log;  ///< the log that holds the report line; empty when it went elsewhere
  /// The application had started and stopped with an error; otherwise it
  /// could not start.
  bool while_running = false;
};

/// Shows `notice` as a desktop notification (the freedesktop.org
/// org.freedesktop.Notifications.Notify call, critical, so that it stays
/// until dismissed; its summary says that the application could not start,
/// or that it stopped with an error) when a graphical session is named
/// (DISPLAY or WAYLAND_DISPLAY not empty) and its session bus can be found.
/// Only then is sd-bus (libsystemd.so.0) loaded. Gives up after one second
/// in all, drops every failure, writes nothing and runs no other program.
void notify_failure(const FailureNotice& notice);

}  // namespace starter
