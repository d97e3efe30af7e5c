/*
 * Turns an ArchiveError into message text, choosing a prefix or fixed wording by its kind.
 */
#include "package/zip_reader.h"

namespace starter {

std::string render_archive_error(const ArchiveError& error) {
  switch (error.kind) {
    case ArchiveErrorKind::Invalid:
      return "invalid Zip archive: " + error.detail;
    case ArchiveErrorKind::Unsupported:
      return "unsupported Zip archive: " + error.detail;
    case ArchiveErrorKind::FileNotFound:
      // The detail is left out, as find_zip_entry leaves it empty for this kind.
      return "specified file not found in archive";
    case ArchiveErrorKind::Io:
      return error.detail;
  }
  return error.detail;
}

}  // namespace starter
