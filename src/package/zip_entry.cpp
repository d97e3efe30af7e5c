// Reading one entry whole: its local header, then its data through the
// decoder its method names, checked against its size and CRC-32.

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <memory>
#include <zlib.h>
#include <zstd.h>

#include "package/zip_reader.h"
#include "zip_records.h"

namespace starter {

namespace {

using namespace zip;

// Compressed data is fed to the decoders in pieces of this size.
constexpr std::size_t input_chunk_size = std::size_t{64} * 1024;

// Output starts at most this large and doubles as the decoder fills it, so
// a forged uncompressed size costs nothing until real data backs it.
constexpr std::size_t initial_output_size = std::size_t{64} * 1024;

// RFC 8878 asks decoders to handle windows of at least 8 MB; a frame that
// demands more is refused rather than allowed to allocate up to 128 MB.
constexpr int zstd_window_log_max = 23;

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

ArchiveResult<std::string> inflate_entry(int fd, const ZipEntry& entry, std::uint64_t data_start) {
  DecodeLoop loop(fd, entry, data_start);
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

ArchiveResult<std::string> bunzip_entry(int fd, const ZipEntry& entry, std::uint64_t data_start) {
  DecodeLoop loop(fd, entry, data_start);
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

ArchiveResult<std::string> unzstd_entry(int fd, const ZipEntry& entry, std::uint64_t data_start) {
  DecodeLoop loop(fd, entry, data_start);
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

// Stored data is the content itself.
ArchiveResult<std::string> read_stored(int fd, const ZipEntry& entry, std::uint64_t data_start) {
  if (entry.compressed_size != entry.uncompressed_size)
    return std::unexpected(invalid("Entry data does not match its declared size"));
  std::string content(static_cast<std::size_t>(entry.uncompressed_size), '\0');
  TRY(read_at(fd, content.data(), content.size(), data_start));
  return content;
}

// Reads an entry's data, which starts at `data_start`, into its content.
using Decoder = ArchiveResult<std::string> (*)(int fd, const ZipEntry& entry, std::uint64_t data_start);

// The decoder for `method`, or none when the reader does not support it.
Decoder decoder_for(CompressionMethod method) {
  switch (method) {
    case CompressionMethod::Stored:
      return read_stored;
    case CompressionMethod::Deflate:
      return inflate_entry;
    case CompressionMethod::Bzip2:
      return bunzip_entry;
    case CompressionMethod::Zstd:
      return unzstd_entry;
    // An AES entry without the encrypted flag: its data cannot be read.
    case CompressionMethod::Aes:
      return nullptr;
  }
  return nullptr;  // a number the enum does not name
}

}  // namespace

ArchiveResult<std::string> read_zip_entry(int fd, const ZipEntry& entry, std::uint64_t size_limit) {
  if (entry.flags & encrypted_flag) return std::unexpected(unsupported("Password required to decrypt file"));

  if (entry.local_header_offset > entry.file_size || entry.file_size - entry.local_header_offset < sizeof(LocalHeader))
    return std::unexpected(file_ended());
  LocalHeader header;
  TRY(read_at(fd, &header, sizeof header, entry.local_header_offset));
  if (header.signature != LocalHeader::expected_signature) return std::unexpected(invalid("Invalid local file header"));

  const Decoder decode = decoder_for(CompressionMethod{entry.method});
  if (!decode) return std::unexpected(unsupported("Compression method not supported"));
  if (entry.uncompressed_size > size_limit) return std::unexpected(unsupported("Entry too large to read into memory"));

  // The local record's own name and extra lengths say where the data
  // starts; they may differ from the central record's.
  const std::uint64_t data_start =
      entry.local_header_offset + sizeof(LocalHeader) + header.name_size + header.extra_size;
  if (data_start > entry.file_size || entry.compressed_size > entry.file_size - data_start)
    return std::unexpected(file_ended());

  std::string content = TRY(decode(fd, entry, data_start));
  const uLong checksum = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(content.data()), content.size());
  if (checksum != entry.crc32) return std::unexpected(input_output("Invalid checksum"));
  return content;
}

}  // namespace starter
