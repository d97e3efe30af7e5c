#pragma once

#include <chrono>
#include <memory>
#include <string_view>

namespace starter {

/// The X client library the probe connects through, as the toolkit's Xlib
/// does.
inline constexpr const char* x_connection_library = "libxcb.so.1";

/// Asks whether the X server of `display` takes a connection as the splash
/// library and the toolkit will make it, within a budget. The connection
/// goes through libxcb, loaded by `start` and never unloaded (the splash
/// library's Xlib uses the same copy): it reads the display name, connects,
/// and brings the user's cookie from XAUTHORITY or ~/.Xauthority, matched to
/// the display as Xlib matches it. An ssh client that forwards the display
/// sees that cookie and lets the connection through.
///
/// Answered: the server accepted the connection. Not answered: it refused
/// (no such server, or the set-up refused, for want of the right cookie),
/// it took the connection and did not reply within the budget, the name is
/// no display, or libxcb is not on the system.
///
/// The asking runs on a thread of its own, started by `start`, so that the
/// launch does other work meanwhile; the thread is left behind when the
/// budget runs out, so that a name lookup or a connection that hangs costs
/// the launch the budget, no more.
class DisplayProbe {
public:
  /// Loads the client library and starts asking; returns without waiting
  /// for the server. The budget counts from here. `library_name` is the client
  /// library's name, for the tests.
  static DisplayProbe start(std::string_view display, std::chrono::milliseconds budget,
                            const char* library_name = x_connection_library);

  /// Whether the server answered: waits for the answer, until the budget
  /// has run out at the latest, and never gives up before it has. Once it
  /// has given up, that is the answer from then on: an answer that comes
  /// later does not count, so the splash is never shown where the launch
  /// has gone on without it. False for a probe never started.
  bool answered() const;

private:
  struct Outcome;
  std::shared_ptr<Outcome> outcome_;  ///< shared with the thread, which may outlive the probe
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace starter
