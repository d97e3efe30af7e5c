#pragma once

/// The texts of a failure notice and the address of the bus it goes to,
/// apart from the bus itself.

#include <optional>
#include <string>
#include <string_view>

#include "notify/failure_notice.h"

namespace starter {

/// `text` with the five characters that the notification body's markup
/// gives a meaning (& < > " ') written as entities.
std::string escape_markup(std::string_view text);

/// The notification's body: the cause and, when the report went into a log,
/// that log's absolute path (a relative one taken from `working_directory`),
/// each escaped, as valid UTF-8.
std::string notice_body(const FailureNotice& notice, std::string_view working_directory);

/// The session bus's address as its environment names it. `configured`
/// (DBUS_SESSION_BUS_ADDRESS) when set and not empty, but only when each of
/// its addresses is a local socket (unix:): the others may start a program
/// (unixexec:) or reach past the machine. Otherwise `runtime_directory`
/// (XDG_RUNTIME_DIR, absolute) joined with "bus" when that is a socket that
/// this user owns. Nothing when neither holds.
std::optional<std::string> session_bus_address(const char* configured, const char* runtime_directory);

}  // namespace starter
