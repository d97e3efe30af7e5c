#pragma once

#include <chrono>
#include <string>

namespace starter {

/// The notification a failed launch sends.
struct Notification {
  std::string summary;
  std::string body;  ///< in the body's markup
};

/// Sends `notification` to the desktop's notification server on the bus at
/// `address` with one org.freedesktop.Notifications.Notify call, through
/// sd-bus from libsystemd.so.0, which this loads. Waits for the reply until
/// `deadline` at the latest, connecting included; drops every failure.
void send_notification(const std::string& address, const Notification& notification,
                       std::chrono::steady_clock::time_point deadline);

}  // namespace starter
