#include "package/app_metadata.h"

#include <cerrno>
#include <fcntl.h>

#include "config.h"
#include "manifest.h"
#include "package/zip_reader.h"
#include "utils/executable_path.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

constexpr std::string_view manifest_entry_name = STARTER_MANIFEST_ENTRY;
constexpr std::string_view premium_value = "true";

// A manifest lists at most a line per entry of the jar; even a signed jar
// of half a million entries stays below this. Anything larger is refused
// before it is allocated, whatever its header claims.
constexpr std::uint64_t manifest_size_limit = std::uint64_t{64} * 1024 * 1024;

Result<std::string> read_manifest(const std::string& package_path) {
  // O_NONBLOCK keeps a FIFO in the package's place from blocking the open;
  // it changes nothing for a regular file.
  const UniqueFd file(retry_on_eintr([&] { return ::open(package_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!file) return std::unexpected(StartError::os(errno));
  auto entry = find_zip_entry(file.get(), manifest_entry_name);
  if (!entry) return std::unexpected(StartError::archive(render_archive_error(entry.error())));
  auto content = read_zip_entry(file.get(), *entry, manifest_size_limit);
  if (!content) return std::unexpected(StartError::archive(render_archive_error(content.error())));
  return std::move(*content);
}

}  // namespace

Result<std::string> app_directory_of(std::string_view executable_path) {
  const std::optional<std::string_view> parent = textual_parent(executable_path);
  if (!parent) return std::unexpected(StartError::message("app directory not found"));
  return std::string(*parent);
}

Result<std::string> find_app_directory() {
  const std::string executable = TRY(read_executable_path());
  return app_directory_of(executable);
}

Result<AppMetadata> resolve_app_metadata(std::string app_directory, std::string package_path) {
  // The package file is closed by now: nothing of it outlives this step.
  const std::string manifest = TRY(read_manifest(package_path));
  if (!is_valid_utf8(manifest)) return std::unexpected(StartError::message("stream did not contain valid UTF-8"));

  LaunchAttributes attributes = read_launch_attributes(manifest);
  if (!attributes.premium)
    return std::unexpected(StartError::message("property '" STARTER_EDITION_ATTRIBUTE "' not found"));
  return AppMetadata{std::move(app_directory), std::move(package_path), *attributes.premium == premium_value,
                     std::move(attributes.splash_image).value_or("")};
}

}  // namespace starter
