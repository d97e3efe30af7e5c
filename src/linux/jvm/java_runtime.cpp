#include "linux/jvm/java_runtime.h"

Result<JavaRuntime> find_java_runtime(std::string_view) {
  return std::unexpected(StartError::message("JavaRuntime not found"));
}
std::optional<std::string> find_libjvm(std::string_view) { return std::nullopt; }
std::optional<std::string> find_java_on_path() { return std::nullopt; }
void prepend_library_path(const JavaRuntime&) {}
