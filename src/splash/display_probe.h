#pragma once

#include <chrono>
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

/// Whether the X server of `display` answers a connection set-up within
/// `budget`: connects as the client library would and sends the set-up
/// request; any reply (accepted, refused or asking for authentication)
/// counts. A server that accepts the connection and never replies, a
/// refused connection or no display at all give false. The probe runs on a
/// thread of its own, left behind when the budget runs out, so that a name
/// lookup or a connection that hangs costs the launch the budget, no more.
bool display_answers(std::string_view display, std::chrono::milliseconds budget);

}  // namespace starter
