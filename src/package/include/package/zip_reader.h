#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace starter {

/// What went wrong inside the reader.
enum class ArchiveErrorKind {
  Invalid,       ///< rendered "invalid Zip archive: " + detail
  Unsupported,   ///< rendered "unsupported Zip archive: " + detail
  FileNotFound,  ///< rendered "specified file not found in archive"
  Io,            ///< rendered as the detail alone
};

struct ArchiveError {
  ArchiveErrorKind kind;
  std::string detail;
};

/// The text a report shows for `error`.
std::string render_archive_error(const ArchiveError& error);

template <typename T>
using ArchiveResult = Result<T, ArchiveError>;

/// One entry of an archive as its central directory record describes it.
struct ZipEntry {
  std::uint64_t file_size = 0;            ///< of the whole file when the archive was opened
  std::uint64_t local_header_offset = 0;  ///< position in the file, data before the archive included
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
};

/// Finds the entry named exactly `name` in the ZIP archive on `fd`, which
/// must be open for reading; only positioned reads are made. Reads the end
/// record, the ZIP64 end records when present and the whole central
/// directory, checking every entry on the way, so a fault in any entry
/// fails the archive. When several entries carry the name, the last counts.
ArchiveResult<ZipEntry> find_zip_entry(int fd, std::string_view name);

/// Reads `entry` whole, decompressed (stored, deflate, bzip2, zstd) and
/// checked against its CRC-32. Yields exactly the declared uncompressed
/// size, and fails before allocating when that size exceeds `size_limit`.
ArchiveResult<std::string> read_zip_entry(int fd, const ZipEntry& entry, std::uint64_t size_limit);

}  // namespace starter
