// Packages made to cost time or memory: each is refused with its report
// line, and the launcher's peak memory stays small whatever the archive
// claims.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <iostream>
#include <unistd.h>
#include <zlib.h>

#include "archive_faults.h"
#include "launch_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::string manifest_name = "META-INF/MANIFEST.MF";

// `size` zero bytes as a raw deflate stream: about a thousandth of the size.
std::string deflated_zeros(std::uint64_t size) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  static const std::string zeros(1 << 20, '\0');
  std::string output;
  char chunk[1 << 16];
  for (std::uint64_t left = size;;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    left -= piece;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(chunk);
      stream.avail_out = sizeof chunk;
      status = deflate(&stream, flush);
      output.append(chunk, sizeof chunk - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return output;
}

std::string premium_package() { return package_builder(premium_manifest).build().bytes; }

// The end record's entry counts say 65,535, the directory holds three.
std::string claiming_65535_entries() {
  const BuiltZip zip = package_builder(premium_manifest).build();
  std::string bytes = zip.bytes;
  put_u16(bytes, zip.end_record + 8, 0xFFFF);
  put_u16(bytes, zip.end_record + 10, 0xFFFF);
  return bytes;
}

// The same claim with a directory size to match it: the three records are
// followed by zeros up to the end record.
std::string claiming_65535_entries_in_a_padded_directory() {
  const BuiltZip zip = package_builder(premium_manifest).build();
  const std::size_t padding = 65'535 * 46;
  std::string bytes =
      zip.bytes.substr(0, zip.end_record) + std::string(padding, '\0') + zip.bytes.substr(zip.end_record);
  const std::uint64_t end_record = zip.end_record + padding;
  put_u16(bytes, end_record + 8, 0xFFFF);
  put_u16(bytes, end_record + 10, 0xFFFF);
  put_u32(bytes, end_record + 12, static_cast<std::uint32_t>(end_record - zip.central_directory));
  return bytes;
}

// 65,535 central records, every one naming the manifest and pointing at the
// same local record, the way overlapping archives multiply one entry.
std::string one_local_record_under_65535_names() {
  const BuiltZip zip = ZipBuilder().add(manifest_name, "Manifest-Version: 1.0\r\n").build();
  const std::string record = zip.bytes.substr(zip.central_directory, zip.end_record - zip.central_directory);
  std::string bytes = zip.bytes.substr(0, zip.central_directory);
  for (int i = 0; i < 65'535; ++i) bytes += record;
  std::string end_record = zip.bytes.substr(zip.end_record);
  put_u16(end_record, 8, 0xFFFF);
  put_u16(end_record, 10, 0xFFFF);
  put_u32(end_record, 12, static_cast<std::uint32_t>(record.size() * 65'535));
  return bytes + end_record;
}

// The stored manifest's sizes run its data over the central directory and
// the end record.
std::string manifest_overlapping_the_directory() {
  const BuiltZip zip = package_builder(premium_manifest).build();
  std::string bytes = zip.bytes;
  const std::uint64_t local = zip.local_headers[1];
  const std::uint64_t data_start = local + 30 + manifest_name.size();
  const auto size = static_cast<std::uint32_t>(bytes.size() - data_start);
  put_u32(bytes, zip.central_headers[1] + 20, size);
  put_u32(bytes, zip.central_headers[1] + 24, size);
  return bytes;
}

// The manifest's local record is said to lie where the central directory is.
std::string manifest_local_record_inside_the_directory() {
  const BuiltZip zip = package_builder(premium_manifest).build();
  std::string bytes = zip.bytes;
  put_u32(bytes, zip.central_headers[1] + 42, static_cast<std::uint32_t>(zip.central_directory));
  return bytes;
}

// A gibibyte of zeros, deflated once for every package that carries it.
const std::string& deflated_gibibyte() {
  static const std::string deflated = deflated_zeros(1ULL << 30);
  return deflated;
}

// The manifest's data inflates to 1 GiB; it declares its real size, or
// nearly the most the reader accepts.
std::string manifest_inflating_to_one_gibibyte() {
  return package_builder({.name = manifest_name,
                          .content = premium_manifest,
                          .method = zip_method::deflated,
                          .compressed = deflated_gibibyte()})
      .build()
      .bytes;
}

std::string manifest_declaring_60_mib_inflating_to_one_gibibyte() {
  return package_builder({.name = manifest_name,
                          .content = premium_manifest,
                          .method = zip_method::deflated,
                          .compressed = deflated_gibibyte(),
                          .uncompressed_size = 60 << 20})
      .build()
      .bytes;
}

struct HostilePackage {
  std::string name;
  std::function<void(const fs::path&)> write;
  std::string error;  ///< as rendered in the report line
  long peak_limit_mib = 64;
};

std::function<void(const fs::path&)> bytes(std::string (*make)()) {
  return [make](const fs::path& path) { write_file(path, make()); };
}

// A gibibyte that reads as zeros and takes no disk space.
void write_sparse_gibibyte(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, 1LL << 30), 0);
  ::close(fd);
}

const std::string invalid = "Resolve app metadata: invalid Zip archive: ";
const std::string metadata = "Resolve app metadata: ";

TEST(HostilePackageTest, EachIsRefusedWithItsReportLineInLittleMemory) {
  const HostilePackage packages[] = {
      // A well-formed package first: the peak of a launch that reads it.
      {"a well-formed package, for comparison", bytes(premium_package), "Load JavaRuntime: JavaRuntime not found"},
      {"central directory claiming 65,535 entries but holding 3", bytes(claiming_65535_entries),
       invalid + "Invalid central directory size or offset"},
      {"65,535 entries claimed in a directory padded to hold them", bytes(claiming_65535_entries_in_a_padded_directory),
       invalid + "Invalid Central Directory header"},
      {"one local record under 65,535 central records", bytes(one_local_record_under_65535_names),
       metadata + "property 'Corvane-Premium' not found"},
      {"manifest data overlapping the central directory", bytes(manifest_overlapping_the_directory),
       metadata + "Invalid checksum"},
      {"manifest local record inside the central directory", bytes(manifest_local_record_inside_the_directory),
       invalid + "Invalid local file header"},
      {"manifest inflating to 1 GiB", bytes(manifest_inflating_to_one_gibibyte),
       invalid + "Entry data does not match its declared size"},
      // The reader holds what the manifest declares, so this one costs up to
      // that much, and more while its buffer doubles.
      {"manifest declaring 60 MiB, inflating to 1 GiB", bytes(manifest_declaring_60_mib_inflating_to_one_gibibyte),
       invalid + "Entry data does not match its declared size", 256},
      {"manifest claiming 4 GiB uncompressed",
       [](const fs::path& path) {
         write_file(path, package_builder({.name = manifest_name,
                                           .content = premium_manifest,
                                           .method = zip_method::deflated,
                                           .uncompressed_size = 1ULL << 32})
                              .build()
                              .bytes);
       },
       metadata + "unsupported Zip archive: Entry too large to read into memory"},
      {"stored manifest claiming 4 GiB",
       [](const fs::path& path) {
         write_file(path, package_builder({.name = manifest_name,
                                           .content = premium_manifest,
                                           .compressed_size = 1ULL << 32,
                                           .uncompressed_size = 1ULL << 32})
                              .build()
                              .bytes);
       },
       metadata + "unsupported Zip archive: Entry too large to read into memory"},
      {"1 GiB that is not a ZIP archive", write_sparse_gibibyte, invalid + "Could not find central directory end"},
  };

  // Without a Java runtime in reach and without a log directory, a package
  // that passes gives a report line on standard error too.
  LaunchFixture launch;
  const Installation& installation = launch.install();
  const fs::path measured = launch.root() / "peak";
  for (const HostilePackage& package : packages) {
    SCOPED_TRACE(package.name);
    package.write(installation.jar);
    RunOptions options;
    options.arguments = {
        "-f", "%M", "-o", measured.string(), installation.starter.string(), "--base-directory", launch.data().string()};
    options.environment = launch.environment(
        {"PATH=" + (launch.root() / "empty").string(), inherited("ASAN_OPTIONS"), inherited("UBSAN_OPTIONS")});
    options.timeout = std::chrono::seconds(30);
    const RunResult result = run_process("/usr/bin/time", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, report_line(package.error));
    // The last line; a line about the exit status may come before it.
    const std::string measurement = read_file(measured);
    const long peak_kib = std::stol(measurement.substr(measurement.find_last_of('\n', measurement.size() - 2) + 1));
    std::cout << "peak memory " << peak_kib / 1024.0 << " MiB: " << package.name << "\n";
    EXPECT_LT(peak_kib, package.peak_limit_mib * 1024);
    fs::remove(installation.jar);
  }
}

}  // namespace
