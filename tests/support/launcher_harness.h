#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the value ends.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

/// The launcher under test, as CMake built it.
std::filesystem::path built_starter();

/// An install directory: a copy of the built launcher, optionally a jar
/// copied in as velmora.jar and a `jre` symbolic link to a Java home.
struct Installation {
  std::filesystem::path directory;
  std::filesystem::path starter;
  std::filesystem::path jar;
};

struct InstallOptions {
  std::optional<std::filesystem::path> jar;       ///< copied to velmora.jar
  std::optional<std::filesystem::path> jre_home;  ///< linked as jre
};
Installation install_starter(const std::filesystem::path& directory, const InstallOptions& options = {});

struct RunOptions {
  std::vector<std::string> arguments;       ///< after the program name
  std::optional<std::string> program_name;  ///< argv[0]; the program path when absent
  std::vector<std::string> environment;     ///< exactly this, "NAME=value"; nothing inherited
  std::set<int> closed_descriptors;         ///< any of 0, 1, 2 closed in the child
  std::optional<std::filesystem::path> working_directory;
  std::string standard_input;  ///< fed through a pipe, then closed
  std::chrono::milliseconds timeout{60'000};
};

struct RunResult {
  std::optional<int> exit_status;  ///< when the process exited
  std::optional<int> signal;       ///< when a signal ended it
  bool timed_out = false;          ///< killed after the timeout
  std::string standard_output;
  std::string standard_error;
};

/// How to execute a program: the file to execute, its argument list (the
/// program name first) and its environment.
struct Command {
  std::string path;
  std::vector<std::string> arguments;
  std::vector<std::string> environment;
};

/// `program` run natively, or under the emulator of a cross build
/// (STARTER_TEST_EMULATOR), which this machine's kernel does not start by
/// itself. LD_PRELOAD then moves onto the emulator's command line, so that
/// it reaches the emulated program and not the emulator.
Command command_for(const std::filesystem::path& program, std::vector<std::string> arguments,
                    std::vector<std::string> environment);

/// Whether an ELF file is built for the machine this test program is built
/// for: a runtime library of another architecture cannot be loaded here.
bool built_for_this_machine(const std::filesystem::path& elf_file);

/// Runs `program` and collects everything it wrote to descriptors 1 and 2.
RunResult run_process(const std::filesystem::path& program, const RunOptions& options);

/// Environment entries of the test runner, for tests that need PATH or the like.
std::string inherited(const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

/// Every path below `root`, relative to it, sorted; directories end in "/".
std::vector<std::string> list_tree(const std::filesystem::path& root);
