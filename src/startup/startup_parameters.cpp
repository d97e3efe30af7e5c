#include "startup/startup_parameters.h"

#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <string_view>
#include <unistd.h>

#include "utils/executable_path.h"
#include "utils/text.h"

namespace starter {

namespace {

constexpr const char* home_variable = "HOME";
constexpr std::string_view local_directory_name = ".local";
constexpr std::string_view premium_directory_name = "velmora";
constexpr std::string_view foss_directory_name = "velmora-foss";

// Used when the system gives no size hint for a user database entry.
constexpr long fallback_user_entry_bytes = 512;

// The home directory field of the real user's entry. One attempt with the
// size the system suggests: an entry that does not fit counts as no entry.
std::optional<std::string> home_from_user_database() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size < 0) size = fallback_user_entry_bytes;
  const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(size));
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.get(), static_cast<std::size_t>(size), &found) != 0) return std::nullopt;
  if (found == nullptr || found->pw_dir == nullptr) return std::nullopt;
  return std::string(found->pw_dir);
}

Result<std::string> base_directory(const Options& options, const AppMetadata& metadata) {
  // The value given on the command line is the user's choice, taken as typed:
  // a relative one stays relative to the inherited working directory.
  if (!options.base_directory.empty()) return options.base_directory;
  const std::optional<std::string> home = home_directory();
  if (!home) return std::unexpected(StartError::message("User home directory not found"));
  const std::string local = join_path(*home, local_directory_name);
  return to_text_lossy(join_path(local, metadata.premium ? premium_directory_name : foss_directory_name));
}

}  // namespace

Result<StartupParameters> resolve_startup_parameters(const Options& options, const AppMetadata& metadata,
                                                     std::vector<std::string> arguments) {
  StartupParameters parameters;
  parameters.base_directory = TRY(base_directory(options, metadata));
  parameters.executable_path = to_text_lossy(TRY(read_executable_path()));
  parameters.arguments = std::move(arguments);
  parameters.no_shortcut = options.no_shortcut;
  parameters.hide_window = options.hide_window;
  return parameters;
}

std::optional<std::string> home_directory() {
  // A set HOME wins even when empty: the user said where home is.
  if (const char* home = std::getenv(home_variable)) return std::string(home);
  return home_from_user_database();
}

}  // namespace starter
