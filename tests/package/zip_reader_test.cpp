#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <zstd.h>

#include "archive_faults.h"
#include "launcher_harness.h"
#include "zip_reader.h"
#include "utils/system.h"

using namespace starter;

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t no_limit = 1ULL << 30;

UniqueFd file_holding(const std::string& bytes) {
  UniqueFd file(::memfd_create("archive", MFD_CLOEXEC));
  if (!file || !write_all(file.get(), bytes.data(), bytes.size())) throw std::runtime_error("memfd failed");
  return file;
}

// The entry's content, or the error as the launcher would render it.
std::string read_entry(int fd, std::string_view name, std::uint64_t limit = no_limit) {
  auto entry = find_zip_entry(fd, name);
  if (!entry) return "error: " + render_archive_error(entry.error());
  auto content = read_zip_entry(fd, *entry, limit);
  if (!content) return "error: " + render_archive_error(content.error());
  return *content;
}

std::string read_entry(const std::string& archive, std::string_view name, std::uint64_t limit = no_limit) {
  return read_entry(file_holding(archive).get(), name, limit);
}

// Text that compresses somewhat, long enough to pass through several input
// pieces and output doublings.
std::string sample_text(std::size_t size) {
  std::string text;
  std::uint32_t state = 12345;
  while (text.size() < size) {
    state = state * 1103515245 + 12345;
    text += "word" + std::to_string(state >> 20) + ((state >> 8) % 7 == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

const std::uint16_t all_methods[] = {zip_method::stored, zip_method::deflated, zip_method::bzip2, zip_method::zstd};

TEST(ZipReaderTest, ReadsEveryMethodInEveryLayout) {
  const std::string content = sample_text(300'000);
  const std::pair<const char*, ZipLayout> layouts[] = {
      {"plain", {}},
      {"comment", {.comment = "built for the tests"}},
      {"longest comment", {.comment = std::string(65'535, 'c')}},
      {"comment holding an end record signature", {.comment = "PK\x05\x06" + std::string(40, '\x01')}},
      {"bytes after the comment", {.comment = "comment", .trailing = "trailing bytes"}},
      {"ZIP64 end records", {.zip64_end_records = true}},
      {"data in front", {.prefix = std::string(5000, '#')}},
      {"data in front, offsets counting it", {.prefix = std::string(5000, '#'), .offsets_include_prefix = true}},
      {"data in front and ZIP64 end records", {.prefix = "#!/bin/sh\n", .zip64_end_records = true}},
  };
  for (const auto& [layout_name, layout] : layouts) {
    for (const std::uint16_t method : all_methods) {
      for (const bool zip64_entry : {false, true}) {
        SCOPED_TRACE(std::string(layout_name) + ", method " + std::to_string(method) +
                     (zip64_entry ? ", ZIP64 entry" : ""));
        ZipBuilder builder;
        builder.add("first.txt", "first", method);
        builder.add({.name = "wanted.txt", .content = content, .method = method, .zip64 = zip64_entry});
        builder.add({.name = "empty.txt", .content = "", .method = method});
        const std::string archive = builder.build(layout).bytes;
        EXPECT_EQ(read_entry(archive, "wanted.txt"), content);
        EXPECT_EQ(read_entry(archive, "empty.txt"), "");
        EXPECT_EQ(read_entry(archive, "first.txt"), "first");
      }
    }
  }
}

TEST(ZipReaderTest, FindsEntriesOnlyByTheirExactName) {
  const std::string archive = ZipBuilder()
                                  .add("META-INF/MANIFEST.MF", "exact")
                                  .add("META-INF/MANIFEST.MF2", "longer")
                                  .add("meta-inf/MANIFEST.MF", "other case")
                                  .add("/META-INF/MANIFEST.MF", "rooted")
                                  .build()
                                  .bytes;
  EXPECT_EQ(read_entry(archive, "META-INF/MANIFEST.MF"), "exact");
  EXPECT_EQ(read_entry(archive, "META-INF/MANIFEST"), "error: specified file not found in archive");
  EXPECT_EQ(read_entry(archive, "./META-INF/MANIFEST.MF"), "error: specified file not found in archive");
}

// The runtime that loads the jar later takes the last of repeated names.
TEST(ZipReaderTest, TheLastOfRepeatedNamesCounts) {
  const std::string archive =
      ZipBuilder().add("entry", "first", zip_method::deflated).add("entry", "second", zip_method::zstd).build().bytes;
  EXPECT_EQ(read_entry(archive, "entry"), "second");
}

// Every record of a large directory passes through the small buffer; some
// straddle its refills, one carries an extra field nearly as large as the
// buffer, and the wanted one comes last.
TEST(ZipReaderTest, WalksADirectoryFarLargerThanItsBuffer) {
  ZipBuilder builder;
  for (int index = 0; index < 70'000; ++index)
    builder.add("classes/" + std::string(index % 97, 'n') + std::to_string(index) + ".class", "");
  builder.add({.name = "huge-extra", .content = "x", .central_extra = extra_field(0xCAFE, std::string(65'531, 'e'))});
  builder.add({.name = "wanted",
               .content = "found",
               .method = zip_method::deflated,
               .central_extra = extra_field(0xCAFE, std::string(40'000, 'e'))});
  const BuiltZip zip = builder.build();
  ASSERT_TRUE(zip.zip64_end_record);  // more than 65,535 entries
  ASSERT_GT(zip.bytes.size() - zip.central_directory, 4u << 20);
  EXPECT_EQ(read_entry(zip.bytes, "wanted"), "found");
  EXPECT_EQ(read_entry(zip.bytes, "huge-extra"), "x");
  EXPECT_EQ(read_entry(zip.bytes, "classes/0.class"), "");
}

// The bytes of a ZIP64 locator 20 bytes before the end record, inside the
// directory's last record, are no locator when no ZIP64 end record lies
// where they point; the end record, which needs nothing from ZIP64, then
// describes the archive, as it does for unzip, Python's zipfile and the JDK.
TEST(ZipReaderTest, ReadsArchivesWhoseDirectoryEndsInLocatorBytes) {
  const std::pair<const char*, ZipLayout> layouts[] = {
      {"plain", {}},
      {"data in front", {.prefix = std::string(5000, '#')}},
  };
  for (const auto& [layout_name, layout] : layouts) {
    for (const ManifestPlace place : {ManifestPlace::First, ManifestPlace::Last}) {
      for (const std::uint16_t method : {zip_method::stored, zip_method::deflated}) {
        // The offset points at the archive's first local header, or past the end.
        for (const std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{1} << 40}) {
          SCOPED_TRACE(std::string(layout_name) +
                       (place == ManifestPlace::First ? ", manifest first" : ", manifest last") + ", method " +
                       std::to_string(method) + ", offset " + std::to_string(offset));
          const BuiltZip zip = package_ending_in_locator_bytes(place, method, offset, layout);
          ASSERT_EQ(zip.bytes.substr(zip.end_record - 20, 20), zip64_locator_lookalike(offset));
          EXPECT_EQ(read_entry(zip.bytes, "META-INF/MANIFEST.MF"), premium_manifest);
          // The entry whose name holds the bytes is found by that name.
          if (place == ManifestPlace::First) {
            EXPECT_EQ(read_entry(zip.bytes, "assets/" + zip64_locator_lookalike(offset)), "asset");
          }
        }
      }
    }
  }
}

// A field of all ones in the end record asks for ZIP64; without a ZIP64 end
// record where the locator bytes point, the archive cannot be read.
TEST(ZipReaderTest, LocatorBytesWithoutTheirRecordFailWhereTheEndRecordNeedsZip64) {
  const std::string not_found = "error: invalid Zip archive: Could not find ZIP64 central directory end";
  struct Case {
    const char* name;
    std::function<void(std::string&, std::uint64_t end_record)> patch;
    std::string expected;
  };
  const Case cases[] = {
      {"no field saturated", [](std::string&, std::uint64_t) {}, premium_manifest},
      {"both disk numbers",
       [](std::string& bytes, std::uint64_t end) { put_u16(bytes, end + 4, 0xFFFF), put_u16(bytes, end + 6, 0xFFFF); },
       not_found},
      {"entries on this disk", [](std::string& bytes, std::uint64_t end) { put_u16(bytes, end + 8, 0xFFFF); },
       not_found},
      {"entries in all", [](std::string& bytes, std::uint64_t end) { put_u16(bytes, end + 10, 0xFFFF); }, not_found},
      {"directory size", [](std::string& bytes, std::uint64_t end) { put_u32(bytes, end + 12, 0xFFFF'FFFF); },
       not_found},
      {"directory offset", [](std::string& bytes, std::uint64_t end) { put_u32(bytes, end + 16, 0xFFFF'FFFF); },
       not_found},
  };
  for (const ManifestPlace place : {ManifestPlace::First, ManifestPlace::Last}) {
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(test.name) + (place == ManifestPlace::First ? ", manifest first" : ", manifest last"));
      const BuiltZip zip = package_ending_in_locator_bytes(place, zip_method::deflated, 0);
      std::string bytes = zip.bytes;
      test.patch(bytes, zip.end_record);
      EXPECT_EQ(read_entry(bytes, "META-INF/MANIFEST.MF"), test.expected);
    }
  }
}

// Only the directory and the one entry are read: the damage in another
// entry's data goes unnoticed.
TEST(ZipReaderTest, LeavesOtherEntriesUnread) {
  const std::string archive = ZipBuilder()
                                  .add({.name = "broken",
                                        .content = "abc",
                                        .method = zip_method::deflated,
                                        .compressed = "\xff\xff",
                                        .crc32 = 7})
                                  .add("wanted", "content", zip_method::bzip2)
                                  .build()
                                  .bytes;
  EXPECT_EQ(read_entry(archive, "wanted"), "content");
  EXPECT_EQ(read_entry(archive, "broken"), "error: corrupt deflate stream");
}

TEST(ZipReaderTest, RefusesEntriesAboveTheLimitBeforeReadingThem) {
  for (const std::uint16_t method : all_methods) {
    SCOPED_TRACE(method);
    const std::string archive = ZipBuilder().add("entry", std::string(1000, 'a'), method).build().bytes;
    EXPECT_EQ(read_entry(archive, "entry", 1000), std::string(1000, 'a'));
    EXPECT_EQ(read_entry(archive, "entry", 999), "error: unsupported Zip archive: Entry too large to read into memory");
  }
}

// Declared sizes are never believed: the output stops one byte past the
// declared size, and a stream that ends early is refused too.
TEST(ZipReaderTest, OutputMatchesTheDeclaredSizeExactly) {
  const std::string content = sample_text(200'000);
  const std::string mismatch = "error: invalid Zip archive: Entry data does not match its declared size";
  for (const std::uint16_t method : all_methods) {
    for (const std::int64_t difference : {-1, 1, -150'000, 150'000}) {
      SCOPED_TRACE("method " + std::to_string(method) + ", declared size off by " + std::to_string(difference));
      ZipEntrySpec entry{
          .name = "entry", .content = content, .method = method, .uncompressed_size = content.size() + difference};
      // A stored entry's two sizes are one number.
      if (method == zip_method::stored) entry.compressed_size = content.size();
      EXPECT_EQ(read_entry(ZipBuilder().add(entry).build().bytes, "entry"), mismatch);
    }
  }
}

// A few kilobytes that expand to many megabytes must be refused at the
// declared size, not decoded to the end.
TEST(ZipReaderTest, StopsAnExpansionBombAtTheDeclaredSize) {
  for (const std::uint16_t method : {zip_method::bzip2, zip_method::zstd}) {
    SCOPED_TRACE(method);
    const std::string bomb = compress(method, std::string(16u << 20, '\0'));
    ASSERT_LT(bomb.size(), 4096u);
    const std::string archive =
        ZipBuilder().add({.name = "bomb", .content = "small", .method = method, .compressed = bomb}).build().bytes;
    EXPECT_EQ(read_entry(archive, "bomb"), "error: invalid Zip archive: Entry data does not match its declared size");
  }
}

// A zstd frame written without its size announces its window; one above
// 8 MiB would make the decoder allocate that much for any content.
std::string zstd_frame_with_window(int window_log, const std::string& content) {
  const std::unique_ptr<ZSTD_CCtx, std::size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, window_log);
  std::string out(ZSTD_compressBound(content.size()) + 64, '\0');
  ZSTD_outBuffer output{out.data(), out.size(), 0};
  ZSTD_inBuffer input{content.data(), content.size(), 0};
  // Continuing before ending keeps the frame from learning the size.
  ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_continue);
  while (ZSTD_compressStream2(context.get(), &output, &input, ZSTD_e_end) != 0) {
  }
  out.resize(output.pos);
  return out;
}

TEST(ZipReaderTest, RefusesZstdWindowsAbove8MiB) {
  const std::string content = sample_text(10'000);
  const std::pair<int, std::string> cases[] = {
      {23, content},
      {24, "error: Frame requires too much memory for decoding"},
  };
  for (const auto& [window_log, expected] : cases) {
    SCOPED_TRACE(window_log);
    const std::string archive = ZipBuilder()
                                    .add({.name = "entry",
                                          .content = content,
                                          .method = zip_method::zstd,
                                          .compressed = zstd_frame_with_window(window_log, content)})
                                    .build()
                                    .bytes;
    EXPECT_EQ(read_entry(archive, "entry"), expected);
  }
}

// The JDK's own tool writes data descriptors, directory entries and extra
// fields of its own; its jars must read as the builder's do.
TEST(ZipReaderTest, ReadsJarsMadeByTheJdkTool) {
  TempDir root;
  const std::string manifest = "Corvane-Premium: true\n";
  const std::string payload = sample_text(200'000);
  write_file(root.path() / "manifest.txt", manifest);
  fs::create_directories(root.path() / "content" / "com" / "nimbra");
  write_file(root.path() / "content" / "com" / "nimbra" / "payload.txt", payload);

  for (const std::string options : {"cfm", "cfm0"}) {
    SCOPED_TRACE(options);
    const fs::path jar = root.path() / ("made-" + options + ".jar");
    RunOptions run;
    run.arguments = {
        options, jar.string(), (root.path() / "manifest.txt").string(), "-C", (root.path() / "content").string(), "."};
    run.environment = {inherited("PATH"), "HOME=" + root.path().string()};
    const RunResult made = run_process(JAR_TOOL, run);
    ASSERT_EQ(made.exit_status, 0) << made.standard_error;

    const std::string bytes = read_file(jar);
    const std::string read_manifest = read_entry(bytes, "META-INF/MANIFEST.MF");
    EXPECT_NE(read_manifest.find("Manifest-Version: 1.0\r\n"), std::string::npos) << read_manifest;
    EXPECT_NE(read_manifest.find("Corvane-Premium: true\r\n"), std::string::npos) << read_manifest;
    EXPECT_EQ(read_entry(bytes, "com/nimbra/payload.txt"), payload);

    // The same entries written by the builder read back the same.
    for (const std::uint16_t method : all_methods) {
      const std::string built = ZipBuilder()
                                    .add("META-INF/", "")
                                    .add("META-INF/MANIFEST.MF", read_manifest, method)
                                    .add("com/nimbra/payload.txt", payload, method)
                                    .build()
                                    .bytes;
      EXPECT_EQ(read_entry(built, "META-INF/MANIFEST.MF"), read_manifest);
      EXPECT_EQ(read_entry(built, "com/nimbra/payload.txt"), payload);
    }
  }
}

}  // namespace
