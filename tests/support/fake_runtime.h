#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launch_fixture.h"

/// UTF-16 code units as the test double records them: "3 [0041 d83d de00]".
inline std::string recorded_units(std::u16string_view text) {
  return std::to_string(text.size()) + " " + hex_units(text);
}

/// What the test double writes when main has "thrown".
inline const std::string described_exception = "fake.PendingException: described by the test double\n";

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
