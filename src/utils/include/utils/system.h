#pragma once

/// The system-call helpers every folder shares: descriptors owned by one
/// place, reads and writes that retry interruptions and partial transfers,
/// a loaded library's functions.

#include <cerrno>
#include <cstddef>
#include <dlfcn.h>
#include <expected>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace starter {

/// Repeats a system call while it fails with EINTR. Never use it for close:
/// on Linux the descriptor is gone even when close reports EINTR.
template <typename Call>
auto retry_on_eintr(Call call) {
  decltype(call()) result;
  do {
    result = call();
  } while (result == -1 && errno == EINTR);
  return result;
}

/// The function `name` of a library loaded with dlopen, as the pointer type
/// `Function`; null when the library has none. dlsym takes the loader's
/// lock: while another thread loads a library, the lookup waits for that
/// whole load, so a thread that must not wait is handed its functions.
template <typename Function>
Function library_function(void* library, const char* name) {
  return reinterpret_cast<Function>(::dlsym(library, name));
}

/// A descriptor owned by exactly one place; closed when that place ends.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

private:
  int fd_ = -1;
};

/// `fd`, or a copy of it above the standard descriptors when it took one of
/// their numbers because that one was closed: a later duplication onto that
/// number would overwrite it. The copy is close-on-exec; invalid when it
/// fails.
UniqueFd above_standard_descriptors(UniqueFd fd);

/// The two standard streams a descriptor can be duplicated onto.
enum class StandardStream { Output = STDOUT_FILENO, Error = STDERR_FILENO };

/// Duplicates `fd` onto the standard descriptor of `stream`, retrying EINTR.
/// The error is the errno value.
std::expected<void, int> duplicate_onto(int fd, StandardStream stream);

/// Clears O_NONBLOCK on `fd` (`blocking`) or sets it; the file status
/// flags are left alone when they already say so. The error is the errno
/// value.
std::expected<void, int> set_blocking(int fd, bool blocking);

/// One read that may return fewer bytes than asked (0 at end of input);
/// EINTR is retried. The error is the errno value.
std::expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size);

/// Why read_exact_at could not fill its buffer: the file ended first, or a
/// read failed with the errno value `code`.
struct ReadFailure {
  enum class Cause { EndOfFile, System };
  Cause cause;
  int code = 0;
};

/// Reads exactly `size` bytes at `offset`, retrying EINTR and short reads.
std::expected<void, ReadFailure> read_exact_at(int fd, void* buffer, std::size_t size, off_t offset);

/// Writes every byte, continuing partial writes and retrying EINTR.
/// The error is the errno value of the write that failed.
std::expected<void, int> write_all(int fd, const void* buffer, std::size_t size);

/// Reads a symbolic link whole, however long its target. The error is errno.
std::expected<std::string, int> read_link(const char* path);

}  // namespace starter
