#pragma once

#include <optional>
#include <string>
#include <vector>

namespace starter {

/// The libraries that the shared library at `library_path` names as its
/// needs (DT_NEEDED), in order; nothing when it is no readable 64-bit ELF
/// file with a dynamic section. Reads the headers and the string table, no
/// more.
std::optional<std::vector<std::string>> needed_libraries(const char* library_path);

}  // namespace starter
