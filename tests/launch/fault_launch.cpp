/*
 * Prepares an installation that uses a fake Java runtime, runs the starter with faults injected
 * through a preloaded library, and reads back what happened. The constructor builds the tree, run
 * starts the process with the environment made here, and struck and data_files examine what it
 * left. Two helpers write and parse numbered lines.
 */
#include "fault_launch.h"

#include <cstdio>
#include <sstream>

#include "archive_faults.h"

namespace fs = std::filesystem;

std::string printed_lines(long first, long last) {
  std::string text;
  char line[32];
  for (long number = first; number <= last; ++number) {
    std::snprintf(line, sizeof line, "line %06ld\n", number);
    text += line;
  }
  return text;
}

// Gives no value if any line has another form or the last one lacks its newline; empty text gives
// an empty list.
std::optional<std::vector<long>> line_numbers(const std::string& text) {
  std::vector<long> numbers;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) return std::nullopt;
    const std::string line = text.substr(start, end - start);
    long number = 0;
    int used = 0;
    if (line.size() != 11 || std::sscanf(line.c_str(), "line %6ld%n", &number, &used) != 1 || used != 11)
      return std::nullopt;
    numbers.push_back(number);
    start = end + 1;
  }
  return numbers;
}

FaultLaunch::FaultLaunch() {
  fs::create_directories(data());
  const fs::path runtime = root() / "fake-jdk/lib/server";
  fs::create_directories(runtime);
  fs::create_symlink(FAKE_JVM_DESTROY_PATH, runtime / "libjvm.so");
  install({.jar = std::nullopt, .jre_home = root() / "fake-jdk"});
  write_file(installation().jar, package_builder(premium_manifest).build().bytes);
}

std::vector<std::string> FaultLaunch::environment(const std::string& faults,
                                                  const std::vector<std::string>& settings) const {
  // The sanitizers' runtime wants to come first among the libraries; the
  // preload library stands in front of it on purpose.
  std::vector<std::string> environment =
      LaunchFixture::environment({inherited("ASAN_OPTIONS") + ":verify_asan_link_order=0", inherited("UBSAN_OPTIONS")});
  // Without faults the library is not preloaded at all, so such a run is an ordinary one.
  if (!faults.empty()) {
    environment.push_back(std::string("LD_PRELOAD=") + FAULTS_PATH);
    environment.push_back("STARTER_FAULTS=" + faults);
    environment.push_back("STARTER_FAULTS_LOG=" + (root() / "faults-struck").string());
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

RunResult FaultLaunch::run(const std::string& faults, const std::vector<std::string>& settings,
                           const RunOptions& base) const {
  RunOptions options = base;
  // These three fields replace whatever base holds; its other fields are kept.
  options.arguments = arguments();
  options.environment = environment(faults, settings);
  options.timeout = std::chrono::seconds(60);
  return LaunchFixture::run(options);
}

std::vector<long> FaultLaunch::struck() const {
  std::vector<long> counts;
  const fs::path log = root() / "faults-struck";
  if (!fs::exists(log)) return counts;
  std::istringstream lines(read_file(log));
  std::string call;
  for (long count; lines >> call >> count;) counts.push_back(count);
  // Removing the log makes each call return just the strikes since the previous one. A log that
  // does not exist gives an empty list.
  fs::remove(log);
  return counts;
}

std::map<std::string, std::string> FaultLaunch::data_files() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(data()))
    files[entry.path().filename().string()] = read_file(entry.path());
  return files;
}
