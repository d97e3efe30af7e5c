/*
 * Prepares the strings for a failure notice: its marked-up body and the address of the bus to send
 * it to. Text for the body is first made valid UTF-8, then escaped for markup. The address comes
 * from the configured list if there is one, otherwise from a socket checked on disk, whose path is
 * escaped by the separate rules of D-Bus addresses.
 */
#include "notice_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include "utils/text.h"

namespace starter {

namespace {

// An address's value with every byte that D-Bus does not allow bare in one
// written as %xx.
std::string escape_address_value(std::string_view value) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  std::string escaped;
  for (const char byte : value) {
    // Unsigned, because a negative char would give a negative index below. Byte 0xe9 becomes "%e9"
    // and a space "%20".
    const auto code = static_cast<unsigned char>(byte);
    const bool bare = (code >= '0' && code <= '9') || (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z') ||
                      byte == '-' || byte == '_' || byte == '/' || byte == '.' || byte == '\\' || byte == '*';
    if (bare) {
      escaped += byte;
    } else {
      escaped += '%';
      escaped += hex_digits[code >> 4];
      escaped += hex_digits[code & 0xf];
    }
  }
  return escaped;
}

// Every address of a list (separated by ";") is a local socket's.
bool only_local_sockets(std::string_view addresses) {
  // Stays false for a list without a single address, such as ";", so that is refused as well.
  bool any = false;
  while (!addresses.empty()) {
    const std::size_t end = addresses.find(';');
    // Without a further ";" the end is npos, and substr then takes all that remains.
    const std::string_view address = addresses.substr(0, end);
    if (!address.empty()) {
      if (!address.starts_with("unix:")) return false;
      any = true;
    }
    if (end == std::string_view::npos) break;
    addresses.remove_prefix(end + 1);
  }
  return any;
}

}  // namespace

// A single pass over the input, so the "&" of an entity just written is not escaped again: "a<b&c"
// becomes "a&lt;b&amp;c".
std::string escape_markup(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string notice_body(const FailureNotice& notice, std::string_view working_directory) {
  // A D-Bus string must be valid UTF-8: a message that is not would be refused.
  std::string body = escape_markup(to_text_lossy(notice.cause));
  if (!notice.error_log.empty()) {
    const std::string path =
        notice.error_log.starts_with('/') ? notice.error_log : join_path(working_directory, notice.error_log);
    // Escaped after joining, so the working directory's part of the path is covered too.
    body += "\nThe report is in " + escape_markup(to_text_lossy(path));
  }
  return body;
}

std::optional<std::string> session_bus_address(const char* configured, const char* runtime_directory) {
  if (configured != nullptr && *configured != '\0') {
    // A refused configured address ends the search; the runtime directory is not tried in its
    // place.
    if (!only_local_sockets(configured)) return std::nullopt;
    return std::string(configured);
  }
  if (runtime_directory == nullptr || *runtime_directory != '/') return std::nullopt;
  const std::string path = join_path(runtime_directory, "bus");
  struct stat metadata;
  // lstat does not follow a symbolic link, so a link named "bus" fails the socket test even when
  // it points to a socket. The metadata is read only once the call has succeeded.
  if (::lstat(path.c_str(), &metadata) != 0 || !S_ISSOCK(metadata.st_mode) || metadata.st_uid != ::geteuid())
    return std::nullopt;
  // The path is raw bytes, unlike the configured address, which already has address syntax. A bare
  // ";" or "," in it would end the value early.
  return "unix:path=" + escape_address_value(path);
}

}  // namespace starter
