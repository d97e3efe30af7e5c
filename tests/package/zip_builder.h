#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// Compression methods of the ZIP format that the builder can produce.
namespace zip_method {
inline constexpr std::uint16_t stored = 0;
inline constexpr std::uint16_t deflated = 8;
inline constexpr std::uint16_t bzip2 = 12;
inline constexpr std::uint16_t zstd = 93;
}  // namespace zip_method

/// One entry to write. The four methods above are compressed by the
/// builder; any other method stores `content` as it is under that number.
/// Every optional field replaces what the builder would compute, which is
/// how the faults are made.
struct ZipEntrySpec {
  std::string name{};
  std::string content{};
  std::uint16_t method = zip_method::stored;
  std::uint16_t flags = 0;
  std::string central_extra{};              ///< raw extra fields of the central record
  std::string local_extra{};                ///< raw extra fields of the local record
  std::optional<std::string> compressed{};  ///< data written in place of the compressed content
  std::optional<std::uint32_t> crc32{};
  std::optional<std::uint64_t> compressed_size{};
  std::optional<std::uint64_t> uncompressed_size{};
  std::optional<std::uint64_t> local_header_offset{};
  /// Writes both sizes and the offset through a ZIP64 extra field, as
  /// writers do for entries beyond 4 GiB. Implied by any value that does
  /// not fit 32 bits.
  bool zip64 = false;
};

struct ZipLayout {
  std::string prefix{};  ///< bytes before the archive, like a self-extracting stub
  /// Offsets in the archive count from the file's start (as `zip -A` leaves
  /// them) rather than from the archive's start.
  bool offsets_include_prefix = false;
  std::string comment{};
  std::string trailing{};          ///< bytes after the comment that its length does not count
  bool zip64_end_records = false;  ///< also implied by more than 65,535 entries
};

/// The archive and where its parts lie in it, for tests that patch bytes.
struct BuiltZip {
  std::string bytes;
  std::vector<std::uint64_t> local_headers;
  std::vector<std::uint64_t> central_headers;
  std::uint64_t central_directory = 0;
  std::uint64_t end_record = 0;
  std::optional<std::uint64_t> zip64_end_record;
  std::optional<std::uint64_t> zip64_locator;
};

/// Writes ZIP archives entry by entry, in the order added.
class ZipBuilder {
public:
  ZipBuilder& add(ZipEntrySpec entry);
  ZipBuilder& add(std::string name, std::string content, std::uint16_t method = zip_method::stored);
  BuiltZip build(const ZipLayout& layout = {}) const;

private:
  std::vector<ZipEntrySpec> entries_;
};

/// `content` compressed with one of the four methods, as it goes into an archive.
std::string compress(std::uint16_t method, std::string_view content);

std::uint32_t crc32_of(std::string_view content);

/// Little-endian values, for building and patching records.
void append_u16(std::string& bytes, std::uint16_t value);
void append_u32(std::string& bytes, std::uint32_t value);
void append_u64(std::string& bytes, std::uint64_t value);
void put_u16(std::string& bytes, std::uint64_t offset, std::uint16_t value);
void put_u32(std::string& bytes, std::uint64_t offset, std::uint32_t value);
void put_u64(std::string& bytes, std::uint64_t offset, std::uint64_t value);

/// One extra field: id, size and data.
std::string extra_field(std::uint16_t id, std::string_view data);
/// The AES extra field 0x9901: vendor version, vendor id, strength, method.
std::string aes_extra_field(std::uint16_t vendor_version = 2, std::uint16_t vendor = 0x4541, std::uint8_t strength = 3,
                            std::uint16_t method = zip_method::deflated);
