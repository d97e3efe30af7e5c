#include "logs/log_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "utils/text.h"

namespace starter {

LogPair output_log_pair(const std::string& directory) {
  return {join_path(directory, output_log_name), join_path(directory, output_log_previous_name),
          PreviousLog::RemovedFirst};
}

LogPair error_log_pair(const std::string& directory) {
  return {join_path(directory, error_log_name), join_path(directory, error_log_previous_name),
          PreviousLog::ReplacedByRename};
}

void rotate_log(const LogPair& pair) {
  struct stat metadata;
  if (::stat(pair.current.c_str(), &metadata) != 0) return;
  if (pair.previous_log == PreviousLog::RemovedFirst) ::unlink(pair.previous.c_str());
  ::rename(pair.current.c_str(), pair.previous.c_str());
}

UniqueFd open_log_file(const std::string& path) {
  // O_NONBLOCK only for the open: a log path that names a FIFO without a
  // reader would otherwise hang the launch here. It fails instead.
  UniqueFd file(retry_on_eintr(
      [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666); }));
  file = above_standard_descriptors(std::move(file));
  if (!file) return file;
  const int flags = ::fcntl(file.get(), F_GETFL);
  if (flags == -1 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) == -1) return UniqueFd();
  return file;
}

std::expected<void, int> LogSink::write(const char* bytes, std::size_t size) const {
  if (!file_) return {};
  return write_all(file_.get(), bytes, size);
}

LogSink open_log(const LogPair& pair) {
  rotate_log(pair);
  UniqueFd file = open_log_file(pair.current);
  if (!file) return LogSink::discarding();
  return LogSink(std::move(file));
}

LogSink open_log(const std::string& directory) { return open_log(output_log_pair(directory)); }

}  // namespace starter
