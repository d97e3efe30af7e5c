/*
 * Runs the installed starter as a real process against packages that are damaged, absent or
 * unreadable. Each test puts something at the jar's path, starts the program and expects status 1,
 * an empty standard output and exactly one report line on standard error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "archive_faults.h"
#include "launch_fixture.h"

namespace {

namespace fs = std::filesystem;

class AppPackageTest : public testing::Test {
protected:
  void SetUp() override { fs::create_directories(launch_.root() / "work"); }

  RunResult run(const fs::path& program) {
    RunOptions options;
    options.environment = launch_.environment({inherited("PATH")});
    options.working_directory = launch_.root() / "work";
    // A starter that blocks while opening the package is stopped here, and expect_failure reports
    // it through timed_out.
    options.timeout = std::chrono::seconds(30);
    return run_process(program, options);
  }

  void expect_failure(const RunResult& result, const std::string& cause) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, report_line("Resolve app metadata: " + cause));
    EXPECT_EQ(result.standard_output, "");
  }

  LaunchFixture launch_;
  // This must stay below launch_: members are initialised in order of declaration, and the
  // initialiser calls install on it.
  const Installation& installation_ = launch_.install();
};

TEST_F(AppPackageTest, EveryPackageFaultGivesItsReportLine) {
  for (const PackageFault& fault : package_faults()) {
    SCOPED_TRACE(fault.name);
    write_file(installation_.jar, fault.bytes);
    expect_failure(run(installation_.starter), fault.expected);
  }
}

TEST_F(AppPackageTest, PackageThatCannotBeOpenedGivesTheSystemsText) {
  {
    SCOPED_TRACE("missing");
    expect_failure(run(installation_.starter), "No such file or directory (os error 2)");
  }
  {
    SCOPED_TRACE("a directory");
    // The blocks share one path, so each removes what it made before the next begins. The missing
    // case comes first, while no jar has been written yet.
    fs::create_directory(installation_.jar);
    expect_failure(run(installation_.starter), "Is a directory (os error 21)");
    fs::remove(installation_.jar);
  }
  {
    // A FIFO would block an ordinary open until a writer came along.
    SCOPED_TRACE("a FIFO");
    ASSERT_EQ(::mkfifo(installation_.jar.c_str(), 0600), 0);
    expect_failure(run(installation_.starter), "invalid Zip archive: Invalid zip header");
    fs::remove(installation_.jar);
  }
  // Root can read a file whatever its mode, so the case would not fail as expected there.
  if (::geteuid() != 0) {
    SCOPED_TRACE("without read permission");
    // The package is a sound one, which leaves the permission as the only cause of failure.
    write_file(installation_.jar, package_builder(premium_manifest).build().bytes);
    fs::permissions(installation_.jar, fs::perms::none);
    expect_failure(run(installation_.starter), "Permission denied (os error 13)");
  }
}

// The package beside the link would be missing; the one beside the real
// file has a manifest without the attribute, so its report proves which
// package was read.
TEST_F(AppPackageTest, StartedThroughALinkElsewhereReadsThePackageBesideTheRealFile) {
  write_file(installation_.jar, package_builder("Manifest-Version: 1.0\r\n").build().bytes);
  const fs::path link_directory = launch_.root() / "bin";
  fs::create_directories(link_directory);
  fs::create_symlink(installation_.starter, link_directory / "starter");

  expect_failure(run(link_directory / "starter"), "property 'Corvane-Premium' not found");
}

}  // namespace
