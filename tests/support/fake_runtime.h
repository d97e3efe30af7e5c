#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher_harness.h"

/// UTF-16 code units as the test double records them: "[0041 d83d de00]".
/// Written from u"" literals, so the compiler, not the launcher, encodes them.
inline std::string recorded_units(std::u16string_view text) {
  std::string units = std::to_string(text.size()) + " [";
  char unit[8];
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::snprintf(unit, sizeof unit, i ? " %04x" : "%04x", static_cast<unsigned>(text[i]));
    units += unit;
  }
  return units + "]";
}

/// An ASCII text as the u16 string the double would see.
inline std::u16string ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

/// The test double's settings for one test, in this process's environment,
/// and the record it writes. Every FAKE_JVM_ variable is cleared first and
/// again at the end.
class FakeRuntimeSettings {
public:
  FakeRuntimeSettings() {
    clear();
    ::setenv("FAKE_JVM_RECORD", record_path().c_str(), 1);
  }
  ~FakeRuntimeSettings() { clear(); }
  FakeRuntimeSettings(const FakeRuntimeSettings&) = delete;
  FakeRuntimeSettings& operator=(const FakeRuntimeSettings&) = delete;

  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  std::string record_path() const { return (directory_.path() / "record").string(); }

  /// Every recorded call, one per line, creation included.
  std::vector<std::string> calls() const { return split_lines(record_path()); }

  static std::vector<std::string> split_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    if (!std::filesystem::exists(path)) return lines;
    std::istringstream stream(read_file(path));
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
  }

private:
  static void clear() {
    for (const char* name : {"FAKE_JVM_RECORD", "FAKE_JVM_CREATE_RESULT", "FAKE_JVM_EMPTY", "FAKE_JVM_NULL",
                             "FAKE_JVM_THROW", "FAKE_JVM_EXIT"})
      ::unsetenv(name);
  }
  TempDir directory_;
};

/// The calls after creation (the creation line and its option lines dropped).
inline std::vector<std::string> after_creation(const std::vector<std::string>& calls) {
  std::vector<std::string> rest;
  for (const std::string& call : calls)
    if (!call.starts_with("JNI_CreateJavaVM") && !call.starts_with("option ")) rest.push_back(call);
  return rest;
}
