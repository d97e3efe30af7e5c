/*
 * Builds the jar in memory and returns its bytes: a directory entry first, then the numbered class
 * files, then the manifest. The attribute changes only the manifest's text, so both variants carry
 * the same class entries.
 */
#include "large_jar.h"

#include <cstdio>

#include "zip_builder.h"

std::string large_jar(EditionAttribute attribute) {
  constexpr int entry_count = 100'000;
  ZipBuilder builder;
  builder.add("META-INF/", "");
  char name[96];
  // Two entries are left for META-INF/ and the manifest, which brings the total to 100,000.
  for (int index = 0; index < entry_count - 2; ++index) {
    std::snprintf(name, sizeof name, "com/nimbra/orbek/corvane/feature%03d/Generated%05d.class", index % 500, index);
    // A class-file header and a little body, as small classes have.
    builder.add(name, "\xCA\xFE\xBA\xBE\x00\x00\x00\x3D" + std::string(name) + std::string(120, '\x01'),
                zip_method::deflated);
  }
  const std::string manifest = attribute == EditionAttribute::Present
                                   ? "Manifest-Version: 1.0\r\nCorvane-Premium: true\r\n\r\n"
                                   : "Manifest-Version: 1.0\r\nCreated-By: 17 (Debian)\r\n\r\n";
  builder.add("META-INF/MANIFEST.MF", manifest, zip_method::deflated);
  return builder.build().bytes;
}
