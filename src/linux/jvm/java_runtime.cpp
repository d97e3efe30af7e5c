#include "linux/jvm/java_runtime.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "config.h"
#include "utils/text.h"

namespace starter {

namespace {

// "Present" follows links and does not care what kind of file is there: a
// runtime whose library is reached through a link must still be found.
bool is_present(const std::string& path) {
  struct stat metadata;
  return ::stat(path.c_str(), &metadata) == 0;
}

// A directory named `java`, or a file the user may not run, is passed over
// so that the next PATH element gets its turn. `access` tests the real user,
// which is the one who started the launcher.
bool is_executable_file(const std::string& path) {
  struct stat metadata;
  if (::stat(path.c_str(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string_view> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::string> find_libjvm(std::string_view home) {
  for (std::string_view candidate : {"lib/server/libjvm.so", "lib/libjvm.so"}) {
    std::string path = join_path(home, candidate);
    if (is_present(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::string> find_java_on_path() {
  const std::optional<std::string_view> path = environment_variable("PATH");
  if (!path) return std::nullopt;
  // Every element counts, empty ones included: an empty element means the
  // current directory, as it does for the shell.
  std::string_view rest = *path;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view element = rest.substr(0, colon);
    std::string candidate = join_path(element, "java");
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<JavaRuntime> find_java_runtime(std::string_view app_directory) {
  if (std::optional<std::string> bundled = find_libjvm(join_path(app_directory, STARTER_RUNTIME_DIRECTORY)))
    return JavaRuntime{std::move(*bundled)};

  // The home is taken textually: /usr/bin/java probes /usr even when it is a
  // link into a runtime elsewhere. Only the first `java` on PATH counts.
  if (const std::optional<std::string> java = find_java_on_path()) {
    if (const std::optional<std::string_view> bin = textual_parent(*java)) {
      if (const std::optional<std::string_view> home = textual_parent(*bin)) {
        if (std::optional<std::string> library = find_libjvm(*home)) return JavaRuntime{std::move(*library)};
      }
    }
  }

  // An empty JAVA_HOME counts as unset, as one that is not valid UTF-8 does:
  // taken as it stands it would load lib/server/libjvm.so from the current
  // directory, and a terminal opened in a downloaded folder would run that
  // folder's code. A relative PATH element is the user's own choice and
  // stays as the shell reads it.
  if (const std::optional<std::string_view> java_home = environment_variable("JAVA_HOME");
      java_home && !java_home->empty() && is_valid_utf8(*java_home)) {
    if (std::optional<std::string> library = find_libjvm(*java_home)) return JavaRuntime{std::move(*library)};
  }
  return std::unexpected(StartError::message("JavaRuntime not found"));
}

void prepend_library_path(const JavaRuntime& runtime) {
  // The library path always has a parent: it ends in "/libjvm.so". A
  // directory that is not valid UTF-8 is passed through as it stands: the
  // loader takes bytes, and a replaced name would point nowhere.
  std::string value(textual_parent(runtime.libjvm_path).value_or(std::string_view{}));
  const std::optional<std::string_view> previous = environment_variable("LD_LIBRARY_PATH");
  if (previous && !previous->empty() && is_valid_utf8(*previous)) {
    // The dynamic loader takes ";" as well as ":" between directories.
    value += ';';
    value += *previous;
  }
  ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
}

}  // namespace starter
