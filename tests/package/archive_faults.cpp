/*
 * Builds Zip packages that are damaged or out of the ordinary and pairs them with the error text
 * that goes with each fault. package_builder lays out the base archive, and a fault goes in either
 * before the build, through the fields of a ZipEntrySpec, or after it, by overwriting bytes at the
 * offsets that BuiltZip recorded. package_faults gathers the results in one table, while
 * package_ending_in_locator_bytes makes archives whose directory ends in bytes that look like a
 * ZIP64 locator. Patches address entries by index, so the order in which package_builder adds them
 * matters.
 */
#include "archive_faults.h"

#include <functional>

namespace {

const std::string invalid = "invalid Zip archive: ";
const std::string unsupported = "unsupported Zip archive: ";
const std::string manifest_name = "META-INF/MANIFEST.MF";

ZipEntrySpec manifest_entry(std::uint16_t method = zip_method::stored) {
  return {.name = manifest_name, .content = premium_manifest, .method = method};
}

// The package with one more entry after the manifest, for the rules that
// every entry of the directory must pass.
std::string with_second_entry(ZipEntrySpec entry) {
  // The entry lands at index 3, behind a sound manifest, so an error has to come from checks on
  // the whole directory and not from reading the manifest.
  return package_builder(manifest_entry()).add(std::move(entry)).build().bytes;
}

std::string aes_entry(std::string extra) {
  // Method 99 and flag bit 0 are how Zip marks an entry as AES-encrypted. The cases differ only in
  // the extra field of the central record, so the content need not be real ciphertext.
  return with_second_entry(
      {.name = "assets/secret.bin", .content = "sealed", .method = 99, .flags = 1, .central_extra = std::move(extra)});
}

// Works on a copy, so one built archive can serve several rows. A patch has to overwrite in place:
// inserting or erasing bytes would move everything behind them away from the recorded offsets.
std::string patched(const BuiltZip& zip, const std::function<void(const BuiltZip&, std::string&)>& patch) {
  std::string bytes = zip.bytes;
  patch(zip, bytes);
  return bytes;
}

std::string manifest_with(ZipEntrySpec manifest) { return package_builder(std::move(manifest)).build().bytes; }

// The compressed manifest with the first byte of its second stream's
// first block header changed: in zstd the block type becomes the reserved
// one, in bzip2 the block magic is broken.
std::string damaged_second_stream(std::uint16_t method) {
  // Head and tail are compressed apart and joined. The first stream stays whole, so a reader fails
  // only if it goes on to the second one; a reader that stopped after the first would not notice
  // the damage.
  const std::string first = compress(method, manifest_head);
  std::string second = compress(method, manifest_tail);
  if (method == zip_method::zstd) {
    // The frame header: magic, descriptor, window byte unless the frame is
    // one segment, dictionary id and content size as the descriptor says.
    const auto descriptor = static_cast<unsigned char>(second.at(4));
    // A single-segment frame has no window byte, and its content size field takes one byte where
    // size flag 0 otherwise means no field at all.
    const bool single_segment = descriptor & 0x20;
    const std::size_t dictionary_id_sizes[] = {0, 1, 2, 4};
    const std::size_t content_size_sizes[] = {single_segment ? 1u : 0u, 2, 4, 8};
    // The 5 is four bytes of magic and the descriptor. Descriptor 0x20 gives 5 + 0 + 0 + 1 = 6,
    // and 0x40 gives 5 + 1 + 0 + 2 = 8, the index of the first block header.
    const std::size_t header =
        5 + (single_segment ? 0 : 1) + dictionary_id_sizes[descriptor & 0x03] + content_size_sizes[descriptor >> 6];
    // Bits 1 and 2 hold the block type, and setting both gives the reserved value 3. Bit 0, the
    // last-block mark, and the size bits stay as they were: 0x01 becomes 0x07.
    second.at(header) = static_cast<char>(second.at(header) | 0x06);
  } else {
    second.at(4) = static_cast<char>(second.at(4) ^ 0xFF);  // after "BZh9"
  }
  return first + second;
}

}  // namespace

// Makes 20 bytes, 4 + 4 + 8 + 4, the size of a real locator. With offset 0 and a saturated entry
// count, a reader has to follow them and finds a local header where the ZIP64 end record should
// be.
std::string zip64_locator_lookalike(std::uint64_t offset) {
  std::string bytes;
  append_u32(bytes, 0x07064b50);
  append_u32(bytes, 0);  // disk of the ZIP64 end record
  append_u64(bytes, offset);
  // Python's zipfile refuses more than one disk, and unzip follows a
  // locator that says one; with none both pass over these bytes.
  append_u32(bytes, 0);  // disks in all
  return bytes;
}

// A reader looks for the locator in the 20 bytes right before the end record. The tail of the last
// central record lies there: its name if the extra field and comment are empty, or its extra field
// if only the comment is. The last entry therefore carries the lookalike in one of these two
// places.
BuiltZip package_ending_in_locator_bytes(ManifestPlace place, std::uint16_t method, std::uint64_t locator_offset,
                                         const ZipLayout& layout) {
  const std::string lookalike = zip64_locator_lookalike(locator_offset);
  ZipBuilder builder;
  if (place == ManifestPlace::First) {
    builder.add(manifest_entry(method));
    builder.add("com/nimbra/orbek/corvane/MainKt.class", std::string(300, '\xCA'), zip_method::deflated);
    // Has to be added last, so that its name closes the directory. The lookalike contains zero
    // bytes, which std::string carries along.
    builder.add("assets/" + lookalike, "asset", method);
  } else {
    builder.add("com/nimbra/orbek/corvane/MainKt.class", std::string(300, '\xCA'), zip_method::deflated);
    ZipEntrySpec manifest = manifest_entry(method);
    // Wrapped as the data of an extra field, so that the record still parses while the lookalike
    // makes up its last 20 bytes.
    manifest.central_extra = extra_field(0x7676, lookalike);
    builder.add(std::move(manifest));
  }
  return builder.build(layout);
}

// The order is fixed: META-INF/ at index 0, the manifest at 1, the class file at 2. Patches in
// package_faults use local_headers[1] and central_headers[2] accordingly. The builder is returned
// unbuilt so that callers can add entries or choose a layout.
ZipBuilder package_builder(ZipEntrySpec manifest) {
  ZipBuilder builder;
  builder.add("META-INF/", "");
  builder.add(std::move(manifest));
  builder.add("com/nimbra/orbek/corvane/MainKt.class", std::string(300, '\xCA'), zip_method::deflated);
  return builder;
}

// A row is a description, the archive bytes and the error text. Rows run roughly from the outside
// in: end records, central directory, finding the manifest, decompressing it, then its text.
// Setting a size, checksum or compressed data in the ZipEntrySpec makes the header contradict the
// content, as with crc32_of(premium_manifest) ^ 1, one flipped bit.
std::vector<PackageFault> package_faults() {
  const BuiltZip plain = package_builder(manifest_entry()).build();
  // The ZIP64 patches dereference zip64_end_record, so they need an archive built with these
  // records.
  const BuiltZip zip64 = package_builder(manifest_entry()).build({.zip64_end_records = true});
  const std::string deflated_manifest = compress(zip_method::deflated, premium_manifest);
  // A 20-byte locator put before a 22-byte end record leaves no room for the ZIP64 end record,
  // which takes at least 56 bytes.
  std::string locator_only;
  append_u32(locator_only, 0x07064b50);
  append_u32(locator_only, 0);
  append_u64(locator_only, 0);
  append_u32(locator_only, 1);
  const std::string empty_archive = ZipBuilder().build().bytes;

  // End record fields patched below: the disk number at 4, the entry count at 10, the directory
  // size at 12 and its offset at 16. In the ZIP64 end record the disk number is at 16 and the
  // directory size at 40; in a central record the name length is at 28. A count of 200 needs at
  // least 200 * 46 = 9,200 bytes of records, far more than three entries take. The offset
  // UINT64_MAX wraps round when the 17 bytes of prefix are added, giving 16.
  return {
      {"empty file", "", invalid + "Invalid zip header"},
      {"end record cut to 21 bytes", empty_archive.substr(0, 21), invalid + "Invalid zip header"},
      {"plain text of a few kilobytes", std::string(4000, 'x') + "\n",
       invalid + "Could not find central directory end"},
      // 22 + 65,535 bytes from the end is the farthest an end record can start.
      {"end record followed by 65,536 bytes", plain.bytes + std::string(65'536, '\0'),
       invalid + "Could not find central directory end"},
      {"end record on another disk",
       patched(plain, [](auto& zip, auto& bytes) { put_u16(bytes, zip.end_record + 4, 1); }),
       unsupported + "Support for multi-disk files is not implemented"},
      {"ZIP64 end record on another disk",
       patched(zip64, [](auto& zip, auto& bytes) { put_u32(bytes, *zip.zip64_end_record + 16, 1); }),
       unsupported + "Support for multi-disk files is not implemented"},
      {"ZIP64 locator with 20 bytes before the end record", locator_only + empty_archive,
       invalid + "File cannot contain ZIP64 central directory end"},
      {"ZIP64 end record signature damaged",
       patched(zip64, [](auto& zip, auto& bytes) { put_u32(bytes, *zip.zip64_end_record, 0); }),
       invalid + "Could not find ZIP64 central directory end"},
      {"ZIP64 locator bytes ending a name, with the entry count saturated",
       patched(package_ending_in_locator_bytes(ManifestPlace::First, zip_method::stored, 0),
               [](auto& zip, auto& bytes) { put_u16(bytes, zip.end_record + 10, 0xFFFF); }),
       invalid + "Could not find ZIP64 central directory end"},
      {"central directory offset past the end record",
       patched(plain,
               [](auto& zip, auto& bytes) {
                 // One byte too far is enough: with a directory of 200 bytes at 500 and the end
                 // record at 700, the patched end is 501 + 200 = 701.
                 put_u32(bytes, zip.end_record + 16, static_cast<std::uint32_t>(zip.central_directory + 1));
               }),
       invalid + "Invalid central directory size or offset"},
      {"central directory larger than the file",
       patched(plain,
               [](auto& zip, auto& bytes) {
                 // The offset stays right, but the end record behind the directory already takes
                 // 22 bytes, so a size equal to the whole file cannot fit.
                 put_u32(bytes, zip.end_record + 12, static_cast<std::uint32_t>(bytes.size()));
               }),
       invalid + "Invalid central directory size or offset"},
      {"more entries than the directory can hold",
       patched(plain, [](auto& zip, auto& bytes) { put_u16(bytes, zip.end_record + 10, 200); }),
       invalid + "Invalid central directory size or offset"},
      {"ZIP64 directory size of 2^64 - 1",
       patched(zip64, [](auto& zip, auto& bytes) { put_u64(bytes, *zip.zip64_end_record + 40, UINT64_MAX); }),
       invalid + "Invalid central directory size or offset"},
      {"central header signature damaged",
       patched(plain, [](auto& zip, auto& bytes) { put_u32(bytes, zip.central_headers[2], 0x04034b50); }),
       invalid + "Invalid Central Directory header"},
      {"central record running past the directory",
       patched(plain, [](auto& zip, auto& bytes) { put_u16(bytes, zip.central_headers[2] + 28, 0xFFFF); }),
       invalid + "Invalid Central Directory header"},
      {"local header offset overflowing with data in front",
       package_builder(manifest_entry())
           .add({.name = "late.bin", .content = "x", .local_header_offset = UINT64_MAX})
           .build({.prefix = "#!/bin/sh\nexit 1\n"})
           .bytes,
       invalid + "Archive header is too large"},
      {"AES entry without the AES field", aes_entry(""), invalid + "AES encryption without AES extra data field"},
      {"AES field of 8 bytes", aes_entry(extra_field(0x9901, "AE\x02\x00\x03\x08\x00\x00")),
       unsupported + "AES extra data field has an unsupported length"},
      {"AES vendor not AE", aes_entry(aes_extra_field(2, 0x4542)), invalid + "Invalid AES vendor"},
      {"AES vendor version 3", aes_entry(aes_extra_field(3)), invalid + "Invalid AES vendor version"},
      {"AES strength 0", aes_entry(aes_extra_field(2, 0x4541, 0)), invalid + "Invalid AES encryption strength"},
      {"AES strength 4", aes_entry(aes_extra_field(1, 0x4541, 4)), invalid + "Invalid AES encryption strength"},
      {"archive without entries", empty_archive, "specified file not found in archive"},
      {"manifest name in lower case", manifest_with({.name = "meta-inf/manifest.mf", .content = premium_manifest}),
       "specified file not found in archive"},
      {"manifest encrypted",
       manifest_with({.name = manifest_name, .content = premium_manifest, .method = zip_method::deflated, .flags = 1}),
       unsupported + "Password required to decrypt file"},
      {"manifest AES-encrypted",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = 99,
                      .flags = 1,
                      .central_extra = aes_extra_field()}),
       unsupported + "Password required to decrypt file"},
      {"manifest local header signature damaged",
       patched(plain, [](auto& zip, auto& bytes) { put_u32(bytes, zip.local_headers[1], 0x02014b50); }),
       invalid + "Invalid local file header"},
      {"manifest compressed with LZMA",
       manifest_with({.name = manifest_name, .content = premium_manifest, .method = 14}),
       unsupported + "Compression method not supported"},
      {"manifest stored with a wrong CRC",
       manifest_with({.name = manifest_name, .content = premium_manifest, .crc32 = crc32_of(premium_manifest) ^ 1}),
       "Invalid checksum"},
      {"manifest deflated with a wrong CRC",
       manifest_with({.name = manifest_name, .content = premium_manifest, .method = zip_method::deflated, .crc32 = 0}),
       "Invalid checksum"},
      {"deflate block of the reserved type",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::deflated,
                      .compressed = "\xff\xff\xff\xff"}),
       "corrupt deflate stream"},
      {"deflate stream cut in half",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::deflated,
                      .compressed = deflated_manifest.substr(0, deflated_manifest.size() / 2)}),
       "corrupt deflate stream"},
      {"bzip2 data without its magic",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::bzip2,
                      .compressed = "not bzip2 at all"}),
       "corrupt bzip2 stream"},
      {"bzip2 stream cut in half",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::bzip2,
                      .compressed = compress(zip_method::bzip2, premium_manifest).substr(0, 30)}),
       "corrupt bzip2 stream"},
      {"zstd stream cut in half",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::zstd,
                      .compressed = compress(zip_method::zstd, premium_manifest).substr(0, 20)}),
       "corrupt zstd stream"},
      {"zstd frame after the first damaged",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::zstd,
                      .compressed = damaged_second_stream(zip_method::zstd)}),
       "Data corruption detected"},
      {"bzip2 stream after the first damaged",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::bzip2,
                      .compressed = damaged_second_stream(zip_method::bzip2)}),
       "corrupt bzip2 stream"},
      {"zstd data without its magic",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::zstd,
                      .compressed = "not zstd at all"}),
       "Unknown frame descriptor"},
      {"manifest claiming 4 GiB of compressed data in a small file",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::deflated,
                      .compressed_size = 1ULL << 32}),
       "failed to fill whole buffer"},
      {"manifest local header past the end of the file",
       manifest_with({.name = manifest_name, .content = premium_manifest, .local_header_offset = 1'000'000}),
       "failed to fill whole buffer"},
      {"manifest claiming 4 GiB uncompressed",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::deflated,
                      .uncompressed_size = 1ULL << 32}),
       unsupported + "Entry too large to read into memory"},
      {"manifest expanding far past its declared size",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest + std::string(1 << 20, ' '),
                      .method = zip_method::deflated,
                      .uncompressed_size = premium_manifest.size()}),
       invalid + "Entry data does not match its declared size"},
      {"manifest shorter than its declared size",
       manifest_with({.name = manifest_name,
                      .content = premium_manifest,
                      .method = zip_method::zstd,
                      .uncompressed_size = premium_manifest.size() + 1}),
       invalid + "Entry data does not match its declared size"},
      {"manifest not UTF-8", package_builder("Corvane-Premium: true\xff\r\n").build().bytes,
       "stream did not contain valid UTF-8"},
      {"manifest without the attribute", package_builder("Manifest-Version: 1.0\r\n\r\n").build().bytes,
       "property 'Corvane-Premium' not found"},
      {"attribute name in lower case", package_builder("corvane-premium: true\r\n").build().bytes,
       "property 'Corvane-Premium' not found"},
      {"byte-order mark before the attribute",
       package_builder("\xEF\xBB\xBF"
                       "Corvane-Premium: true\r\n")
           .build()
           .bytes,
       "property 'Corvane-Premium' not found"},
      {"lone carriage returns with the attribute second",
       package_builder("Manifest-Version: 1.0\rCorvane-Premium: true\r").build().bytes,
       "property 'Corvane-Premium' not found"},
  };
}
