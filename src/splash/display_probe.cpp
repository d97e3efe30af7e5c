#include "display_probe.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

#include "utils/system.h"

namespace starter {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  pollfd entry{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Connects without blocking past the deadline; the connected socket, or
// an invalid one.
UniqueFd connect_until(int family, const sockaddr* address, socklen_t length, Clock::time_point deadline) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return {};
  if (::connect(fd.get(), address, length) == 0) return fd;
  if (errno != EINPROGRESS || !wait_for(fd.get(), POLLOUT, deadline)) return {};
  int error = 0;
  socklen_t size = sizeof(error);
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return {};
  return fd;
}

// The connection set-up request of the X protocol, version 11.0, little
// endian, without authorization: any server answers it with one of its
// three replies.
bool answers_set_up(int fd, Clock::time_point deadline) {
  const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (::send(fd, request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) return false;
  if (!wait_for(fd, POLLIN, deadline)) return false;
  unsigned char reply;
  return ::recv(fd, &reply, 1, 0) == 1 && reply <= 2;
}

bool probe(const DisplayEndpoints& endpoints, Clock::time_point deadline) {
  // The first endpoint that takes the connection is the one the client
  // library would use, so it alone decides.
  for (const std::string& name : endpoints.unix_sockets) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (name.size() > sizeof(address.sun_path) - 1) continue;
    std::memcpy(address.sun_path, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] ? 1 : 0));
    if (UniqueFd fd = connect_until(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length, deadline))
      return answers_set_up(fd.get(), deadline);
  }
  if (endpoints.tcp_host.empty()) return false;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(endpoints.tcp_port);
  if (::getaddrinfo(endpoints.tcp_host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* entry = found; entry; entry = entry->ai_next)
    if (UniqueFd fd = connect_until(entry->ai_family, entry->ai_addr, entry->ai_addrlen, deadline))
      return answers_set_up(fd.get(), deadline);
  return false;
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<DisplayEndpoints> display_endpoints(std::string_view display) {
  DisplayEndpoints endpoints;
  if (display.starts_with('/')) {
    // A socket's path, as a whole or before ":number".
    struct stat status;
    const std::string whole(display);
    if (::stat(whole.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) {
      endpoints.unix_sockets.push_back(whole);
      return endpoints;
    }
    const std::size_t colon = display.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    endpoints.unix_sockets.emplace_back(display.substr(0, colon));
    return endpoints;
  }
  std::string_view protocol;
  if (const std::size_t slash = display.rfind('/'); slash != std::string_view::npos) {
    protocol = display.substr(0, slash);
    display.remove_prefix(slash + 1);
  }
  const std::size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = display.substr(0, colon);
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (!all_digits(number) || number.size() > 6 || host.ends_with(':')) return std::nullopt;
  const int display_number = std::stoi(std::string(number));
  const bool local = (host.empty() || host == "unix") && (protocol.empty() || protocol == "unix");
  if (local) {
    const std::string path = "/tmp/.X11-unix/X" + std::string(number);
    endpoints.unix_sockets.push_back(std::string(1, '\0') + path);
    endpoints.unix_sockets.push_back(path);
    return endpoints;
  }
  if (protocol == "unix") return std::nullopt;
  endpoints.tcp_host = std::string(host);
  endpoints.tcp_port = 6000 + display_number;
  return endpoints;
}

struct DisplayProbe::Outcome {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  bool answered = false;
};

DisplayProbe DisplayProbe::start(std::string_view display, std::chrono::milliseconds budget) {
  DisplayProbe started;
  started.outcome_ = std::make_shared<Outcome>();
  started.deadline_ = Clock::now() + budget;
  std::optional<DisplayEndpoints> endpoints = display_endpoints(display);
  if (!endpoints) {
    started.outcome_->done = true;
    return started;
  }
  try {
    std::thread([outcome = started.outcome_, endpoints = std::move(*endpoints), deadline = started.deadline_] {
      const bool answered = probe(endpoints, deadline);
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
  outcome_->done_signal.wait_until(lock, deadline_, [&] { return outcome_->done; });
  return outcome_->done && outcome_->answered;
}

}  // namespace starter
