#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "launcher_harness.h"
#include "log_directory.h"
#include "logs/log_files.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

class LogFilesTest : public testing::Test {
protected:
  fs::path log(std::string_view name) const { return directory_.path() / name; }

  TempDir directory_;
};

TEST_F(LogFilesTest, OpenLogMovesAppLogAsideOnlyWhenItExists) {
  struct Case {
    const char* name;
    Files before;
    Files after;
  };
  const Case cases[] = {
      {"first launch", {}, {{"app.log", ""}}},
      {"both present",
       {{"app.log", "last run\n"}, {"app.log.old", "older run\n"}},
       {{"app.log", ""}, {"app.log.old", "last run\n"}}},
      {"only the previous file", {{"app.log.old", "older run\n"}}, {{"app.log", ""}, {"app.log.old", "older run\n"}}},
      {"the other pair untouched",
       {{"app_err.log", "e\n"}, {"app_err.log.old", "f\n"}, {"app.log", "o\n"}},
       {{"app_err.log", "e\n"}, {"app_err.log.old", "f\n"}, {"app.log", ""}, {"app.log.old", "o\n"}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempDir directory;
    for (const auto& [name, content] : test_case.before) write_file(directory.path() / name, content);
    const LogSink sink = open_log(directory.path().string());
    EXPECT_FALSE(sink.discards());
    EXPECT_EQ(files_in(directory.path()), test_case.after);
  }
}

TEST_F(LogFilesTest, OpenLogCreatesTheFileWithTheUsualPermissions) {
  const mode_t previous = ::umask(022);
  const LogSink sink = open_log(directory_.path().string());
  ::umask(previous);
  ASSERT_TRUE(sink.write("x\n", 2));
  EXPECT_EQ(fs::status(log("app.log")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(read_file(log("app.log")), "x\n");
}

// The two pairs share one rotation but not what it does with the previous
// file: app.log's is removed first, app_err.log's is left to the rename.
// The results differ where the rename does not move the file: here, when the
// two names are links of one file; a rename that fails is covered by the
// fault-injection launches.
TEST_F(LogFilesTest, RotationMovesTheCurrentFileAsItsPairSays) {
  enum class Previous { AsListed, LinkOfTheCurrentFile, NonEmptyDirectory };
  struct Case {
    const char* name;
    LogPair (*pair)(const std::string&);
    Files before;
    Previous previous;
    Files after;
  };
  const Case cases[] = {
      {"app.log: nothing there", output_log_pair, {}, Previous::AsListed, {}},
      {"app.log: only the previous file",
       output_log_pair,
       {{"app.log.old", "older\n"}},
       Previous::AsListed,
       {{"app.log.old", "older\n"}}},
      {"app.log: both present",
       output_log_pair,
       {{"app.log", "last\n"}, {"app.log.old", "older\n"}},
       Previous::AsListed,
       {{"app.log.old", "last\n"}}},
      {"app.log: linked names",
       output_log_pair,
       {{"app.log", "last\n"}},
       Previous::LinkOfTheCurrentFile,
       {{"app.log.old", "last\n"}}},
      {"app.log: previous is a directory",
       output_log_pair,
       {{"app.log", "last\n"}},
       Previous::NonEmptyDirectory,
       {{"app.log", "last\n"}}},
      {"app_err.log: nothing there", error_log_pair, {}, Previous::AsListed, {}},
      {"app_err.log: only the previous file",
       error_log_pair,
       {{"app_err.log.old", "older\n"}},
       Previous::AsListed,
       {{"app_err.log.old", "older\n"}}},
      {"app_err.log: both present",
       error_log_pair,
       {{"app_err.log", "last\n"}, {"app_err.log.old", "older\n"}},
       Previous::AsListed,
       {{"app_err.log.old", "last\n"}}},
      {"app_err.log: linked names",
       error_log_pair,
       {{"app_err.log", "last\n"}},
       Previous::LinkOfTheCurrentFile,
       {{"app_err.log", "last\n"}, {"app_err.log.old", "last\n"}}},
      {"app_err.log: previous is a directory",
       error_log_pair,
       {{"app_err.log", "last\n"}},
       Previous::NonEmptyDirectory,
       {{"app_err.log", "last\n"}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    TempDir directory;
    const LogPair pair = test_case.pair(directory.path().string());
    for (const auto& [name, content] : test_case.before) write_file(directory.path() / name, content);
    const fs::path current = directory.path() / pair.current;
    const fs::path previous = directory.path() / pair.previous;
    if (test_case.previous == Previous::LinkOfTheCurrentFile) fs::create_hard_link(current, previous);
    if (test_case.previous == Previous::NonEmptyDirectory) {
      fs::create_directory(previous);
      write_file(previous / "inside", "kept\n");
    }
    rotate_log(LogDirectory::open(pair.directory), pair);
    EXPECT_EQ(files_in(directory.path()), test_case.after);
    if (test_case.previous == Previous::NonEmptyDirectory) {
      EXPECT_EQ(read_file(previous / "inside"), "kept\n");
    }
  }
}

}  // namespace
