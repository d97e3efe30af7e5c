// The archive's end records and the walk over its central directory, which
// end in the `ZipEntry` of one name.

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <sys/stat.h>

#include "package/zip_reader.h"
#include "zip_records.h"
#include "utils/system.h"

namespace starter {

namespace {

using namespace zip;

// One buffer serves the end-record search (22 + 65,535 bytes) and then the
// central directory walk, whose largest single piece is a 65,535-byte
// extra field. Reading a large directory into a buffer of its own size
// costs far more in page faults than walking it (bench/results-2026-12.md
// has the figures).
constexpr std::size_t window_capacity = std::size_t{64} * 1024 + 1024;
static_assert(window_capacity >= sizeof(EndRecord) + longest_comment);

// Whether or not the end record needs ZIP64, a ZIP64 locator is refused
// when fewer bytes than this precede the end record: they cannot hold one
// entry (its local and central headers alone take 76), so this refuses no
// archive that has anything to read.
constexpr std::uint64_t least_end_record_position_with_zip64 = 60;

// A moving view of the central directory through the one shared buffer.
class DirectoryWindow {
public:
  DirectoryWindow(int fd, unsigned char* buffer, std::uint64_t directory_end)
      : fd_(fd), buffer_(buffer), directory_end_(directory_end) {}

  // The bytes [position, position + length) of the directory. The caller
  // has checked that they lie inside it; length is at most the capacity.
  // A later call may refill the buffer, so the pointer is good until then.
  ArchiveResult<const unsigned char*> bytes(std::uint64_t position, std::size_t length) {
    if (position < start_ || position + length > start_ + filled_) {
      const std::size_t size =
          static_cast<std::size_t>(std::min<std::uint64_t>(window_capacity, directory_end_ - position));
      TRY(read_at(fd_, buffer_, size, position));
      start_ = position;
      filled_ = size;
    }
    return buffer_ + (position - start_);
  }

private:
  int fd_;
  unsigned char* buffer_;
  std::uint64_t directory_end_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// Where the central directory lies, from the end records.
struct DirectoryLocation {
  std::uint64_t start;  // position in the file
  std::uint64_t end;
  std::uint64_t entry_count;
  std::uint64_t archive_offset;  // bytes before the archive, added to every offset it records
};

ArchiveResult<DirectoryLocation> locate_directory(int fd, std::uint64_t file_size, unsigned char* buffer) {
  if (file_size < sizeof(EndRecord)) return std::unexpected(invalid("Invalid zip header"));

  // The end record is the last thing in the file but for its comment, so
  // it starts in the last 22 + 65,535 bytes. A comment may itself hold the
  // signature, so the record whose comment length reaches exactly to the
  // end of the file wins; failing that, the signature nearest the end (some
  // writers leave bytes after the comment).
  const std::uint64_t search_size = std::min<std::uint64_t>(file_size, sizeof(EndRecord) + longest_comment);
  const std::uint64_t search_start = file_size - search_size;
  TRY(read_at(fd, buffer, static_cast<std::size_t>(search_size), search_start));
  std::optional<std::uint64_t> found;
  for (std::uint64_t at = search_size - sizeof(EndRecord) + 1; at-- > 0;) {
    if (record_at<ul32>(buffer + at) != EndRecord::expected_signature) continue;
    const bool exact = at + sizeof(EndRecord) + record_at<EndRecord>(buffer + at).comment_size == search_size;
    if (!found || exact) found = at;
    if (exact) break;
  }
  if (!found) return std::unexpected(invalid("Could not find central directory end"));
  const EndRecord end_record = record_at<EndRecord>(buffer + *found);
  const std::uint64_t end_record_position = search_start + *found;

  if (end_record.disk_number != end_record.directory_disk)
    return std::unexpected(unsupported("Support for multi-disk files is not implemented"));
  std::uint64_t entry_count = end_record.entry_count;
  std::uint64_t directory_size = end_record.directory_size;
  std::uint64_t directory_offset = end_record.directory_offset;
  // The central directory ends where the record after it begins.
  std::uint64_t directory_end = end_record_position;
  const bool needs_zip64 = end_record.disk_number == saturated_u16 || end_record.directory_disk == saturated_u16 ||
                           end_record.disk_entry_count == saturated_u16 || end_record.entry_count == saturated_u16 ||
                           end_record.directory_size == saturated_u32 || end_record.directory_offset == saturated_u32;

  if (end_record_position >= sizeof(Zip64Locator)) {
    const std::uint64_t locator_position = end_record_position - sizeof(Zip64Locator);
    Zip64Locator locator;
    TRY(read_at(fd, &locator, sizeof locator, locator_position));
    if (locator.signature == Zip64Locator::expected_signature) {
      if (end_record_position < least_end_record_position_with_zip64)
        return std::unexpected(invalid("File cannot contain ZIP64 central directory end"));
      // The locator's offset counts from the archive's start; with data in
      // front of the archive the record lies later, normally right before
      // the locator. Both places are tried, nothing else is searched.
      Zip64EndRecord record;
      std::optional<std::uint64_t> record_position;
      const bool record_fits = locator_position >= sizeof(Zip64EndRecord);
      const std::uint64_t latest = record_fits ? locator_position - sizeof(Zip64EndRecord) : 0;
      for (const std::uint64_t candidate : {std::uint64_t{locator.end_record_offset}, latest}) {
        if (!record_fits || candidate > latest) continue;
        TRY(read_at(fd, &record, sizeof record, candidate));
        if (record.signature == Zip64EndRecord::expected_signature) {
          record_position = candidate;
          break;
        }
      }
      if (record_position) {
        if (record.disk_number != record.directory_disk)
          return std::unexpected(unsupported("Support for multi-disk files is not implemented"));
        entry_count = record.entry_count;
        directory_size = record.directory_size;
        directory_offset = record.directory_offset;
        directory_end = *record_position;
      } else if (needs_zip64) {
        return std::unexpected(invalid("Could not find ZIP64 central directory end"));
      }
      // Otherwise the signature was only bytes of the directory's last
      // record (a name may hold any bytes), and the end record, which needs
      // nothing from ZIP64, describes the archive on its own.
    }
  }

  if (directory_size > directory_end || directory_offset > directory_end - directory_size ||
      entry_count > directory_size / sizeof(CentralHeader))
    return std::unexpected(invalid("Invalid central directory size or offset"));
  const std::uint64_t start = directory_end - directory_size;
  return DirectoryLocation{start, directory_end, entry_count, start - directory_offset};
}

// What the extra fields of a central directory record say.
struct ExtraFields {
  std::uint64_t uncompressed_size;
  std::uint64_t compressed_size;
  std::uint64_t local_header_offset;
  const unsigned char* aes = nullptr;
  std::uint16_t aes_size = 0;
};

// A value of the fixed record that is saturated stands for a 64-bit value
// in the ZIP64 field, in this order. A field that is cut short leaves the
// values it lacks as they were; the checks before any read catch them.
void read_zip64_field(const unsigned char* data, std::uint16_t size, ExtraFields& fields) {
  std::size_t used = 0;
  for (std::uint64_t* value : {&fields.uncompressed_size, &fields.compressed_size, &fields.local_header_offset}) {
    if (*value != saturated_u32) continue;
    if (size - used < sizeof(ul64)) return;
    *value = record_at<ul64>(data + used);
    used += sizeof(ul64);
  }
}

void read_extra_fields(const unsigned char* data, std::uint16_t size, ExtraFields& fields) {
  std::size_t at = 0;
  // A malformed tail is ignored, as other readers do; what it would have
  // said is then simply absent.
  while (size - at >= sizeof(ExtraFieldHeader)) {
    const ExtraFieldHeader& field = record_at<ExtraFieldHeader>(data + at);
    at += sizeof(ExtraFieldHeader);
    if (field.size > size - at) return;
    if (field.id == zip64_extra_id) read_zip64_field(data + at, field.size, fields);
    if (field.id == aes_extra_id) {
      fields.aes = data + at;
      fields.aes_size = field.size;
    }
    at += field.size;
  }
}

ArchiveResult<void> check_aes_field(CompressionMethod method, const ExtraFields& fields) {
  if (!fields.aes) {
    if (method == CompressionMethod::Aes)
      return std::unexpected(invalid("AES encryption without AES extra data field"));
    return {};
  }
  if (fields.aes_size != sizeof(AesExtraField))
    return std::unexpected(unsupported("AES extra data field has an unsupported length"));
  const AesExtraField& aes = record_at<AesExtraField>(fields.aes);
  if (aes.vendor_id != aes_vendor_id) return std::unexpected(invalid("Invalid AES vendor"));
  if (aes.vendor_version != aes_vendor_version_ae1 && aes.vendor_version != aes_vendor_version_ae2)
    return std::unexpected(invalid("Invalid AES vendor version"));
  if (aes.strength < aes_strength_128 || aes.strength > aes_strength_256)
    return std::unexpected(invalid("Invalid AES encryption strength"));
  return {};
}

}  // namespace

ArchiveResult<ZipEntry> find_zip_entry(int fd, std::string_view name) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return std::unexpected(input_output(render_os_error(errno)));
  if (S_ISDIR(status.st_mode)) {
    // A directory opens like a file; reading it gives the system's own
    // answer, which says more than any archive error would.
    char byte;
    const auto got = read_some(fd, &byte, 1);
    return std::unexpected(input_output(render_os_error(got ? EISDIR : got.error())));
  }
  // Anything else that is not a regular file (a pipe, a device) has no size
  // to trust and reads as empty, so it fails as too short to be an archive.
  const std::uint64_t file_size = S_ISREG(status.st_mode) ? static_cast<std::uint64_t>(status.st_size) : 0;

  // No read goes past the end of the file, so a small file needs no more.
  const auto buffer = std::make_unique_for_overwrite<unsigned char[]>(
      static_cast<std::size_t>(std::clamp<std::uint64_t>(file_size, 1, window_capacity)));
  const DirectoryLocation directory = TRY(locate_directory(fd, file_size, buffer.get()));

  DirectoryWindow window(fd, buffer.get(), directory.end);
  std::optional<ZipEntry> found;
  std::uint64_t position = directory.start;
  for (std::uint64_t index = 0; index < directory.entry_count; ++index) {
    if (directory.end - position < sizeof(CentralHeader))
      return std::unexpected(invalid("Invalid Central Directory header"));
    // The header lies in the window, which reading the name or the extra
    // fields may refill, so what the walk needs of it is taken first.
    const CentralHeader& header = record_at<CentralHeader>(TRY(window.bytes(position, sizeof(CentralHeader))));
    if (header.signature != CentralHeader::expected_signature)
      return std::unexpected(invalid("Invalid Central Directory header"));

    ZipEntry entry;
    entry.file_size = file_size;
    entry.flags = header.flags;
    entry.method = header.method;
    entry.crc32 = header.crc32;
    ExtraFields fields{header.uncompressed_size, header.compressed_size, header.local_header_offset};
    const std::uint16_t name_size = header.name_size;
    const std::uint16_t extra_size = header.extra_size;
    const std::uint64_t record_size = sizeof(CentralHeader) + name_size + extra_size + header.comment_size;
    if (directory.end - position < record_size) return std::unexpected(invalid("Invalid Central Directory header"));

    const std::uint64_t name_position = position + sizeof(CentralHeader);
    bool wanted = false;
    if (name_size == name.size()) {
      const unsigned char* entry_name = TRY(window.bytes(name_position, name_size));
      wanted = std::memcmp(entry_name, name.data(), name_size) == 0;
    }
    if (extra_size > 0) {
      const unsigned char* extra = TRY(window.bytes(name_position + name_size, extra_size));
      read_extra_fields(extra, extra_size, fields);
    }

    if (__builtin_add_overflow(fields.local_header_offset, directory.archive_offset, &entry.local_header_offset))
      return std::unexpected(invalid("Archive header is too large"));
    TRY(check_aes_field(CompressionMethod{entry.method}, fields));

    if (wanted) {
      entry.compressed_size = fields.compressed_size;
      entry.uncompressed_size = fields.uncompressed_size;
      found = entry;
    }
    position += record_size;
  }
  if (!found) return std::unexpected(ArchiveError{ArchiveErrorKind::FileNotFound, {}});
  return *found;
}

}  // namespace starter
