#pragma once

// What the tests of whole launches share: the launcher installed into a
// fresh temporary directory, run with an exact argument list and
// environment, and the texts it writes.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_harness.h"

/// The one line a failed launch writes: "[Starter] err=<error> | Launch failed".
inline std::string report_line(std::string_view error) {
  return "[Starter] err=" + std::string(error) + " | Launch failed";
}

/// An ASCII text as UTF-16, for comparison with what Java was handed.
inline std::u16string ascii16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

/// UTF-16 code units in hex, as the test applications and the runtime's
/// test double print a text: "[0041 d83d de00]". Written from u"" literals,
/// so the compiler, not the launcher, encodes them.
std::string hex_units(std::u16string_view text);

/// A temporary directory with the launcher installed in it:
///   root/app    the installation (after `install`)
///   root/home   HOME, made empty
///   root/data   the place for --base-directory, not made
/// The directory and everything in it go when the value ends.
class LaunchFixture {
public:
  LaunchFixture();

  /// Installs the built launcher into root/`directory`, with the options'
  /// jar and Java home, and makes it the one `run` starts.
  const Installation& install(const InstallOptions& options = {}, const std::filesystem::path& directory = "app");

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path data() const { return root() / "data"; }
  const Installation& installation() const { return installation_; }

  /// HOME, then `more`: nothing is inherited unless asked for.
  std::vector<std::string> environment(const std::vector<std::string>& more = {}) const;

  /// Runs the installed launcher.
  RunResult run(const RunOptions& options) const { return run_process(installation_.starter, options); }

  /// A file of the data directory, such as "app_err.log".
  std::string data_file(std::string_view name) const { return read_file(data() / name); }

private:
  TempDir root_;
  Installation installation_;
};
