#include "session_bus.h"

#include <cerrno>
#include <cstdint>
#include <dlfcn.h>
#include <optional>

#include "config.h"
#include "utils/system.h"

namespace starter {

namespace {

// sd-bus's own types, opaque here as in its header.
struct Bus;
struct Message;
struct Slot;
struct BusError;

using ReplyHandler = int (*)(Message* reply, void* user_data, BusError* error);

// The functions of sd-bus that one call needs (sd-bus.h), each exported
// by libsystemd.so.0 since release 237.
struct SdBus {
  int (*bus_new)(Bus** bus);
  int (*set_address)(Bus* bus, const char* address);
  int (*set_bus_client)(Bus* bus, int client);
  int (*start)(Bus* bus);
  int (*is_ready)(Bus* bus);
  int (*process)(Bus* bus, Message** message);
  int (*wait)(Bus* bus, std::uint64_t timeout_usec);
  int (*new_method_call)(Bus* bus, Message** message, const char* destination, const char* path, const char* interface,
                         const char* member);
  int (*append)(Message* message, const char* types, ...);
  int (*call_async)(Bus* bus, Slot** slot, Message* message, ReplyHandler handler, void* user_data,
                    std::uint64_t timeout_usec);
  Message* (*message_unref)(Message* message);
  void (*close)(Bus* bus);
  Bus* (*bus_unref)(Bus* bus);

  // Loads the library, which stays loaded: the process ends soon after.
  static std::optional<SdBus> load() {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return std::nullopt;
    SdBus sd{};
    const bool found =
        find(library, "sd_bus_new", sd.bus_new) && find(library, "sd_bus_set_address", sd.set_address) &&
        find(library, "sd_bus_set_bus_client", sd.set_bus_client) && find(library, "sd_bus_start", sd.start) &&
        find(library, "sd_bus_is_ready", sd.is_ready) && find(library, "sd_bus_process", sd.process) &&
        find(library, "sd_bus_wait", sd.wait) && find(library, "sd_bus_message_new_method_call", sd.new_method_call) &&
        find(library, "sd_bus_message_append", sd.append) && find(library, "sd_bus_call_async", sd.call_async) &&
        find(library, "sd_bus_message_unref", sd.message_unref) && find(library, "sd_bus_close", sd.close) &&
        find(library, "sd_bus_unref", sd.bus_unref);
    if (!found) return std::nullopt;
    return sd;
  }

private:
  template <typename Function>
  static bool find(void* library, const char* name, Function& function) {
    function = library_function<Function>(library, name);
    return function != nullptr;
  }
};

// The connection, closed without a flush: a peer that reads nothing must not
// hold the launcher past its deadline.
class Connection {
public:
  Connection(const SdBus& sd, Bus* bus) : sd_(sd), bus_(bus) {}
  ~Connection() {
    sd_.close(bus_);
    sd_.bus_unref(bus_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

private:
  const SdBus& sd_;
  Bus* bus_;
};

// The Notify call's urgency hint: critical, which desktops keep until the
// user dismisses it.
constexpr int critical_urgency = 2;
// Notify's expire_timeout: the server's own choice.
constexpr int server_default_expiry = -1;

std::uint64_t microseconds_until(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

int note_reply(Message* /*reply*/, void* answered, BusError* /*error*/) {
  *static_cast<bool*>(answered) = true;
  return 0;
}

}  // namespace

void send_notification(const std::string& address, const Notification& notification,
                       std::chrono::steady_clock::time_point deadline) {
  const std::optional<SdBus> loaded = SdBus::load();
  if (!loaded) return;
  const SdBus& sd = *loaded;

  Bus* bus = nullptr;
  if (sd.bus_new(&bus) < 0) return;
  const Connection connection(sd, bus);
  // sd_bus_start only begins to connect: the socket is non-blocking, and
  // the authentication and the bus's Hello go on in sd_bus_process below,
  // each wait bounded by what is left until the deadline.
  if (sd.set_address(bus, address.c_str()) < 0 || sd.set_bus_client(bus, 1) < 0 || sd.start(bus) < 0) return;

  Message* call = nullptr;
  if (sd.new_method_call(bus, &call, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify") < 0)
    return;
  // app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout.
  const int appended = sd.append(call, "susssasa{sv}i", STARTER_APPLICATION_NAME, 0U, STARTER_ICON_NAME,
                                 notification.summary.c_str(), notification.body.c_str(), 0U, 2U, "urgency", "y",
                                 critical_urgency, "desktop-entry", "s", STARTER_DESKTOP_ENTRY, server_default_expiry);

  bool sent = false;
  bool answered = false;
  if (appended >= 0) {
    // The deadline is asked at every turn: a bus that keeps sending
    // keeps sd_bus_process busy without a wait.
    while (!answered) {
      const std::uint64_t left = microseconds_until(deadline);
      if (left == 0) break;
      const int processed = sd.process(bus, nullptr);
      if (processed < 0) break;
      if (!sent && sd.is_ready(bus) > 0) {
        if (sd.call_async(bus, nullptr, call, note_reply, &answered, left) < 0) break;
        sent = true;
      } else if (processed == 0) {
        if (const int waited = sd.wait(bus, left); waited < 0 && waited != -EINTR) break;
      }
    }
  }
  sd.message_unref(call);
}

}  // namespace starter
