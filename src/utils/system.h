#pragma once

#include <cerrno>
#include <cstddef>
#include <expected>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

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

/// One read that may return fewer bytes than asked (0 at end of input);
/// EINTR is retried. The error is the errno value.
std::expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size);

/// Reads exactly `size` bytes at `offset`. Fails with 0 as the error when
/// the file ends first, otherwise with the errno value.
std::expected<void, int> read_exact_at(int fd, void* buffer, std::size_t size, off_t offset);

/// Writes every byte, continuing partial writes and retrying EINTR.
/// The error is the errno value of the write that failed.
std::expected<void, int> write_all(int fd, const void* buffer, std::size_t size);

/// Reads a symbolic link whole, however long its target. The error is errno.
std::expected<std::string, int> read_link(const char* path);
