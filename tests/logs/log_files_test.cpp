/*
 * Checks how log files are moved aside and opened, from the whole of open_log down to its separate
 * steps. LogDirectory::open yields the handle that both rotate_log and open_log_file work through,
 * and a LogPair names the current and previous file for the rotation. Most tests are tables: a row
 * describes what is on disk beforehand, one call runs, and the directory is compared with the
 * row's expected state. Rotation comes before opening in a launch, because opening starts the
 * current file empty. Rows that need a file or directory of another owner are passed over unless
 * the tests run as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher_harness.h"
#include "log_directory.h"
#include "log_files.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

class LogFilesTest : public testing::Test {
protected:
  // Hands back a path only and creates nothing.
  fs::path log(std::string_view name) const { return directory_.path() / name; }

  // The framework builds a new fixture for each test, so tests share no files; rows of one table
  // do share it unless they make their own.
  TempDir directory_;
};

TEST_F(LogFilesTest, OpenLogMovesAppLogAsideOnlyWhenItExists) {
  struct Case {
    const char* name;
    // The complete set of regular files, so a name left out must be absent, which differs from a
    // name with empty content.
    Files before;
    Files after;
  };
  // With only app.log.old present there is nothing to move, so "older run" must survive. With both
  // present, "last run" replaces it and the older text is gone.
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
    // The sink stays open while the directory is listed. Nothing is written to it, so app.log has
    // to appear as an empty file.
    const LogSink sink = open_log(directory.path().string());
    EXPECT_FALSE(sink.discards());
    EXPECT_EQ(files_in(directory.path()), test_case.after);
  }
}

TEST_F(LogFilesTest, OpenLogCreatesTheFileWithTheUsualPermissions) {
  // The mask belongs to the whole process and decides the result: 0666 under a mask of 022 leaves
  // 0644, the permissions expected below. It is put back before the first assertion that could
  // leave the test early.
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
  // LinkOfTheCurrentFile and NonEmptyDirectory are set up in the loop, since a map of names to
  // contents cannot express them.
  enum class Previous { AsListed, LinkOfTheCurrentFile, NonEmptyDirectory };
  struct Case {
    const char* name;
    // Picks the pair under test; called with the row's own directory.
    LogPair (*pair)(const std::string&);
    Files before;
    Previous previous;
    Files after;
  };
  // With linked names, rename reports success and does nothing, so app_err.log keeps both names.
  // For app.log the previous name is already gone by then, and the file really moves. A directory
  // in the way can be neither removed while it has content nor replaced by a file, so both pairs
  // keep the current file.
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
    // The link needs an existing current file, so this follows the writing of the row's files.
    if (test_case.previous == Previous::LinkOfTheCurrentFile) fs::create_hard_link(current, previous);
    if (test_case.previous == Previous::NonEmptyDirectory) {
      fs::create_directory(previous);
      write_file(previous / "inside", "kept\n");
    }
    rotate_log(LogDirectory::open(pair.directory), pair);
    EXPECT_EQ(files_in(directory.path()), test_case.after);
    // files_in lists regular files only, so the directory and its content need a check of their
    // own.
    if (test_case.previous == Previous::NonEmptyDirectory) {
      EXPECT_EQ(read_file(previous / "inside"), "kept\n");
    }
  }
}

// Whether a directory counts as shared: anyone but the user can change its
// entries. Another owner can be given only by root.
TEST_F(LogFilesTest, ADirectoryOthersCanWriteToIsShared) {
  struct Case {
    const char* name;
    mode_t mode;
    bool other_owner;
    bool shared;
  };
  // Write permission for group or others is what matters: 0755 has neither, 0770 has the group's,
  // 0703 only the others'. The sticky bit does not make 01777 private, because others can still
  // add entries.
  const Case cases[] = {
      {"private", 0700, false, false},
      {"readable by all", 0755, false, false},
      {"group-writable", 0770, false, true},
      {"group-writable with the set-group-ID bit", 02770, false, true},
      {"writable by others only", 0703, false, true},
      {"sticky and writable by all", 01777, false, true},
      {"another owner's, private", 0700, true, true},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    if (test_case.other_owner && ::geteuid() != 0) continue;
    // The row's name becomes a directory name, so names must be unique and contain no slash.
    const fs::path directory = directory_.path() / test_case.name;
    fs::create_directory(directory);
    // Set explicitly because the process's mask would strip bits from the mode at creation.
    ASSERT_EQ(::chmod(directory.c_str(), test_case.mode), 0);
    if (test_case.other_owner) {
      ASSERT_EQ(::chown(directory.c_str(), 65534, 65534), 0);
    }
    const LogDirectory opened = LogDirectory::open(directory.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.shared(), test_case.shared);
  }
  EXPECT_FALSE(LogDirectory::open((directory_.path() / "missing").string()));
}

// In a shared directory, what the open finds at the log's name is used only
// when it is the user's own regular file with one link, and emptied only
// then. The rotation moves nothing else either. Each entry is made where
// the rotation has already run, as a planting that races it would.
TEST_F(LogFilesTest, ASharedDirectoryUsesOnlyTheUsersOwnFile) {
  enum class Entry { None, OwnFile, LinkToFile, LinkToMissing, HardLink, Fifo, OthersFile };
  struct Case {
    const char* name;
    Entry entry;
    bool opened;
  };
  const Case cases[] = {
      {"nothing there", Entry::None, true},
      {"the user's own file", Entry::OwnFile, true},
      {"a link to the user's file", Entry::LinkToFile, false},
      {"a link to a missing file", Entry::LinkToMissing, false},
      {"a second name of the user's file", Entry::HardLink, false},
      {"a FIFO with a reader", Entry::Fifo, false},
      {"another user's file", Entry::OthersFile, false},
  };
  // Holds the targets of the links, apart from the shared directory, so damage done through a link
  // can be seen.
  const fs::path outside = directory_.path() / "outside";
  fs::create_directory(outside);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    if (test_case.entry == Entry::OthersFile && ::geteuid() != 0) continue;
    const fs::path shared = directory_.path() / "shared";
    // Also drops the hard link and any app.log.old of the row before, so precious is back to one
    // name.
    fs::remove_all(shared);
    fs::create_directory(shared);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    // Restored for each row, so one row's damage cannot carry over to the next.
    write_file(outside / "precious", "precious\n");
    fs::remove(outside / "missing");
    // Hides the fixture's log() for the rest of the loop body.
    const fs::path log = shared / "app.log";
    // Declared outside the switch to stay open during the launcher's open. Without a reader, a
    // non-blocking open for writing fails by itself and would prove nothing about the check.
    UniqueFd reader;
    switch (test_case.entry) {
      case Entry::None:
        break;
      case Entry::OwnFile:
        write_file(log, "last run\n");
        break;
      case Entry::LinkToFile:
        fs::create_symlink(outside / "precious", log);
        break;
      case Entry::LinkToMissing:
        fs::create_symlink(outside / "missing", log);
        break;
      case Entry::HardLink:
        fs::create_hard_link(outside / "precious", log);
        break;
      case Entry::Fifo:
        ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        reader = UniqueFd(::open(log.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        break;
      case Entry::OthersFile:
        write_file(log, "someone else's\n");
        ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
        break;
    }
    const LogDirectory directory = LogDirectory::open(shared.string());
    ASSERT_TRUE(directory.shared());
    const UniqueFd file = open_log_file(directory, "app.log");
    EXPECT_EQ(file.valid(), test_case.opened);
    if (file) {
      ASSERT_TRUE(write_all(file.get(), "this run\n", 9));
      EXPECT_EQ(read_file(log), "this run\n");
    }
    EXPECT_EQ(read_file(outside / "precious"), "precious\n");
    // A link to a missing file is the case where a plain creating open would make the target.
    EXPECT_FALSE(fs::exists(outside / "missing"));
    if (test_case.entry == Entry::OthersFile) {
      EXPECT_EQ(read_file(log), "someone else's\n");
    }

    // The rotation moves the user's own file, and nothing else.
    rotate_log(directory, output_log_pair(shared.string()));
    // With Entry::None there is still a file to move: the one open_log_file has just created.
    const bool moved = test_case.entry == Entry::None || test_case.entry == Entry::OwnFile;
    // symlink_status looks at the name itself. A moved link to a missing file would otherwise
    // count as absent and go unnoticed.
    EXPECT_EQ(fs::exists(fs::symlink_status(shared / "app.log.old")), moved && file.valid());
  }
}

}  // namespace
