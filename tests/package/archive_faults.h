#pragma once

#include <string>
#include <vector>

#include "zip_builder.h"

/// A manifest that names the premium edition.
inline const std::string premium_manifest = "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\n\r\n";

/// A small package: a directory entry, the manifest as given and a class
/// file after it, the way the jar tool orders them.
ZipBuilder package_builder(ZipEntrySpec manifest);
inline ZipBuilder package_builder(std::string manifest, std::uint16_t method = zip_method::stored) {
  return package_builder(
      ZipEntrySpec{.name = "META-INF/MANIFEST.MF", .content = std::move(manifest), .method = method});
}

/// Twenty bytes shaped like a ZIP64 locator: its signature, disk 0, `offset`
/// and 0 disks in all. A name or an extra field may hold any bytes, these too.
std::string zip64_locator_lookalike(std::uint64_t offset);

enum class ManifestPlace { First, Last };

/// A valid package whose central directory ends in the locator lookalike,
/// 20 bytes before the end record, just where a real locator would stand:
/// in the name of a last entry after the manifest, or in an extra field of
/// the manifest's own record when the manifest comes last.
BuiltZip package_ending_in_locator_bytes(ManifestPlace place, std::uint16_t method, std::uint64_t locator_offset,
                                         const ZipLayout& layout = {});

/// The two halves of `premium_manifest`; the attribute is in the second.
inline const std::string manifest_head = "Manifest-Version: 1.0\r\n";
inline const std::string manifest_tail = "Corvane-Premium: true\r\n\r\n";

/// One package file that the launcher must refuse, and the text it gives.
struct PackageFault {
  std::string name;
  std::string bytes;
  std::string expected;  ///< the error as rendered after the step's context
};

/// Every fault of the archive and of the manifest that the package step
/// reports, one small file each.
std::vector<PackageFault> package_faults();
