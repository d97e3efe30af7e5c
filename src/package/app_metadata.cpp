#include "package/app_metadata.h"

#include <cerrno>
#include <fcntl.h>

#include "config.h"
#include "zip_reader.h"
#include "utils/executable_path.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

constexpr std::string_view manifest_entry_name = STARTER_MANIFEST_ENTRY;
constexpr std::string_view premium_attribute = STARTER_EDITION_ATTRIBUTE;
constexpr std::string_view premium_value = "true";

// A manifest lists at most a line per entry of the jar; even a signed jar
// of half a million entries stays below this. Anything larger is refused
// before it is allocated, whatever its header claims.
constexpr std::uint64_t manifest_size_limit = std::uint64_t{64} * 1024 * 1024;

// Unicode White_Space: U+0009-000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-200A, U+2028, U+2029, U+202F, U+205F and U+3000. Only whole UTF-8
// encodings are matched, so trimming never splits a character.
bool is_ascii_space(unsigned char byte) { return (byte >= 0x09 && byte <= 0x0D) || byte == 0x20; }

bool is_multibyte_space(std::string_view encoding) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(encoding[at]); };
  if (encoding.size() == 2) return byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0);  // U+0085, U+00A0
  if (encoding.size() != 3) return false;
  const unsigned char lead = byte(0), second = byte(1), third = byte(2);
  if (lead == 0xE1) return second == 0x9A && third == 0x80;  // U+1680
  if (lead == 0xE3) return second == 0x80 && third == 0x80;  // U+3000
  if (lead != 0xE2) return false;
  if (second == 0x80)
    return third <= 0x8A || third == 0xA8 || third == 0xA9 || third == 0xAF;  // U+2000-200A, 2028, 2029, 202F
  return second == 0x81 && third == 0x9F;                                     // U+205F
}

// Length of the White_Space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text.front()))) return 1;
  for (std::size_t length : {2, 3})
    if (text.size() >= length && is_multibyte_space(text.substr(0, length))) return length;
  return 0;
}

// Length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) {
  if (text.empty()) return 0;
  if (is_ascii_space(static_cast<unsigned char>(text.back()))) return 1;
  for (std::size_t length : {2, 3})
    if (text.size() >= length && is_multibyte_space(text.substr(text.size() - length))) return length;
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t length = leading_space(text)) text.remove_prefix(length);
  while (std::size_t length = trailing_space(text)) text.remove_suffix(length);
  return text;
}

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

  const ManifestAttributes attributes = parse_manifest(manifest);
  const auto premium = attributes.find(premium_attribute);
  if (premium == attributes.end())
    return std::unexpected(StartError::message("property '" STARTER_EDITION_ATTRIBUTE "' not found"));
  return AppMetadata{std::move(app_directory), std::move(package_path), premium->second == premium_value};
}

ManifestAttributes parse_manifest(std::string_view text) {
  ManifestAttributes attributes;
  while (!text.empty()) {
    const std::size_t line_feed = text.find('\n');
    std::string_view line = text.substr(0, line_feed);
    if (line_feed == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(line_feed + 1);
      // Only a carriage return that ends the line belongs to the line end.
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    attributes.insert_or_assign(trim_white_space(line.substr(0, colon)), trim_white_space(line.substr(colon + 1)));
  }
  return attributes;
}

}  // namespace starter
