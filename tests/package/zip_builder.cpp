/*
 * Writes ZIP archives field by field, so that tests can make valid files as well as ones whose
 * headers contradict their data. Adding an entry only queues it. Building then writes the local
 * headers with their data, the central directory, the ZIP64 records if needed and the end record,
 * in that order, because the later parts record positions and sizes of the earlier ones. Values
 * set in an entry replace the computed ones unchecked. The result also tells where each record
 * starts, which is what the overwriting helpers need to patch a finished archive.
 */
#include "zip_builder.h"

#include <bzlib.h>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

// Low byte first, as ZIP stores its numbers: 0x0102 is written as 02 01. Shifting instead of
// copying memory gives the same bytes on any host.
void append_u16(std::string& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>(value >> 8));
}

void append_u32(std::string& bytes, std::uint32_t value) {
  append_u16(bytes, static_cast<std::uint16_t>(value & 0xFFFF));
  append_u16(bytes, static_cast<std::uint16_t>(value >> 16));
}

void append_u64(std::string& bytes, std::uint64_t value) {
  append_u32(bytes, static_cast<std::uint32_t>(value & 0xFFFF'FFFF));
  append_u32(bytes, static_cast<std::uint32_t>(value >> 32));
}

// Overwrites bytes that exist and never lengthens the string; at() throws std::out_of_range for a
// position past the end.
void put_u16(std::string& bytes, std::uint64_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<char>(value & 0xFF);
  bytes.at(offset + 1) = static_cast<char>(value >> 8);
}

void put_u32(std::string& bytes, std::uint64_t offset, std::uint32_t value) {
  put_u16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  put_u16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

void put_u64(std::string& bytes, std::uint64_t offset, std::uint64_t value) {
  put_u32(bytes, offset, static_cast<std::uint32_t>(value & 0xFFFF'FFFF));
  put_u32(bytes, offset + 4, static_cast<std::uint32_t>(value >> 32));
}

// The length counts the data without the four bytes of id and length. It has 16 bits, so the data
// must not exceed 65,535 bytes.
std::string extra_field(std::uint16_t id, std::string_view data) {
  std::string field;
  append_u16(field, id);
  append_u16(field, static_cast<std::uint16_t>(data.size()));
  field.append(data);
  return field;
}

// The data is 2 + 2 + 1 + 2 = 7 bytes, which makes the whole field 11 bytes long.
std::string aes_extra_field(std::uint16_t vendor_version, std::uint16_t vendor, std::uint8_t strength,
                            std::uint16_t method) {
  std::string data;
  append_u16(data, vendor_version);
  append_u16(data, vendor);
  data.push_back(static_cast<char>(strength));
  append_u16(data, method);
  return extra_field(0x9901, data);
}

// crc32_z takes a size_t length, where crc32 takes a narrower one. Empty content gives 0.
std::uint32_t crc32_of(std::string_view content) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

std::string compress(std::uint16_t method, std::string_view content) {
  switch (method) {
    case zip_method::stored:
      return std::string(content);
    case zip_method::deflated: {
      // Zeroed, so the allocator pointers are null and zlib uses its own.
      z_stream stream{};
      // Negative window bits select raw deflate without the zlib header and trailer, which is the
      // form a ZIP entry holds.
      if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
      // The bound depends on the stream's settings, so it is asked for after the initialisation. A
      // buffer of that size lets one deflate call with Z_FINISH complete the stream.
      std::string out(deflateBound(&stream, content.size()), '\0');
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
      stream.avail_in = static_cast<uInt>(content.size());
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      const int status = deflate(&stream, Z_FINISH);
      // Released before the status is checked, so the throw below does not leak the stream's
      // state.
      deflateEnd(&stream);
      if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
      out.resize(stream.total_out);
      return out;
    }
    case zip_method::bzip2: {
      // Room for input that does not shrink: 48 bytes get 48 + 0 + 600 = 648. The call takes
      // `size` as the capacity and sets it to the length written.
      unsigned int size = static_cast<unsigned int>(content.size() + content.size() / 100 + 600);
      std::string out(size, '\0');
      if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(content.data()),
                                   static_cast<unsigned int>(content.size()), 9, 0, 30) != BZ_OK)
        throw std::runtime_error("bzip2 compression failed");
      out.resize(size);
      return out;
    }
    case zip_method::zstd: {
      std::string out(ZSTD_compressBound(content.size()), '\0');
      const std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
      if (ZSTD_isError(size)) throw std::runtime_error("zstd compression failed");
      out.resize(size);
      return out;
    }
    // An unknown method keeps the content as it is, so a test can put an unsupported number in the
    // header and still get a package.
    default:
      return std::string(content);
  }
}

ZipBuilder& ZipBuilder::add(ZipEntrySpec entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipBuilder& ZipBuilder::add(std::string name, std::string content, std::uint16_t method) {
  return add(ZipEntrySpec{.name = std::move(name), .content = std::move(content), .method = method});
}

namespace {

// Serves both as the limit of a 32-bit field and as the mark that the real value is in a ZIP64
// record.
constexpr std::uint64_t max_u32 = 0xFFFF'FFFF;

// Keeps what the local header recorded, so the central directory repeats the same values,
// overrides included.
struct WrittenEntry {
  std::uint32_t crc;
  std::uint64_t compressed_size;
  std::uint64_t uncompressed_size;
  std::uint64_t local_header_offset;  // as recorded, relative to the archive's base
  bool zip64;
};

}  // namespace

BuiltZip ZipBuilder::build(const ZipLayout& layout) const {
  BuiltZip zip;
  std::string& out = zip.bytes;
  out = layout.prefix;
  // Offsets are recorded relative to this. With the 17-byte prefix "#!/bin/sh\nexit 0\n" the first
  // local header is at byte 17, recorded as 0, or as 17 when offsets include the prefix.
  const std::uint64_t base = layout.offsets_include_prefix ? 0 : layout.prefix.size();

  std::vector<WrittenEntry> written;
  written.reserve(entries_.size());
  for (const ZipEntrySpec& entry : entries_) {
    const std::string data = entry.compressed ? *entry.compressed : compress(entry.method, entry.content);
    // The offset is taken before any byte of this entry is written, so it points at the header's
    // signature.
    WrittenEntry record{
        entry.crc32.value_or(crc32_of(entry.content)),
        entry.compressed_size.value_or(data.size()),
        entry.uncompressed_size.value_or(entry.content.size()),
        entry.local_header_offset.value_or(out.size() - base),
        entry.zip64,
    };
    record.zip64 = record.zip64 || record.compressed_size > max_u32 || record.uncompressed_size > max_u32 ||
                   record.local_header_offset > max_u32;
    // A position in the file, prefix included, unlike the recorded offset.
    zip.local_headers.push_back(out.size());

    std::string local_extra = entry.local_extra;
    // The format fixes the order, uncompressed size first. The offset is added only in the central
    // record.
    if (record.zip64) {
      std::string sizes;
      append_u64(sizes, record.uncompressed_size);
      append_u64(sizes, record.compressed_size);
      local_extra = extra_field(0x0001, sizes) + local_extra;
    }
    append_u32(out, 0x04034b50);
    append_u16(out, record.zip64 ? 45 : 20);
    append_u16(out, entry.flags);
    append_u16(out, entry.method);
    append_u32(out, 0);  // time and date
    append_u32(out, record.crc);
    // With ZIP64 both sizes are marked, even small ones, since the extra field carries both.
    append_u32(out, record.zip64 ? max_u32 : static_cast<std::uint32_t>(record.compressed_size));
    append_u32(out, record.zip64 ? max_u32 : static_cast<std::uint32_t>(record.uncompressed_size));
    append_u16(out, static_cast<std::uint16_t>(entry.name.size()));
    append_u16(out, static_cast<std::uint16_t>(local_extra.size()));
    out += entry.name;
    out += local_extra;
    out += data;
    written.push_back(record);
  }

  zip.central_directory = out.size();
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const ZipEntrySpec& entry = entries_[index];
    const WrittenEntry& record = written[index];
    std::string extra = entry.central_extra;
    if (record.zip64) {
      std::string values;
      append_u64(values, record.uncompressed_size);
      append_u64(values, record.compressed_size);
      append_u64(values, record.local_header_offset);
      extra = extra_field(0x0001, values) + extra;
    }
    zip.central_headers.push_back(out.size());
    append_u32(out, 0x02014b50);
    append_u16(out, 0x031E);  // made by Unix, version 3.0
    append_u16(out, record.zip64 ? 45 : 20);
    append_u16(out, entry.flags);
    append_u16(out, entry.method);
    append_u32(out, 0);  // time and date
    append_u32(out, record.crc);
    append_u32(out, record.zip64 ? max_u32 : static_cast<std::uint32_t>(record.compressed_size));
    append_u32(out, record.zip64 ? max_u32 : static_cast<std::uint32_t>(record.uncompressed_size));
    append_u16(out, static_cast<std::uint16_t>(entry.name.size()));
    append_u16(out, static_cast<std::uint16_t>(extra.size()));
    append_u16(out, 0);  // comment
    append_u16(out, 0);  // disk
    append_u16(out, 0);  // internal attributes
    append_u32(out, 0);  // external attributes
    append_u32(out, record.zip64 ? max_u32 : static_cast<std::uint32_t>(record.local_header_offset));
    out += entry.name;
    out += extra;
  }

  const std::uint64_t directory_size = out.size() - zip.central_directory;
  const std::uint64_t directory_offset = zip.central_directory - base;
  const std::uint64_t count = entries_.size();
  const bool zip64 =
      layout.zip64_end_records || count > 0xFFFF || directory_size > max_u32 || directory_offset > max_u32;
  if (zip64) {
    zip.zip64_end_record = out.size();
    append_u32(out, 0x06064b50);
    // The rest is 2 + 2 + 4 + 4 + 4 × 8 = 44 bytes; the signature and this field are not counted.
    append_u64(out, 44);  // size of the rest of the record
    append_u16(out, 0x031E);
    append_u16(out, 45);
    append_u32(out, 0);  // this disk
    append_u32(out, 0);  // disk of the central directory
    append_u64(out, count);
    append_u64(out, count);
    append_u64(out, directory_size);
    append_u64(out, directory_offset);

    // Must directly precede the end record, as readers look for it 20 bytes before that.
    zip.zip64_locator = out.size();
    append_u32(out, 0x07064b50);
    append_u32(out, 0);
    append_u64(out, *zip.zip64_end_record - base);
    append_u32(out, 1);  // total disks
  }

  zip.end_record = out.size();
  append_u32(out, 0x06054b50);
  append_u16(out, 0);
  append_u16(out, 0);
  // With ZIP64 the counts, size and offset are all marked, so a reader takes them from the ZIP64
  // record.
  append_u16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
  append_u16(out, zip64 ? 0xFFFF : static_cast<std::uint16_t>(count));
  append_u32(out, zip64 ? max_u32 : static_cast<std::uint32_t>(directory_size));
  append_u32(out, zip64 ? max_u32 : static_cast<std::uint32_t>(directory_offset));
  // Counts the comment alone; the trailing bytes follow the archive undeclared.
  append_u16(out, static_cast<std::uint16_t>(layout.comment.size()));
  out += layout.comment;
  out += layout.trailing;
  return zip;
}
