// Launches where someone else can put files: a log directory that other
// users can write to, and a current directory the user does not control.
// Nothing another user placed there may make the launcher write into the
// user's files, hand the user's output over, or load code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive_faults.h"
#include "fake_runtime.h"
#include "fault_launch.h"
#include "utils/system.h"

namespace fs = std::filesystem;

namespace {

using Entries = std::map<std::string, std::string>;

// A group with two users in it, made for one test and removed after it.
class TestUsers {
public:
  TestUsers() {
    const std::string suffix = std::to_string(::getpid());
    group_name_ = "starter-g" + suffix;
    victim_name_ = "starter-v" + suffix;
    attacker_name_ = "starter-a" + suffix;
    if (::geteuid() != 0) {
      problem_ = "not root";
      return;
    }
    if (!administer("/usr/sbin/groupadd", {group_name_})) return;
    made_group_ = true;
    for (const std::string* name : {&victim_name_, &attacker_name_}) {
      if (!administer("/usr/sbin/useradd", {"-M", "-N", "-g", group_name_, "-s", "/usr/sbin/nologin", *name})) return;
      made_users_.push_back(*name);
    }
    // Each look-up's answer lives only until the next one.
    const std::optional<uid_t> victim = user_id(victim_name_);
    const std::optional<uid_t> attacker = user_id(attacker_name_);
    const struct group* shared = ::getgrnam(group_name_.c_str());
    if (!victim || !attacker || !shared || *victim == *attacker) {
      problem_ = "the new users are not in the user database";
      return;
    }
    victim_ = *victim;
    attacker_ = *attacker;
    group_ = shared->gr_gid;
  }
  ~TestUsers() {
    for (const std::string& name : made_users_) administer("/usr/sbin/userdel", {name});
    if (made_group_) administer("/usr/sbin/groupdel", {group_name_});
  }
  TestUsers(const TestUsers&) = delete;
  TestUsers& operator=(const TestUsers&) = delete;

  /// Why the users could not be made; empty when they were.
  const std::string& problem() const { return problem_; }
  uid_t victim() const { return victim_; }
  uid_t attacker() const { return attacker_; }
  gid_t group() const { return group_; }

  /// Who owns a file, as the tests name them.
  std::string owner_of(const struct stat& metadata) const {
    if (metadata.st_uid == victim_) return "victim";
    if (metadata.st_uid == attacker_) return "attacker";
    return "uid " + std::to_string(metadata.st_uid);
  }

  /// `command` run as the victim, with the group as its only group.
  std::vector<std::string> as_victim(const fs::path& program, std::vector<std::string> arguments) const {
    // In a cross build setpriv must exec the emulator, not the program.
    arguments.insert(arguments.begin(), program.string());
    const Command target = command_for(program, std::move(arguments), {});
    std::vector<std::string> command = {"--reuid=" + std::to_string(victim_), "--regid=" + std::to_string(group_),
                                        "--clear-groups", "--", target.path};
    command.insert(command.end(), target.arguments.begin() + 1, target.arguments.end());
    return command;
  }

private:
  static std::optional<uid_t> user_id(const std::string& name) {
    const passwd* entry = ::getpwnam(name.c_str());
    if (!entry) return std::nullopt;
    return entry->pw_uid;
  }

  // The user database is locked while another process changes it: a few
  // tries ride that out.
  bool administer(const char* program, std::vector<std::string> arguments) {
    RunResult result;
    for (int attempt = 0; attempt < 10; ++attempt) {
      RunOptions options;
      options.arguments = arguments;
      options.environment = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
      result = run_process(program, options);
      if (result.exit_status == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    problem_ = std::string(program) + " failed: " + result.standard_error;
    return false;
  }

  std::string group_name_, victim_name_, attacker_name_;
  bool made_group_ = false;
  std::vector<std::string> made_users_;
  std::string problem_;
  uid_t victim_ = 0, attacker_ = 0;
  gid_t group_ = 0;
};

// What a launch finds at each log name, before or after.
enum class Planted { MissingLink, ExistingLink, OthersFile, Fifo, NullLink, OwnLogs };
// Where the log directory is.
enum class Place { GroupDirectory, StickyDirectory, PrivateDirectory };
// What the launch makes of it.
enum class Outcome {
  Logged,       // rotated: the planted entries moved to .old, fresh logs
  Refused,      // nothing touched; the streams stay where they were
  ThroughLink,  // the user's own link followed, as in any directory of theirs
};

struct SharedCase {
  const char* name;
  Place place;
  Planted planted;
  Outcome outcome;
};

const SharedCase shared_cases[] = {
    {"group directory: link to a missing file", Place::GroupDirectory, Planted::MissingLink, Outcome::Refused},
    {"group directory: link to an existing file", Place::GroupDirectory, Planted::ExistingLink, Outcome::Refused},
    {"group directory: another user's file", Place::GroupDirectory, Planted::OthersFile, Outcome::Refused},
    {"group directory: FIFO with a reader", Place::GroupDirectory, Planted::Fifo, Outcome::Refused},
    {"group directory: link to /dev/null", Place::GroupDirectory, Planted::NullLink, Outcome::Refused},
    {"group directory: the user's own logs", Place::GroupDirectory, Planted::OwnLogs, Outcome::Logged},
    {"sticky directory: link to a missing file", Place::StickyDirectory, Planted::MissingLink, Outcome::Refused},
    {"sticky directory: link to an existing file", Place::StickyDirectory, Planted::ExistingLink, Outcome::Refused},
    {"sticky directory: another user's file", Place::StickyDirectory, Planted::OthersFile, Outcome::Refused},
    {"sticky directory: FIFO with a reader", Place::StickyDirectory, Planted::Fifo, Outcome::Refused},
    {"sticky directory: link to /dev/null", Place::StickyDirectory, Planted::NullLink, Outcome::Refused},
    {"sticky directory: the user's own logs", Place::StickyDirectory, Planted::OwnLogs, Outcome::Logged},
    {"private directory: link to a missing file", Place::PrivateDirectory, Planted::MissingLink, Outcome::ThroughLink},
    {"private directory: link to an existing file", Place::PrivateDirectory, Planted::ExistingLink, Outcome::Logged},
    {"private directory: another user's file", Place::PrivateDirectory, Planted::OthersFile, Outcome::Logged},
    {"private directory: FIFO with a reader", Place::PrivateDirectory, Planted::Fifo, Outcome::Logged},
    {"private directory: link to /dev/null", Place::PrivateDirectory, Planted::NullLink, Outcome::Logged},
    {"private directory: the user's own logs", Place::PrivateDirectory, Planted::OwnLogs, Outcome::Logged},
};

const std::string victims_content = "the victim's own file\n";
const std::string attackers_content = "the attacker's file\n";
const std::string lines = printed_lines(1, 3);
const std::string errors = described_exception + report_line("Unexpected exception");

void set_owner(const fs::path& path, uid_t owner, gid_t group) {
  ASSERT_EQ(::lchown(path.c_str(), owner, group), 0) << path;
}

// Each entry of `directory` as "owner: content", "owner fifo" or "-> target".
Entries entries_in(const fs::path& directory, const TestUsers& users) {
  Entries entries;
  for (const auto& entry : fs::directory_iterator(directory)) {
    struct stat metadata;
    ::lstat(entry.path().c_str(), &metadata);
    const std::string name = entry.path().filename().string();
    if (S_ISLNK(metadata.st_mode))
      entries[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (S_ISFIFO(metadata.st_mode))
      entries[name] = users.owner_of(metadata) + " fifo";
    else
      entries[name] = users.owner_of(metadata) + ": " + read_file(entry.path());
  }
  return entries;
}

TEST(SharedLogDirectoryTest, NothingAnotherUserPlantedIsWrittenOrHandedOver) {
  const TestUsers users;
  if (!users.problem().empty())
    GTEST_SKIP() << "needs root to create two test users and a group (" << users.problem() << ")";

  for (const SharedCase& test_case : shared_cases) {
    SCOPED_TRACE(test_case.name);
    const FaultLaunch launch;
    // The victim must reach the installation and the directories below.
    fs::permissions(launch.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    const fs::path home = launch.root() / "victim";
    fs::create_directory(home);
    set_owner(home, users.victim(), users.group());
    fs::permissions(home, fs::perms::owner_all);
    for (const char* name : {"out-existing", "err-existing"}) {
      write_file(home / name, victims_content);
      set_owner(home / name, users.victim(), users.group());
    }

    const fs::path logs = launch.root() / "logs";
    fs::create_directory(logs);
    // Who could have planted the entries: another user, except in the
    // user's own directory, where only the user could.
    uid_t planter = users.attacker();
    switch (test_case.place) {
      case Place::GroupDirectory:
        set_owner(logs, 0, users.group());
        ASSERT_EQ(::chmod(logs.c_str(), 02770), 0);
        break;
      case Place::StickyDirectory:
        ASSERT_EQ(::chmod(logs.c_str(), 01777), 0);
        break;
      case Place::PrivateDirectory:
        set_owner(logs, users.victim(), users.group());
        ASSERT_EQ(::chmod(logs.c_str(), 0700), 0);
        planter = users.victim();
        break;
    }

    std::vector<starter::UniqueFd> readers;
    for (const auto& [current, stream] : {std::pair{"app.log", "out"}, std::pair{"app_err.log", "err"}}) {
      const fs::path path = logs / current;
      switch (test_case.planted) {
        case Planted::MissingLink:
          fs::create_symlink(home / (std::string(stream) + "-missing"), path);
          break;
        case Planted::ExistingLink:
          fs::create_symlink(home / (std::string(stream) + "-existing"), path);
          break;
        case Planted::OthersFile:
          write_file(path, attackers_content);
          ::chmod(path.c_str(), 0666);
          planter = users.attacker();
          break;
        case Planted::Fifo:
          ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
          ::chmod(path.c_str(), 0666);
          // With a reader, an open for writing no longer fails by itself.
          readers.emplace_back(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          ASSERT_TRUE(readers.back());
          break;
        case Planted::NullLink:
          fs::create_symlink("/dev/null", path);
          break;
        case Planted::OwnLogs:
          write_file(path, std::string("previous ") + stream + "\n");
          planter = users.victim();
          break;
      }
      set_owner(path, planter, users.group());
    }
    const Entries planted = entries_in(logs, users);

    RunOptions options;
    options.arguments = users.as_victim(launch.installation().starter, {"--base-directory", logs.string()});
    options.environment = launch.environment("", {"FAKE_JVM_PRINT=3", "FAKE_JVM_THROW=1"});
    options.timeout = std::chrono::seconds(60);
    const RunResult result = run_process("/usr/bin/setpriv", options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1) << result.standard_error;

    Entries expected_logs = planted;
    Entries expected_home = {{"out-existing", "victim: " + victims_content},
                             {"err-existing", "victim: " + victims_content}};
    switch (test_case.outcome) {
      case Outcome::Refused:
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, errors);
        break;
      case Outcome::Logged:
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, "");
        expected_logs = {{"app.log", "victim: " + lines},
                         {"app_err.log", "victim: " + errors},
                         {"app.log.old", planted.at("app.log")},
                         {"app_err.log.old", planted.at("app_err.log")}};
        break;
      case Outcome::ThroughLink:
        EXPECT_EQ(result.standard_output, "");
        EXPECT_EQ(result.standard_error, "");
        expected_home["out-missing"] = "victim: " + lines;
        expected_home["err-missing"] = "victim: " + errors;
        break;
    }
    EXPECT_EQ(entries_in(logs, users), expected_logs);
    EXPECT_EQ(entries_in(home, users), expected_home);
    for (const starter::UniqueFd& reader : readers) {
      char byte;
      EXPECT_LE(::read(reader.get(), &byte, 1), 0) << "the FIFO's reader got the victim's output";
    }
  }
}

// The tarball has no jre: with JAVA_HOME set but empty, a libjvm.so in the
// current directory (a downloaded folder, say) is never loaded.
TEST(SharedLogDirectoryTest, AnEmptyJavaHomeLoadsNothingFromTheCurrentDirectory) {
  LaunchFixture launch;
  const fs::path data = launch.data();
  const fs::path downloads = launch.root() / "downloads";
  const fs::path record = launch.root() / "record";
  fs::create_directories(data);
  fs::create_directories(downloads / "lib/server");
  fs::create_directories(launch.root() / "empty");
  fs::copy_file(FAKE_JVM_DESTROY_PATH, downloads / "lib/server/libjvm.so");
  write_file(launch.install().jar, package_builder(premium_manifest).build().bytes);

  RunOptions options;
  options.arguments = {"--base-directory", data.string()};
  options.environment =
      launch.environment({"JAVA_HOME=", "PATH=" + (launch.root() / "empty").string(),
                          "FAKE_JVM_RECORD=" + record.string(), inherited("ASAN_OPTIONS"), inherited("UBSAN_OPTIONS")});
  options.working_directory = downloads;
  const RunResult result = launch.run(options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(launch.data_file("app_err.log"), report_line("Load JavaRuntime: JavaRuntime not found"));
  EXPECT_FALSE(fs::exists(record)) << "the library in the current directory was loaded";
}

}  // namespace
