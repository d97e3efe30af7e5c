// The installed launcher against every Java runtime installed under
// /usr/lib/jvm, with the test application of java/probe.
//
// The launcher under test is usually the AddressSanitizer build, and a real
// machine inside it needs three settings:
//  - handle_segv=0 and allow_user_segv_handler=1: the machine takes SIGSEGV
//    for its own null checks and safepoints and must own that handler;
//  - detect_leaks=0: the machine's allocations are not ours to leak-check,
//    its threads are still running at exit, and the leak checker's thread
//    stopper trips over the machine's guard pages ("Tracer caught signal 11").
// Leak checking stays on in the runs against the test double.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "launch_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* const real_runtime_sanitizer_options =
    "ASAN_OPTIONS=handle_segv=0:allow_user_segv_handler=1:detect_leaks=0:halt_on_error=1";

struct InstalledJdk {
  std::string name;
  fs::path home;
  int feature_version;
};

// Test names show the Java home, not the record's bytes.
void PrintTo(const InstalledJdk& jdk, std::ostream* stream) { *stream << jdk.home.string(); }

int feature_version(const fs::path& home) {
  std::ifstream release(home / "release");
  for (std::string line; std::getline(release, line);) {
    if (!line.starts_with("JAVA_VERSION=\"")) continue;
    return std::atoi(line.c_str() + 14);
  }
  return 0;
}

// The runtime library of a Java home, in either layout; empty when none.
fs::path runtime_library(const fs::path& home) {
  for (const char* relative : {"lib/server/libjvm.so", "lib/libjvm.so"})
    if (fs::exists(home / relative)) return home / relative;
  return {};
}

// Every Java home under /usr/lib/jvm (or STARTER_TEST_JVM_ROOT, where a cross
// build's tests find runtimes unpacked for their architecture) that has a
// java command and a runtime library built for the launcher's machine: a
// multiarch system may hold runtimes of other architectures there too. Each
// is counted once however many links name it.
std::vector<InstalledJdk> installed_jdks() {
  const char* root = std::getenv("STARTER_TEST_JVM_ROOT");
  std::vector<InstalledJdk> found;
  std::set<fs::path> seen;
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(root && *root ? root : "/usr/lib/jvm", ignored)) {
    const fs::path home = fs::canonical(entry.path(), ignored);
    if (ignored || !fs::is_directory(home) || !seen.insert(home).second) continue;
    const fs::path library = runtime_library(home);
    if (!fs::exists(home / "bin/java") || library.empty() || !built_for_this_machine(library)) continue;
    std::string name = home.filename().string();
    const auto not_alphanumeric = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
    std::replace_if(name.begin(), name.end(), not_alphanumeric, '_');
    found.push_back({name, home, feature_version(home)});
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return found;
}

TEST(InstalledJdksTest, AtLeastOneRuntimeFrom17OnIsInstalled) {
  const std::vector<InstalledJdk> jdks = installed_jdks();
  EXPECT_TRUE(std::any_of(jdks.begin(), jdks.end(), [](const auto& jdk) { return jdk.feature_version >= 17; }))
      << "no JDK 17 or later for this machine under /usr/lib/jvm or STARTER_TEST_JVM_ROOT";
}

class JdkLaunchTest : public testing::TestWithParam<InstalledJdk> {
protected:
  void SetUp() override {
    fs::create_directories(home_ / ".local/velmora");
    fs::create_directories(data_);
  }

  void install(const fs::path& jar = PROBE_JAR) {
    launch_.install({.jar = jar, .jre_home = GetParam().home});
    app_directory_ = fs::canonical(installation_.directory).string();
  }

  RunResult run(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    RunOptions options;
    options.arguments = std::move(arguments);
    options.timeout = timeout;
    options.environment =
        launch_.environment({inherited("PATH"), real_runtime_sanitizer_options, inherited("UBSAN_OPTIONS")});
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return launch_.run(options);
  }

  RunResult run_probe(const std::string& mode, std::vector<std::string> environment = {}) {
    environment.push_back("STARTER_PROBE=" + mode);
    return run({"--base-directory", data_.string()}, std::move(environment));
  }

  std::string log(const char* name) const { return launch_.data_file(name); }

  LaunchFixture launch_;
  const fs::path home_ = launch_.home();
  const fs::path data_ = launch_.data();
  const Installation& installation_ = launch_.installation();
  std::string app_directory_;
};

TEST_P(JdkLaunchTest, DefaultsReachTheApplication) {
  install();
  const RunResult result = run({}, {"STARTER_PROBE=report"});
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, "");
  const fs::path data = home_ / ".local/velmora";
  EXPECT_EQ(read_file(data / "app.log"), "baseDirectory=" + hex_units(ascii16(data.string())) +
                                             "\n"
                                             "noShortcut=false\n"
                                             "hideWindow=false\n"
                                             "executablePath=" +
                                             hex_units(ascii16(app_directory_ + "/starter")) +
                                             "\n"
                                             "arguments=0\n"
                                             "MaxHeapSize=536870912\n"
                                             "UseSerialGC=true\n"
                                             "collectors=Copy,MarkSweepCompact\n"
                                             "inputArguments=[-Xmx512m, -XX:+UseSerialGC]\n"
                                             "classPath=" +
                                             app_directory_ +
                                             "/velmora.jar\n"
                                             "LD_LIBRARY_PATH=" +
                                             app_directory_ + "/jre/lib/server\n");
  EXPECT_EQ(read_file(data / "app_err.log"), "report done\n");
}

// The runtime is found in each of the three places, one at a time: the jre
// link beside the launcher, two directories up from the java on PATH, and
// JAVA_HOME. The runtime's library directory, which the launcher puts in
// front of LD_LIBRARY_PATH, tells which one it took.
TEST_P(JdkLaunchTest, RuntimeIsFoundThroughJrePathAndJavaHome) {
  const fs::path home = GetParam().home;
  const fs::path empty = launch_.root() / "empty";
  fs::create_directories(empty);
  struct Case {
    const char* name;
    bool jre_link;
    std::vector<std::string> environment;
    std::string library_directory;  // empty: the jre link's, known after install
  };
  const Case cases[] = {
      {"jre beside the launcher", true, {"PATH=" + empty.string()}, ""},
      {"java on PATH",
       false,
       {"PATH=" + empty.string() + ":" + (home / "bin").string()},
       (home / "lib/server").string()},
      {"JAVA_HOME", false, {"PATH=" + empty.string(), "JAVA_HOME=" + home.string()}, (home / "lib/server").string()},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(launch_.root() / "app");
    fs::remove_all(data_);
    fs::create_directories(data_);
    launch_.install({.jar = PROBE_JAR, .jre_home = test.jre_link ? std::optional(home) : std::nullopt});
    app_directory_ = fs::canonical(installation_.directory).string();
    RunOptions options;
    options.arguments = {"--base-directory", data_.string()};
    options.environment =
        launch_.environment({real_runtime_sanitizer_options, inherited("UBSAN_OPTIONS"), "STARTER_PROBE=report"});
    options.environment.insert(options.environment.end(), test.environment.begin(), test.environment.end());
    const RunResult result = launch_.run(options);
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string library_directory =
        test.library_directory.empty() ? app_directory_ + "/jre/lib/server" : test.library_directory;
    const std::string text = log("app.log");
    EXPECT_NE(text.find("\nLD_LIBRARY_PATH=" + library_directory + "\n"), std::string::npos) << text;
    EXPECT_EQ(log("app_err.log"), "report done\n");
  }
  // With none of the three, the launch fails with its report line.
  fs::remove_all(launch_.root() / "app");
  launch_.install({.jar = PROBE_JAR, .jre_home = std::nullopt});
  RunOptions options;
  options.arguments = {"--base-directory", data_.string()};
  options.environment = launch_.environment({"PATH=" + empty.string(), real_runtime_sanitizer_options});
  const RunResult result = launch_.run(options);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(log("app_err.log"), report_line("Load JavaRuntime: JavaRuntime not found"));
}

TEST_P(JdkLaunchTest, SwitchesAndTextsAboveAsciiArriveIntact) {
  install();
  // A data directory named with two- and four-byte characters.
  const std::string name = "d\xC3\xA4t\xC3\xA4\xF0\x9F\x98\x80";
  const fs::path data = launch_.root() / name;
  fs::create_directories(data);
  const RunResult result = run({"--hide-window", "--base-directory", data.string(), "--no-shortcut"},
                               {"STARTER_PROBE=report", "LD_LIBRARY_PATH=/x:/y"});
  ASSERT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string text = read_file(data / "app.log");
  const std::u16string data16 = ascii16(launch_.root().string() + "/") + u"d\u00e4t\u00e4\U0001F600";
  EXPECT_NE(text.find("baseDirectory=" + hex_units(data16) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("noShortcut=true\nhideWindow=true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("arguments=4\n"
                      "argument=" +
                      hex_units(u"--hide-window") +
                      "\n"
                      "argument=" +
                      hex_units(u"--base-directory") +
                      "\n"
                      "argument=" +
                      hex_units(data16) +
                      "\n"
                      "argument=" +
                      hex_units(u"--no-shortcut") + "\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("LD_LIBRARY_PATH=" + app_directory_ + "/jre/lib/server;/x:/y\n"), std::string::npos) << text;
}

TEST_P(JdkLaunchTest, ExceptionFromMainIsTracedThenReportedLast) {
  install();
  const RunResult result = run_probe("throw");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(log("app.log"), "about to throw\n");
  const std::string errors = log("app_err.log");
  EXPECT_TRUE(errors.starts_with("Exception in thread \"main\" java.lang.IllegalStateException: probe failure\n"))
      << errors;
  EXPECT_NE(errors.find("\tat com.nimbra.orbek.corvane.MainKt.main(MainKt.java:"), std::string::npos) << errors;
  EXPECT_TRUE(errors.ends_with("\n" + report_line("Unexpected exception"))) << errors;
}

TEST_P(JdkLaunchTest, PackagesWithoutTheEntryAreInvalid) {
  const std::pair<const char*, const char*> cases[] = {
      {NO_ENTRY_JAR, "java.lang.NoClassDefFoundError: com/nimbra/orbek/corvane/MainKt\n"},
      {OTHER_DESCRIPTOR_JAR, "java.lang.NoSuchMethodError: main\n"},
  };
  for (const auto& [jar, description] : cases) {
    SCOPED_TRACE(jar);
    fs::remove_all(launch_.root() / "app");
    install(jar);
    const RunResult result = run_probe("report");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(log("app.log"), "");
    const std::string errors = log("app_err.log");
    EXPECT_NE(errors.find(description), std::string::npos) << errors;
    EXPECT_TRUE(errors.ends_with("\n" + report_line("Invalid application package"))) << errors;
  }
}

// The class path is text: an installation directory that is not UTF-8 gives
// a class path with U+FFFD in it, where the machine finds no entry class.
TEST_P(JdkLaunchTest, InstallationDirectoryThatIsNotUtf8) {
  launch_.install({.jar = PROBE_JAR, .jre_home = std::nullopt}, "caf\xe9");
  const RunResult result =
      run({"--base-directory", data_.string()}, {"STARTER_PROBE=report", "JAVA_HOME=" + GetParam().home.string()});
  EXPECT_EQ(result.exit_status, 1);
  const std::string errors = log("app_err.log");
  EXPECT_NE(errors.find("java.lang.NoClassDefFoundError: com/nimbra/orbek/corvane/MainKt\n"), std::string::npos)
      << errors;
  EXPECT_TRUE(errors.ends_with("\n" + report_line("Invalid application package"))) << errors;
}

TEST_P(JdkLaunchTest, ChildProcessOutputLandsInBothLogs) {
  install();
  const RunResult result = run_probe("child");
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(log("app.log"), "child stdout\nchild status=0\n");
  EXPECT_EQ(log("app_err.log"), "child stderr\n");
}

TEST_P(JdkLaunchTest, ManyLinesPrintedJustBeforeReturningAreAllKept) {
  install();
  std::string expected;
  for (int line = 1; line <= 3000; ++line) expected += "line " + std::to_string(line) + "\n";
  for (int launch = 1; launch <= 50; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    const RunResult result = run_probe("lines");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string text = log("app.log");
    ASSERT_EQ(text.size(), expected.size());
    ASSERT_EQ(text, expected);
  }
}

TEST_P(JdkLaunchTest, SystemExitKeepsWhatWasPrintedAndItsStatus) {
  install();
  const RunResult result = run_probe("exit");
  EXPECT_EQ(result.exit_status, 3) << result.standard_error;
  EXPECT_EQ(log("app.log"), "before exit\n");
}

// When main is over, the machine's own shutdown runs, as under the java
// command: hooks and delete-on-exit files, with everything printed on the
// way in app.log, and a failure's report line once, last. A non-daemon
// thread still asleep does not hold the process: its 30 s would run past
// the timeout here. The launcher's end skips Runtime.exit, whose logging
// (JDK 21 on) the application makes visible: only its own System.exit is
// logged.
TEST_P(JdkLaunchTest, ShutdownHooksRunWhenTheApplicationEnds) {
  struct Case {
    const char* name;
    const char* jar;
    const char* end;
    int status;
    std::string report;  // what app_err.log ends with
    bool registers;      // the application got as far as its hook
  };
  const Case cases[] = {
      {"main returns", PROBE_JAR, "return", 0, "", true},
      {"main throws", PROBE_JAR, "throw", 1, "\n" + report_line("Unexpected exception"), true},
      {"entry class missing", NO_ENTRY_JAR, "return", 1, "\n" + report_line("Invalid application package"), false},
      {"System.exit(3)", PROBE_JAR, "exit", 3, "", true},
  };
  std::string printed;
  for (int line = 1; line <= 2000; ++line) printed += "line " + std::to_string(line) + "\n";
  const fs::path hook = launch_.root() / "hook";
  const fs::path temporary = launch_.root() / "temporary";
  const fs::path exit_log = launch_.root() / "exit.log";
  const bool exit_is_logged = GetParam().feature_version >= 21;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove_all(launch_.root() / "app");
    fs::remove(hook);
    fs::remove(temporary);
    fs::remove(exit_log);
    install(test.jar);
    const RunResult result = run(
        {"--base-directory", data_.string()},
        {"STARTER_PROBE=shutdown", std::string("STARTER_PROBE_END=") + test.end, "STARTER_PROBE_HOOK=" + hook.string(),
         "STARTER_PROBE_TEMPORARY=" + temporary.string(), "STARTER_PROBE_EXIT_LOG=" + exit_log.string()},
        std::chrono::seconds(20));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, test.status) << result.standard_error;
    EXPECT_EQ(log("app.log"), test.registers ? printed + "hook ran\n" : "");
    EXPECT_EQ(fs::exists(hook) ? read_file(hook) : "", test.registers ? "hook ran\n" : "");
    EXPECT_FALSE(fs::exists(temporary));
    const std::string errors = log("app_err.log");
    if (!test.report.empty()) {
      EXPECT_TRUE(errors.ends_with(test.report)) << errors;
      EXPECT_EQ(errors.find("[Starter]"), errors.rfind("[Starter]")) << errors;
    } else {
      EXPECT_EQ(errors, "");
    }
    const bool through_runtime_exit = std::string_view(test.end) == "exit";
    EXPECT_EQ(fs::exists(exit_log) ? read_file(exit_log) : "",
              exit_is_logged && through_runtime_exit
                  ? "Runtime.exit() called with status: " + std::to_string(test.status) + "\n"
                  : "");
  }
}

// The launcher's end and an application thread's System.exit(7) take the
// same locks, as two calls of Runtime.exit would: the hooks and beforeHalt
// (counted by a JVMTI agent) run once, and the status is that of the side
// that took the shutdown first. An exit already running the hooks when main
// returns ends with 7; one called while the launcher runs them waits, and
// the launch ends with 0.
TEST_P(JdkLaunchTest, SystemExitRacingTheEndOfMainRunsTheShutdownOnce) {
  struct Case {
    const char* race;
    int status;
  };
  const Case cases[] = {{"exit-first", 7}, {"exit-during-hooks", 0}};
  install();
  const fs::path calls = launch_.root() / "before_halt_calls";
  for (const Case& test : cases) {
    for (int run_number = 1; run_number <= 3; ++run_number) {
      SCOPED_TRACE(std::string(test.race) + ", run " + std::to_string(run_number));
      fs::remove(calls);
      const RunResult result = run({"--base-directory", data_.string()},
                                   {"STARTER_PROBE=exit-race", std::string("STARTER_PROBE_RACE=") + test.race,
                                    "JAVA_TOOL_OPTIONS=-agentpath:" BEFORE_HALT_AGENT "=" + calls.string()},
                                   std::chrono::seconds(30));
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, test.status) << log("app_err.log");
      EXPECT_EQ(log("app.log"), "hook ran\n");
      EXPECT_EQ(fs::exists(calls) ? read_file(calls) : "", "beforeHalt\n");
    }
  }
}

// A shutdown hook that stops main and joins its thread, the usual graceful
// end: the thread that ran main has ended as a Java thread by the time the
// hooks run, so the join returns and the statuses are the java command's.
// A signal that comes while the hooks run waits for the end under way, which
// ends with 0 (under java the two race, and 0 is what it gives most often).
// Without the hand-over, every case hangs until the timeout.
TEST_P(JdkLaunchTest, AHookThatJoinsTheMainThreadEndsAsUnderJava) {
  struct Case {
    const char* end;
    int status;
    std::string printed;
  };
  const Case cases[] = {
      {"return", 0, "hook ran after main\n"},
      {"exit", 7, "main stopped\nhook ran after main\n"},
      {"TERM", 143, "main stopped\nhook ran after main\n"},
      {"INT", 130, "main stopped\nhook ran after main\n"},
      {"HUP", 129, "main stopped\nhook ran after main\n"},
      {"hook-TERM", 0, "hook ran after main\n"},
      {"hook-INT", 0, "hook ran after main\n"},
      {"hook-HUP", 0, "hook ran after main\n"},
  };
  install();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.end);
    const RunResult result =
        run({"--base-directory", data_.string()},
            {"STARTER_PROBE=join-main", std::string("STARTER_PROBE_END=") + test.end}, std::chrono::seconds(20));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, test.status) << log("app_err.log");
    EXPECT_EQ(log("app.log"), test.printed);
    EXPECT_EQ(log("app_err.log"), "");
  }
}

TEST_P(JdkLaunchTest, ChildHoldingStandardOutputDoesNotKeepTheLauncherAlive) {
  install();
  const fs::path pid_file = launch_.root() / "child.pid";
  // The child sleeps for 60 s; a launcher that waited for it would hit
  // this timeout instead of exiting.
  const RunResult result =
      run({"--base-directory", data_.string()}, {"STARTER_PROBE=hold", "STARTER_PROBE_PID=" + pid_file.string()},
          std::chrono::seconds(40));
  if (fs::exists(pid_file)) {
    const int child = std::atoi(read_file(pid_file).c_str());
    if (child > 1) ::kill(child, SIGKILL);
  }
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(log("app.log"), "child started\n");
}

TEST_P(JdkLaunchTest, TheDemoApplicationRuns) {
  install(DEMO_JAR);
  const RunResult result = run({"--base-directory", data_.string(), "--no-shortcut"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  const std::string text = log("app.log");
  EXPECT_TRUE(
      text.starts_with("Velmora demo started by the launcher\n"
                       "  base directory:  " +
                       data_.string() +
                       "\n"
                       "  no shortcut:     true\n"
                       "  hide window:     false\n"))
      << text;
  EXPECT_NE(text.find("  arguments:       [--base-directory, " + data_.string() + ", --no-shortcut]\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(log("app_err.log"), "Velmora demo: this line went to standard error\n");
}

INSTANTIATE_TEST_SUITE_P(InstalledJdks, JdkLaunchTest, testing::ValuesIn(installed_jdks()),
                         [](const testing::TestParamInfo<InstalledJdk>& info) { return info.param.name; });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(JdkLaunchTest);

}  // namespace
