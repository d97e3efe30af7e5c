#pragma once

// Whole launches of the installed launcher against the runtime's test
// double, with chosen C library calls failing through the preload library.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_runtime.h"
#include "launch_fixture.h"

/// "line 000001\n" ... "line <last>\n", as the test double prints them.
std::string printed_lines(long first, long last);

/// The numbers of the lines in `text` when every line is a whole line of the
/// test double's form; nothing when any is cut, merged or foreign.
std::optional<std::vector<long>> line_numbers(const std::string& text);

/// The launcher installed beside a small premium package, with the test
/// double as its bundled runtime, and an empty data directory.
class FaultLaunch : public LaunchFixture {
public:
  FaultLaunch();

  /// Runs a launch with `faults` as STARTER_FAULTS (none when empty) and
  /// the test double's `settings` ("FAKE_JVM_...=value").
  RunResult run(const std::string& faults, const std::vector<std::string>& settings = {},
                const RunOptions& base = {}) const;
  /// The environment `run` gives, for launches started another way.
  std::vector<std::string> environment(const std::string& faults, const std::vector<std::string>& settings) const;
  std::vector<std::string> arguments() const { return {"--base-directory", data().string()}; }

  /// How often each rule of the last run's faults struck, in their order.
  std::vector<long> struck() const;

  /// Content of each file in the data directory, by name.
  std::map<std::string, std::string> data_files() const;
};
