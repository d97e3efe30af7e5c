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
  return package_builder(ZipEntrySpec{.name = "META-INF/MANIFEST.MF", .content = std::move(manifest), .method = method});
}

/// One package file that the launcher must refuse, and the text it gives.
struct PackageFault {
  std::string name;
  std::string bytes;
  std::string expected;  ///< the error as rendered after the step's context
};

/// Every fault of the archive and of the manifest that the package step
/// reports, one small file each.
std::vector<PackageFault> package_faults();
