/*
 * Wraps POSIX calls on descriptors and links; the functions that return std::expected hand a
 * failure back as a value. Reads, writes and dup2 are repeated when a signal interrupts them, and
 * the two whole-buffer loops carry on after short transfers. Nothing is kept between calls, and
 * only above_standard_descriptors takes over the descriptor it is given.
 */
#include "utils/system.h"

#include <climits>
#include <fcntl.h>

namespace starter {

UniqueFd above_standard_descriptors(UniqueFd fd) {
  if (!fd || fd.get() > STDERR_FILENO) return fd;
  // The copy gets the lowest free number from 3 up, and the original closes when the parameter
  // ends. A failed fcntl gives -1, hence an empty UniqueFd.
  return UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

std::expected<void, int> duplicate_onto(int fd, StandardStream stream) {
  // dup2 leaves close-on-exec off on the target, so the stream survives an exec; if both numbers
  // are equal it changes nothing.
  if (retry_on_eintr([&] { return ::dup2(fd, static_cast<int>(stream)); }) == -1) return std::unexpected(errno);
  return {};
}

std::expected<void, int> set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return std::unexpected(errno);
  const int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  // The flag belongs to the open file description, so duplicates of the descriptor see the change
  // too.
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) == -1) return std::unexpected(errno);
  return {};
}

std::expected<std::size_t, int> read_some(int fd, void* buffer, std::size_t size) {
  const ssize_t got = retry_on_eintr([&] { return ::read(fd, buffer, size); });
  if (got < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(got);
}

std::expected<void, ReadFailure> read_exact_at(int fd, void* buffer, std::size_t size, off_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = retry_on_eintr([&] { return ::pread(fd, bytes, size, offset); });
    if (got < 0) return std::unexpected(ReadFailure{ReadFailure::Cause::System, errno});
    if (got == 0) return std::unexpected(ReadFailure{ReadFailure::Cause::EndOfFile});
    bytes += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return {};
}

std::expected<void, int> write_all(int fd, const void* buffer, std::size_t size) {
  const auto* bytes = static_cast<const char*>(buffer);
  while (size > 0) {
    const ssize_t written = retry_on_eintr([&] { return ::write(fd, bytes, size); });
    if (written < 0) return std::unexpected(errno);
    // A zero-byte write of a non-empty buffer makes no progress; treat it as
    // a full device rather than loop for ever.
    if (written == 0) return std::unexpected(ENOSPC);
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<std::string, int> read_link(const char* path) {
  // Most targets fit the first buffer; a longer one doubles until it fits.
  std::string target(PATH_MAX, '\0');
  for (;;) {
    const ssize_t length = ::readlink(path, target.data(), target.size());
    if (length < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // readlink cuts a long target silently, so a full buffer may hold only part of it: 4096 bytes
    // in a 4096-byte buffer means another try with 8192.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace starter
