#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "utils/error.h"

namespace starter {

/// The chosen runtime: the path of its libjvm.so, as bytes.
struct JavaRuntime {
  std::string libjvm_path;
};

/// Looks in app_directory/jre, then beside the first java on PATH, then in
/// JAVA_HOME (unless empty or not valid UTF-8); fails with "JavaRuntime not
/// found".
Result<JavaRuntime> find_java_runtime(std::string_view app_directory);

/// The first present of home/lib/server/libjvm.so and home/lib/libjvm.so.
std::optional<std::string> find_libjvm(std::string_view home);

/// The first regular, executable `java` on PATH.
std::optional<std::string> find_java_on_path();

/// Puts the library's directory in front of LD_LIBRARY_PATH.
void prepend_library_path(const JavaRuntime& runtime);

}  // namespace starter
