#include "log_files.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace starter {

namespace {

// The only file a shared directory's log name may stand for: one the user
// made, that no other name reaches. Another user's file, a FIFO, a device,
// a link, or a hard link of a file elsewhere is refused.
bool is_own_single_file(const struct stat& metadata) {
  return S_ISREG(metadata.st_mode) && metadata.st_uid == ::geteuid() && metadata.st_nlink == 1;
}

}  // namespace

LogPair output_log_pair(const std::string& directory) {
  return {directory, output_log_name, output_log_previous_name, PreviousLog::RemovedFirst};
}

LogPair error_log_pair(const std::string& directory) {
  return {directory, error_log_name, error_log_previous_name, PreviousLog::ReplacedByRename};
}

LogDirectory LogDirectory::open(const std::string& path) {
  // O_PATH: a directory the user may write into but not list still works.
  LogDirectory directory;
  const char* name = path.empty() ? "." : path.c_str();
  directory.fd_ = above_standard_descriptors(
      UniqueFd(retry_on_eintr([&] { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); })));
  struct stat metadata;
  if (!directory.fd_ || ::fstat(directory.fd_.get(), &metadata) != 0) return LogDirectory();
  directory.shared_ = metadata.st_uid != ::geteuid() || (metadata.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return directory;
}

void rotate_log(const LogDirectory& directory, const LogPair& pair) {
  if (!directory) return;
  // Relative to the opened directory, a rename or an unlink acts on the
  // entry itself: a link is moved or removed, never what it points at.
  struct stat metadata;
  if (directory.shared()) {
    if (::fstatat(directory.fd(), pair.current, &metadata, AT_SYMLINK_NOFOLLOW) != 0 || !is_own_single_file(metadata))
      return;
  } else if (::fstatat(directory.fd(), pair.current, &metadata, 0) != 0) {
    return;
  }
  if (pair.previous_log == PreviousLog::RemovedFirst) ::unlinkat(directory.fd(), pair.previous, 0);
  ::renameat(directory.fd(), pair.current, directory.fd(), pair.previous);
}

UniqueFd open_log_file(const LogDirectory& directory, const char* name) {
  if (!directory) return UniqueFd();
  // O_NONBLOCK only for the open: a log path that names a FIFO without a
  // reader would otherwise hang the launch here. It fails instead.
  // In a shared directory the file is emptied only once it is known to be
  // the user's own: an open with O_TRUNC would empty whatever it found.
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (directory.shared() ? O_NOFOLLOW : O_TRUNC);
  UniqueFd file(retry_on_eintr([&] { return ::openat(directory.fd(), name, flags, 0666); }));
  file = above_standard_descriptors(std::move(file));
  if (!file) return file;
  if (directory.shared()) {
    struct stat metadata;
    if (::fstat(file.get(), &metadata) != 0 || !is_own_single_file(metadata)) return UniqueFd();
    if (retry_on_eintr([&] { return ::ftruncate(file.get(), 0); }) != 0) return UniqueFd();
  }
  if (!set_blocking(file.get(), true)) return UniqueFd();
  return file;
}

UniqueFd open_rotated(const LogPair& pair) {
  const LogDirectory directory = LogDirectory::open(pair.directory);
  rotate_log(directory, pair);
  return open_log_file(directory, pair.current);
}

std::expected<void, int> LogSink::write(const char* bytes, std::size_t size) const {
  if (!file_) return {};
  return write_all(file_.get(), bytes, size);
}

LogSink open_log(const LogPair& pair) {
  UniqueFd file = open_rotated(pair);
  if (!file) return LogSink::discarding();
  return LogSink(std::move(file));
}

LogSink open_log(const std::string& directory) { return open_log(output_log_pair(directory)); }

}  // namespace starter
