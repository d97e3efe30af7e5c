#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace starter {

/// Where an X display name says the server listens, the way the X client
/// library reads it: "[protocol/][host]:number[.screen]", or the path of a
/// socket. A local display has two: the abstract socket, then the file.
struct DisplayEndpoints {
  std::vector<std::string> unix_sockets;  ///< a leading NUL marks an abstract name
  std::string tcp_host;                   ///< empty when local
  int tcp_port = 0;
};

/// Nothing for a name that names no display.
std::optional<DisplayEndpoints> display_endpoints(std::string_view display);

/// Asks whether the X server of `display` answers a connection set-up
/// within a budget: connects as the client library would and sends the
/// set-up request; any reply (accepted, refused or asking for
/// authentication) counts. A server that accepts the connection and never
/// replies, a refused connection or no display at all count as no answer.
/// The asking runs on a thread of its own, started by `start`, so that the
/// launch does other work meanwhile; the thread is left behind when the
/// budget runs out, so that a name lookup or a connection that hangs costs
/// the launch the budget, no more.
class DisplayProbe {
public:
  /// Starts asking; returns at once. The budget counts from here.
  static DisplayProbe start(std::string_view display, std::chrono::milliseconds budget);

  /// Whether the server answered: waits for the answer, at most until the
  /// budget runs out. False for a probe never started.
  bool answered() const;

private:
  struct Outcome;
  std::shared_ptr<Outcome> outcome_;  ///< shared with the thread, which may outlive the probe
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace starter
