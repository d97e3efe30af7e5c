#pragma once

// The on-disk records of the ZIP format as the reader's two halves (the
// directory walk in zip_directory.cpp, the entry decoding in zip_entry.cpp)
// share them, with the read and error helpers both use. Private to
// src/package.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

#include "package/zip_reader.h"
#include "utils/system.h"

namespace starter {

namespace zip {

/// An unsigned integer stored as its little-endian bytes. Records made of
/// these have no padding and need no alignment, so `record_at` can view one
/// at any position of a buffer.
template <typename T>
class LittleEndian {
  static_assert(std::is_unsigned_v<T>);

public:
  constexpr operator T() const {
    T value;
    std::memcpy(&value, bytes_, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
  }

private:
  unsigned char bytes_[sizeof(T)];
};

using ul16 = LittleEndian<std::uint16_t>;
using ul32 = LittleEndian<std::uint32_t>;
using ul64 = LittleEndian<std::uint64_t>;

/// The record of type `Record` whose bytes start at `bytes`, viewed in
/// place; the caller has checked that all of them are there. A record is
/// made of byte arrays only (alignment 1, no padding), and the buffers it is
/// viewed in are arrays of unsigned char, which create such objects
/// implicitly when their bytes are written. Copying each central header out
/// of the buffer instead cost more instructions per entry
/// (bench/results-2026-12.md has the figures).
template <typename Record>
const Record& record_at(const unsigned char* bytes) {
  static_assert(std::is_trivially_copyable_v<Record> && alignof(Record) == 1);
  return *std::launder(reinterpret_cast<const Record*>(bytes));
}

/// Compression methods by the number a record carries. Any other number
/// may appear too, and reads as unsupported.
enum class CompressionMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Bzip2 = 12,
  Zstd = 93,
  Aes = 99,  ///< encrypted; the real method is in the AES extra field
};

/// A 16- or 32-bit field of all ones is saturated: its value lives in a
/// ZIP64 record instead.
constexpr std::uint16_t saturated_u16 = 0xFFFF;
constexpr std::uint32_t saturated_u32 = 0xFFFF'FFFF;

/// The general-purpose flag bit that marks an encrypted entry.
constexpr std::uint16_t encrypted_flag = 0x0001;

/// The end of central directory record, the last record of an archive but
/// for the comment that follows it.
struct EndRecord {
  static constexpr std::uint32_t expected_signature = 0x06054b50;
  ul32 signature;
  ul16 disk_number;
  ul16 directory_disk;    ///< disk on which the central directory starts
  ul16 disk_entry_count;  ///< entries on this disk
  ul16 entry_count;
  ul32 directory_size;
  ul32 directory_offset;  ///< from the archive's start
  ul16 comment_size;
};
static_assert(sizeof(EndRecord) == 22);

/// The longest comment `EndRecord::comment_size` can announce.
constexpr std::size_t longest_comment = 65'535;

/// The ZIP64 end of central directory locator, right before the end record.
struct Zip64Locator {
  static constexpr std::uint32_t expected_signature = 0x07064b50;
  ul32 signature;
  ul32 end_record_disk;
  ul64 end_record_offset;  ///< of the ZIP64 end record, from the archive's start
  ul32 disk_count;
};
static_assert(sizeof(Zip64Locator) == 20);

/// The ZIP64 end of central directory record, in its fixed part; an
/// extensible data sector may follow, which the reader does not use.
struct Zip64EndRecord {
  static constexpr std::uint32_t expected_signature = 0x06064b50;
  ul32 signature;
  ul64 record_size;  ///< of the rest of the record
  ul16 version_made_by;
  ul16 version_needed;
  ul32 disk_number;
  ul32 directory_disk;
  ul64 disk_entry_count;
  ul64 entry_count;
  ul64 directory_size;
  ul64 directory_offset;
};
static_assert(sizeof(Zip64EndRecord) == 56);

/// A central directory header; the name, the extra fields and the comment
/// follow it, of the sizes it gives.
struct CentralHeader {
  static constexpr std::uint32_t expected_signature = 0x02014b50;
  ul32 signature;
  ul16 version_made_by;
  ul16 version_needed;
  ul16 flags;
  ul16 method;
  ul16 modified_time;
  ul16 modified_date;
  ul32 crc32;
  ul32 compressed_size;
  ul32 uncompressed_size;
  ul16 name_size;
  ul16 extra_size;
  ul16 comment_size;
  ul16 start_disk;
  ul16 internal_attributes;
  ul32 external_attributes;
  ul32 local_header_offset;  ///< from the archive's start
};
static_assert(sizeof(CentralHeader) == 46);

/// A local file header; the name and the extra fields follow it, then the
/// entry's data.
struct LocalHeader {
  static constexpr std::uint32_t expected_signature = 0x04034b50;
  ul32 signature;
  ul16 version_needed;
  ul16 flags;
  ul16 method;
  ul16 modified_time;
  ul16 modified_date;
  ul32 crc32;
  ul32 compressed_size;
  ul32 uncompressed_size;
  ul16 name_size;
  ul16 extra_size;
};
static_assert(sizeof(LocalHeader) == 30);

/// The head of each field in a record's extra data; `size` bytes of the
/// field's own data follow it.
struct ExtraFieldHeader {
  ul16 id;
  ul16 size;
};
static_assert(sizeof(ExtraFieldHeader) == 4);

/// Extra field ids the reader reads.
constexpr std::uint16_t zip64_extra_id = 0x0001;  ///< a sequence of ul64, see zip_directory.cpp
constexpr std::uint16_t aes_extra_id = 0x9901;    ///< an AesExtraField

/// The data of the WinZip AES extra field.
struct AesExtraField {
  ul16 vendor_version;
  ul16 vendor_id;
  unsigned char strength;
  ul16 method;  ///< the compression method under the encryption
};
static_assert(sizeof(AesExtraField) == 7);

constexpr std::uint16_t aes_vendor_id = 0x4541;  ///< "AE"
constexpr std::uint16_t aes_vendor_version_ae1 = 1;
constexpr std::uint16_t aes_vendor_version_ae2 = 2;
constexpr unsigned char aes_strength_128 = 1;
constexpr unsigned char aes_strength_256 = 3;  ///< the strongest; 2 is 192 bits

inline ArchiveError invalid(const char* detail) { return {ArchiveErrorKind::Invalid, detail}; }
inline ArchiveError unsupported(const char* detail) { return {ArchiveErrorKind::Unsupported, detail}; }
inline ArchiveError input_output(std::string detail) { return {ArchiveErrorKind::Io, std::move(detail)}; }
inline ArchiveError file_ended() { return input_output("failed to fill whole buffer"); }

/// Reads exactly `size` bytes at `offset`. Every position handed in has
/// been checked against the file's size, so it fits an off_t.
inline ArchiveResult<void> read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto done = read_exact_at(fd, buffer, size, static_cast<off_t>(offset));
  if (!done) {
    if (done.error().cause == ReadFailure::Cause::EndOfFile) return std::unexpected(file_ended());
    return std::unexpected(input_output(render_os_error(done.error().code)));
  }
  return {};
}

}  // namespace zip

}  // namespace starter
