// The whole package step over arbitrary bytes: the archive reader, the
// decoders, the UTF-8 check and the manifest reader; then, when the
// manifest names a splash image, that entry read as the splash reads it,
// under its size limit, and its image header. Any result is fine; a crash,
// a hang, a leak or a sanitizer report is not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "package/app_metadata.h"
#include "package/zip_reader.h"
#include "image_header.h"
#include "splash/splash.h"
#include "utils/system.h"

using namespace starter;

namespace {

// One in-memory file, rewritten for every input; the step opens it by path
// through /proc, as it opens the real package.
struct PackageFile {
  PackageFile() : fd(::memfd_create("velmora.jar", MFD_CLOEXEC)), path("/proc/self/fd/" + std::to_string(fd.get())) {
    if (!fd) std::abort();
  }
  UniqueFd fd;
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static PackageFile file;
  if (::ftruncate(file.fd.get(), 0) != 0 || ::lseek(file.fd.get(), 0, SEEK_SET) != 0) std::abort();
  if (!write_all(file.fd.get(), data, size)) std::abort();
  const Result<AppMetadata> metadata = resolve_app_metadata("/opt/velmora", file.path);
  if (metadata && metadata->package_path != file.path) std::abort();
  if (!metadata && metadata.error().render().empty()) std::abort();
  if (!metadata || metadata->splash_image.empty()) return 0;
  const auto entry = find_zip_entry(file.fd.get(), metadata->splash_image);
  if (!entry) return 0;
  const auto image = read_zip_entry(file.fd.get(), *entry, splash_entry_size_limit);
  if (!image) return 0;
  if (image->size() > splash_entry_size_limit) std::abort();
  const auto header = read_image_header(*image);
  if (header && (header->width == 0 || header->height == 0 || header->frames == 0)) std::abort();
  return 0;
}
