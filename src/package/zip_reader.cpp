#include "package/zip_reader.h"

#include <algorithm>
#include <bzlib.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include "utils/system.h"

namespace starter {

namespace {

constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t local_header_signature = 0x04034b50;

constexpr std::uint64_t end_record_size = 22;
constexpr std::uint64_t longest_comment = 65'535;
constexpr std::uint64_t zip64_locator_size = 20;
constexpr std::uint64_t zip64_end_record_size = 56;
constexpr std::uint64_t central_header_size = 46;
constexpr std::uint64_t local_header_size = 30;

constexpr std::uint16_t zip64_extra_id = 0x0001;
constexpr std::uint16_t aes_extra_id = 0x9901;
constexpr std::uint16_t aes_method = 99;
constexpr std::uint16_t encrypted_flag = 0x0001;

// One buffer serves the end-record search (22 + 65,535 bytes) and then the
// central directory walk, whose largest single piece is a 65,535-byte
// extra field. Reading a large directory into a buffer of its own size
// costs more in page faults than walking it: 8 MB took 32 ms to read into a
// fresh buffer and 0.3 ms to walk.
constexpr std::size_t window_capacity = 64 * 1024 + 1024;
static_assert(window_capacity >= end_record_size + longest_comment);

// Compressed data is fed to the decoders in pieces of this size.
constexpr std::size_t input_chunk_size = 64 * 1024;

// Output starts at most this large and doubles as the decoder fills it, so
// a forged uncompressed size costs nothing until real data backs it.
constexpr std::size_t initial_output_size = 64 * 1024;

// RFC 8878 asks decoders to handle windows of at least 8 MB; a frame that
// demands more is refused rather than allowed to allocate up to 128 MB.
constexpr int zstd_window_log_max = 23;

std::uint16_t u16_at(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::uint32_t u32_at(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint64_t u64_at(const unsigned char* bytes) {
  return static_cast<std::uint64_t>(u32_at(bytes)) | static_cast<std::uint64_t>(u32_at(bytes + 4)) << 32;
}

}  // namespace

std::string render_archive_error(const ArchiveError& error) {
  switch (error.kind) {
    case ArchiveErrorKind::Invalid:
      return "invalid Zip archive: " + error.detail;
    case ArchiveErrorKind::Unsupported:
      return "unsupported Zip archive: " + error.detail;
    case ArchiveErrorKind::FileNotFound:
      return "specified file not found in archive";
    case ArchiveErrorKind::Io:
      return error.detail;
  }
  return error.detail;
}

namespace {

ArchiveError invalid(const char* detail) { return {ArchiveErrorKind::Invalid, detail}; }
ArchiveError unsupported(const char* detail) { return {ArchiveErrorKind::Unsupported, detail}; }
ArchiveError input_output(std::string detail) { return {ArchiveErrorKind::Io, std::move(detail)}; }
ArchiveError file_ended() { return input_output("failed to fill whole buffer"); }

// Every position handed in has been checked against the file's size, so it
// fits an off_t.
ArchiveResult<void> read_at(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
  auto done = read_exact_at(fd, buffer, size, static_cast<off_t>(offset));
  if (!done) return std::unexpected(done.error() == 0 ? file_ended() : input_output(render_os_error(done.error())));
  return {};
}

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
  std::uint64_t start;          // position in the file
  std::uint64_t end;
  std::uint64_t entry_count;
  std::uint64_t archive_offset; // bytes before the archive, added to every offset it records
};

ArchiveResult<DirectoryLocation> locate_directory(int fd, std::uint64_t file_size, unsigned char* buffer) {
  if (file_size < end_record_size) return std::unexpected(invalid("Invalid zip header"));

  // The end record is the last thing in the file but for its comment, so
  // it starts in the last 22 + 65,535 bytes. A comment may itself hold the
  // signature, so the record whose comment length reaches exactly to the
  // end of the file wins; failing that, the signature nearest the end (some
  // writers leave bytes after the comment).
  const std::uint64_t search_size = std::min(file_size, end_record_size + longest_comment);
  const std::uint64_t search_start = file_size - search_size;
  TRY(read_at(fd, buffer, static_cast<std::size_t>(search_size), search_start));
  std::optional<std::uint64_t> found;
  for (std::uint64_t at = search_size - end_record_size + 1; at-- > 0;) {
    if (u32_at(buffer + at) != end_record_signature) continue;
    const bool exact = at + end_record_size + u16_at(buffer + at + 20) == search_size;
    if (!found || exact) found = at;
    if (exact) break;
  }
  if (!found) return std::unexpected(invalid("Could not find central directory end"));
  const unsigned char* end_record = buffer + *found;
  const std::uint64_t end_record_position = search_start + *found;

  if (u16_at(end_record + 4) != u16_at(end_record + 6))
    return std::unexpected(unsupported("Support for multi-disk files is not implemented"));
  std::uint64_t entry_count = u16_at(end_record + 10);
  std::uint64_t directory_size = u32_at(end_record + 12);
  std::uint64_t directory_offset = u32_at(end_record + 16);
  // The central directory ends where the record after it begins.
  std::uint64_t directory_end = end_record_position;
  // A field of all ones says that its value lives in the ZIP64 end record.
  const bool needs_zip64 = u16_at(end_record + 4) == 0xFFFF || u16_at(end_record + 6) == 0xFFFF ||
                           u16_at(end_record + 8) == 0xFFFF || entry_count == 0xFFFF ||
                           directory_size == 0xFFFF'FFFF || directory_offset == 0xFFFF'FFFF;

  if (end_record_position >= zip64_locator_size) {
    const std::uint64_t locator_position = end_record_position - zip64_locator_size;
    unsigned char locator[zip64_locator_size];
    TRY(read_at(fd, locator, sizeof locator, locator_position));
    if (u32_at(locator) == zip64_locator_signature) {
      // Whether or not the end record needs ZIP64: fewer than 60 bytes
      // cannot hold one entry (its local and central headers alone take
      // 76), so this refuses no archive that has anything to read.
      if (end_record_position < 60)
        return std::unexpected(invalid("File cannot contain ZIP64 central directory end"));
      // The locator's offset counts from the archive's start; with data in
      // front of the archive the record lies later, normally right before
      // the locator. Both places are tried, nothing else is searched.
      const std::uint64_t announced = u64_at(locator + 8);
      unsigned char record[zip64_end_record_size];
      std::optional<std::uint64_t> record_position;
      const bool record_fits = locator_position >= zip64_end_record_size;
      const std::uint64_t latest = record_fits ? locator_position - zip64_end_record_size : 0;
      for (const std::uint64_t candidate : {announced, latest}) {
        if (!record_fits || candidate > latest) continue;
        TRY(read_at(fd, record, sizeof record, candidate));
        if (u32_at(record) == zip64_end_record_signature) {
          record_position = candidate;
          break;
        }
      }
      if (record_position) {
        if (u32_at(record + 16) != u32_at(record + 20))
          return std::unexpected(unsupported("Support for multi-disk files is not implemented"));
        entry_count = u64_at(record + 32);
        directory_size = u64_at(record + 40);
        directory_offset = u64_at(record + 48);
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
      entry_count > directory_size / central_header_size)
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

// A value of the fixed record that is all ones stands for a 64-bit value in
// the ZIP64 field, in this order. A field that is cut short leaves the
// values it lacks as they were; the checks before any read catch them.
void read_zip64_field(const unsigned char* data, std::uint16_t size, ExtraFields& fields) {
  std::uint16_t used = 0;
  for (std::uint64_t* value : {&fields.uncompressed_size, &fields.compressed_size, &fields.local_header_offset}) {
    if (*value != 0xFFFF'FFFF) continue;
    if (size - used < 8) return;
    *value = u64_at(data + used);
    used = static_cast<std::uint16_t>(used + 8);
  }
}

void read_extra_fields(const unsigned char* data, std::uint16_t size, ExtraFields& fields) {
  std::uint16_t at = 0;
  // A malformed tail is ignored, as other readers do; what it would have
  // said is then simply absent.
  while (size - at >= 4) {
    const std::uint16_t id = u16_at(data + at);
    const std::uint16_t field_size = u16_at(data + at + 2);
    at = static_cast<std::uint16_t>(at + 4);
    if (field_size > size - at) return;
    if (id == zip64_extra_id) read_zip64_field(data + at, field_size, fields);
    if (id == aes_extra_id) {
      fields.aes = data + at;
      fields.aes_size = field_size;
    }
    at = static_cast<std::uint16_t>(at + field_size);
  }
}

ArchiveResult<void> check_aes_field(std::uint16_t method, const ExtraFields& fields) {
  if (!fields.aes) {
    if (method == aes_method) return std::unexpected(invalid("AES encryption without AES extra data field"));
    return {};
  }
  if (fields.aes_size != 7) return std::unexpected(unsupported("AES extra data field has an unsupported length"));
  const std::uint16_t vendor_version = u16_at(fields.aes);
  if (u16_at(fields.aes + 2) != 0x4541) return std::unexpected(invalid("Invalid AES vendor"));
  if (vendor_version != 1 && vendor_version != 2) return std::unexpected(invalid("Invalid AES vendor version"));
  const unsigned char strength = fields.aes[4];
  if (strength < 1 || strength > 3) return std::unexpected(invalid("Invalid AES encryption strength"));
  return {};
}

// Whether the compressed data may hold more than one stream. A zstd payload
// may be several frames one after another, all of which must be decoded, and
// parallel bzip2 compressors write several streams; deflate data is one.
enum class Streams { One, OneOrMore };

// Feeds compressed bytes from the file to a decoder and collects its output,
// never more than one byte past the declared size, however many streams
// make it up.
class DecodeLoop {
public:
  DecodeLoop(int fd, const ZipEntry& entry, std::uint64_t data_start)
      : fd_(fd), next_input_(data_start), input_left_(entry.compressed_size), declared_(entry.uncompressed_size) {}

  // `step` decodes from `input()`/`input_size()` into `room()`/`room_size()`
  // and reports what it consumed and produced and whether a stream ended.
  // After an end, the next call must begin a new stream.
  struct Progress {
    std::size_t consumed;
    std::size_t produced;
    bool stream_ended;
  };

  template <typename Step>
  ArchiveResult<std::string> run(Step step, const char* corrupt_detail, Streams streams) {
    for (;;) {
      if (input_size_ == 0 && input_left_ > 0) TRY(refill());
      if (produced_ == output_.size()) {
        // The buffer reaches one byte past the declared size: a decoder
        // that fills that byte has already said too much.
        if (output_.size() > declared_) return std::unexpected(size_mismatch());
        grow();
      }
      const Progress progress = TRY(step(*this));
      input_ += progress.consumed;
      input_size_ -= progress.consumed;
      produced_ += progress.produced;
      if (progress.stream_ended) {
        // A stream that ends at the declared size ends the entry, and what
        // follows it is not read, as with a single stream. Short of that
        // size, what follows is the next stream, whose faults are the
        // decoder's to name.
        if (streams == Streams::One || produced_ == declared_ || (input_size_ == 0 && input_left_ == 0)) break;
        continue;
      }
      if (progress.consumed == 0 && progress.produced == 0) {
        // With input and room to spare a decoder always moves; without input
        // the stream was cut short.
        return std::unexpected(input_output(corrupt_detail));
      }
    }
    if (produced_ != declared_) return std::unexpected(size_mismatch());
    output_.resize(produced_);
    return std::move(output_);
  }

  const unsigned char* input() const { return input_; }
  std::size_t input_size() const { return input_size_; }
  unsigned char* room() { return reinterpret_cast<unsigned char*>(output_.data()) + produced_; }
  std::size_t room_size() const { return output_.size() - produced_; }

private:
  static ArchiveError size_mismatch() { return invalid("Entry data does not match its declared size"); }

  ArchiveResult<void> refill() {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(input_chunk_size, input_left_));
    // The first piece is the largest; a manifest is mostly smaller than one.
    if (!chunk_) chunk_ = std::make_unique_for_overwrite<unsigned char[]>(std::max<std::size_t>(size, 1));
    TRY(read_at(fd_, chunk_.get(), size, next_input_));
    next_input_ += size;
    input_left_ -= size;
    input_ = chunk_.get();
    input_size_ = size;
    return {};
  }

  void grow() {
    const std::uint64_t cap = declared_ == UINT64_MAX ? declared_ : declared_ + 1;
    const std::uint64_t wanted = output_.empty() ? initial_output_size : std::uint64_t{output_.size()} * 2;
    output_.resize(static_cast<std::size_t>(std::min(cap, wanted)));
  }

  int fd_;
  std::uint64_t next_input_;
  std::uint64_t input_left_;
  std::uint64_t declared_;
  std::unique_ptr<unsigned char[]> chunk_;
  const unsigned char* input_ = nullptr;
  std::size_t input_size_ = 0;
  std::string output_;
  std::size_t produced_ = 0;
};

// The decoders take unsigned int lengths; pieces are cut to fit.
unsigned int clamp_uint(std::size_t size) { return static_cast<unsigned int>(std::min<std::size_t>(size, UINT_MAX)); }

ArchiveResult<std::string> inflate_entry(DecodeLoop& loop) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::unexpected(input_output("out of memory"));
  const std::unique_ptr<z_stream, int (*)(z_stream*)> cleanup(&stream, inflateEnd);
  return loop.run(
      [&](DecodeLoop& data) -> ArchiveResult<DecodeLoop::Progress> {
        stream.next_in = const_cast<Bytef*>(data.input());
        stream.avail_in = clamp_uint(data.input_size());
        stream.next_out = data.room();
        stream.avail_out = clamp_uint(data.room_size());
        const uInt in_before = stream.avail_in;
        const uInt out_before = stream.avail_out;
        // Z_FINISH lets zlib skip its 32 KiB window when the stream ends
        // within the call, as a manifest's nearly always does; a stream that
        // needs more calls still gets one. Unfinished calls answer
        // Z_BUF_ERROR instead of Z_OK, which the loop reads by progress.
        const int status = inflate(&stream, Z_FINISH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
          return std::unexpected(input_output("corrupt deflate stream"));
        return DecodeLoop::Progress{in_before - stream.avail_in, out_before - stream.avail_out, status == Z_STREAM_END};
      },
      "corrupt deflate stream", Streams::One);
}

ArchiveResult<std::string> bunzip_entry(DecodeLoop& loop) {
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::unexpected(input_output("out of memory"));
  // A failed restart leaves the stream ended; ending it once more is
  // harmless, as the library checks for the state it frees.
  const std::unique_ptr<bz_stream, int (*)(bz_stream*)> cleanup(&stream, BZ2_bzDecompressEnd);
  bool ended = false;
  return loop.run(
      [&](DecodeLoop& data) -> ArchiveResult<DecodeLoop::Progress> {
        // The library decodes one stream per initialisation.
        if (ended) {
          BZ2_bzDecompressEnd(&stream);
          if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return std::unexpected(input_output("out of memory"));
          ended = false;
        }
        stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(data.input()));
        stream.avail_in = clamp_uint(data.input_size());
        stream.next_out = reinterpret_cast<char*>(data.room());
        stream.avail_out = clamp_uint(data.room_size());
        const unsigned int in_before = stream.avail_in;
        const unsigned int out_before = stream.avail_out;
        const int status = BZ2_bzDecompress(&stream);
        if (status != BZ_OK && status != BZ_STREAM_END) return std::unexpected(input_output("corrupt bzip2 stream"));
        ended = status == BZ_STREAM_END;
        return DecodeLoop::Progress{in_before - stream.avail_in, out_before - stream.avail_out, ended};
      },
      "corrupt bzip2 stream", Streams::OneOrMore);
}

ArchiveResult<std::string> unzstd_entry(DecodeLoop& loop) {
  const std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx*)> context(ZSTD_createDCtx(), ZSTD_freeDCtx);
  if (!context) return std::unexpected(input_output("out of memory"));
  ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, zstd_window_log_max);
  return loop.run(
      [&](DecodeLoop& data) -> ArchiveResult<DecodeLoop::Progress> {
        ZSTD_inBuffer in{data.input(), data.input_size(), 0};
        ZSTD_outBuffer out{data.room(), data.room_size(), 0};
        const std::size_t status = ZSTD_decompressStream(context.get(), &out, &in);
        // libzstd names its faults itself, a window too large among them.
        if (ZSTD_isError(status)) return std::unexpected(input_output(ZSTD_getErrorName(status)));
        // Zero means the frame is complete and fully flushed; the context
        // then starts the next frame by itself, keeping its window limit.
        return DecodeLoop::Progress{in.pos, out.pos, status == 0};
      },
      "corrupt zstd stream", Streams::OneOrMore);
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
    if (directory.end - position < central_header_size)
      return std::unexpected(invalid("Invalid Central Directory header"));
    const unsigned char* header = TRY(window.bytes(position, central_header_size));
    if (u32_at(header) != central_header_signature)
      return std::unexpected(invalid("Invalid Central Directory header"));

    ZipEntry entry;
    entry.file_size = file_size;
    entry.flags = u16_at(header + 8);
    entry.method = u16_at(header + 10);
    entry.crc32 = u32_at(header + 16);
    ExtraFields fields{u32_at(header + 24), u32_at(header + 20), u32_at(header + 42)};
    const std::uint16_t name_size = u16_at(header + 28);
    const std::uint16_t extra_size = u16_at(header + 30);
    const std::uint16_t comment_size = u16_at(header + 32);
    const std::uint64_t record_size = central_header_size + name_size + extra_size + comment_size;
    if (directory.end - position < record_size) return std::unexpected(invalid("Invalid Central Directory header"));

    const std::uint64_t name_position = position + central_header_size;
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
    TRY(check_aes_field(entry.method, fields));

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

ArchiveResult<std::string> read_zip_entry(int fd, const ZipEntry& entry, std::uint64_t size_limit) {
  if (entry.flags & encrypted_flag) return std::unexpected(unsupported("Password required to decrypt file"));

  if (entry.local_header_offset > entry.file_size || entry.file_size - entry.local_header_offset < local_header_size)
    return std::unexpected(file_ended());
  unsigned char header[local_header_size];
  TRY(read_at(fd, header, sizeof header, entry.local_header_offset));
  if (u32_at(header) != local_header_signature) return std::unexpected(invalid("Invalid local file header"));

  if (entry.method != 0 && entry.method != 8 && entry.method != 12 && entry.method != 93)
    return std::unexpected(unsupported("Compression method not supported"));
  if (entry.uncompressed_size > size_limit)
    return std::unexpected(unsupported("Entry too large to read into memory"));

  // The local record's own name and extra lengths say where the data
  // starts; they may differ from the central record's.
  const std::uint64_t data_start =
      entry.local_header_offset + local_header_size + u16_at(header + 26) + u16_at(header + 28);
  if (data_start > entry.file_size || entry.compressed_size > entry.file_size - data_start)
    return std::unexpected(file_ended());

  std::string content;
  if (entry.method == 0) {
    if (entry.compressed_size != entry.uncompressed_size)
      return std::unexpected(invalid("Entry data does not match its declared size"));
    content.resize(static_cast<std::size_t>(entry.uncompressed_size));
    TRY(read_at(fd, content.data(), content.size(), data_start));
  } else {
    DecodeLoop loop(fd, entry, data_start);
    if (entry.method == 8) content = TRY(inflate_entry(loop));
    if (entry.method == 12) content = TRY(bunzip_entry(loop));
    if (entry.method == 93) content = TRY(unzstd_entry(loop));
  }

  const uLong checksum = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size());
  if (checksum != entry.crc32) return std::unexpected(input_output("Invalid checksum"));
  return content;
}

}  // namespace starter
