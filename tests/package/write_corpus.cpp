// Writes the fuzzers' seed corpus: every faulty package of the fault table,
// good packages of every method and layout, and manifest texts.
// Usage: write_package_corpus ARCHIVE_DIRECTORY MANIFEST_DIRECTORY
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "archive_faults.h"

namespace {

namespace fs = std::filesystem;

// Turns a case's description into a file name: "good prefix zip64 stored" becomes
// "good-prefix-zip64-stored". Names that differ only in punctuation or spaces would meet in one
// file, the later replacing the earlier, so new descriptions must differ in letters or digits.
void write(const fs::path& directory, std::string name, const std::string& bytes) {
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
  // Binary mode keeps CR and LF bytes as they are. The stream is a temporary, so the file is
  // flushed and closed at the end of this statement.
  std::ofstream(directory / name, std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write_package_corpus ARCHIVE_DIRECTORY MANIFEST_DIRECTORY\n";
    return 2;
  }
  const fs::path archives = argv[1];
  const fs::path manifests = argv[2];
  // Directories that exist already are no error, so the program can be run again over an old
  // corpus, replacing files of the same name.
  fs::create_directories(archives);
  fs::create_directories(manifests);

  // A seed sets the longest input the fuzzer tries; the one fault that needs
  // 64 KiB of padding would slow every run for little gain.
  for (const PackageFault& fault : package_faults())
    if (fault.bytes.size() <= 16 * 1024) write(archives, "fault " + fault.name, fault.bytes);

  const std::pair<const char*, ZipLayout> layouts[] = {
      {"plain", {}},
      {"comment", {.comment = "a comment"}},
      {"zip64", {.zip64_end_records = true}},
      {"prefix", {.prefix = "#!/bin/sh\nexit 0\n"}},
      {"prefix zip64", {.prefix = "#!/bin/sh\nexit 0\n", .zip64_end_records = true}},
  };
  const std::pair<const char*, std::uint16_t> methods[] = {{"stored", zip_method::stored},
                                                           {"deflated", zip_method::deflated},
                                                           {"bzip2", zip_method::bzip2},
                                                           {"zstd", zip_method::zstd}};
  // Five layouts by four methods give 20 packages, all with the same manifest, so they differ only
  // in structure and packing.
  for (const auto& [layout_name, layout] : layouts)
    for (const auto& [method_name, method] : methods)
      write(archives, std::string("good ") + layout_name + " " + method_name,
            package_builder(premium_manifest, method).build(layout).bytes);

  for (const auto& [place_name, place] :
       {std::pair{"first", ManifestPlace::First}, std::pair{"last", ManifestPlace::Last}})
    write(archives, std::string("good locator bytes ending the directory, manifest ") + place_name,
          package_ending_in_locator_bytes(place, zip_method::deflated, 0).bytes);
  // Each half is compressed by itself and the results are joined. The content is still given
  // whole, so the declared size of 48 and the CRC fit what all parts expand to.
  for (const auto& [method_name, method] :
       {std::pair{"zstd frames", zip_method::zstd}, std::pair{"bzip2 streams", zip_method::bzip2}})
    write(archives, std::string("good manifest of two ") + method_name,
          package_builder({.name = "META-INF/MANIFEST.MF",
                           .content = premium_manifest,
                           .method = method,
                           .compressed = compress(method, manifest_head) + compress(method, manifest_tail)})
              .build()
              .bytes);

  // These are written as bare text with no archive around them. The last one wraps the splash name
  // in the main section and again in a later one, so a single seed holds both continuations and a
  // section break.
  const std::pair<const char*, std::string> texts[] = {
      {"premium", premium_manifest},
      {"sections",
       "Manifest-Version: 1.0\r\nCorvane-Premium: false\r\n\r\nName: a/B.class\r\nSHA-256-Digest: abc=\r\n\r\n"},
      {"lone cr", "Corvane-Premium: true\rX: y\r"},
      {"unicode spaces", "\u3000Corvane-Premium\u00A0:\u2003true\u2028\u205F\u0085\n"},
      {"bom", "\uFEFFCorvane-Premium: true\n"},
      {"continuation", "Corvane-Premium:\n true\n"},
      {"wrapped splash",
       "Manifest-Version: 1.0\r\nSplashScreen-Image: images/a-path-that-the-jar-tool-wraps-at-seventy-two\r\n"
       " -bytes/splash.png\r\nCorvane-Premium: true\r\n\r\nName: a/B.class\r\nSplashScreen-Image: b\r\n .png\r\n"},
  };
  for (const auto& [name, text] : texts) write(manifests, name, text);
  return 0;
}
