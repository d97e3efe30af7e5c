#pragma once

#include <string>

/// Whether the benchmark jar's manifest names the edition. Without the
/// attribute the launch fails right after reading it, which is what the
/// whole-process comparison times.
enum class EditionAttribute { Present, Absent };

/// A jar of 100,000 small deflated class files (so with ZIP64 end records)
/// whose manifest comes last in the central directory.
std::string large_jar(EditionAttribute attribute);
