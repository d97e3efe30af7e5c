// The installed launcher against the runtime's test double: what a whole
// launch makes of each answer the runtime can give.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_runtime.h"

namespace fs = std::filesystem;

namespace {

class FakeRuntimeLaunchTest : public testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(data_);
    fs::create_directories(launch_.root() / "fake-jdk/lib/server");
  }

  // A Java home whose libjvm.so is `library`, linked as the installation's jre.
  void install(const fs::path& library = FAKE_JVM_DESTROY_PATH) {
    fs::create_symlink(library, launch_.root() / "fake-jdk/lib/server/libjvm.so");
    launch_.install({.jar = PROBE_JAR, .jre_home = launch_.root() / "fake-jdk"});
  }

  // The sanitizers keep their settings, leak checking included: nothing but
  // the test double runs in the launcher here.
  RunResult run(std::vector<std::string> settings, std::vector<std::string> extra_arguments = {"--no-shortcut"}) {
    RunOptions options;
    options.arguments = {"--base-directory", data_.string()};
    options.arguments.insert(options.arguments.end(), extra_arguments.begin(), extra_arguments.end());
    options.environment = launch_.environment(
        {"FAKE_JVM_RECORD=" + record_.string(), inherited("ASAN_OPTIONS"), inherited("UBSAN_OPTIONS")});
    options.environment.insert(options.environment.end(), settings.begin(), settings.end());
    return launch_.run(options);
  }

  std::string error_log() const { return launch_.data_file("app_err.log"); }
  std::vector<std::string> calls() const { return FakeRuntimeSettings::split_lines(record_); }
  long destroy_calls() const {
    const std::vector<std::string> recorded = calls();
    return std::count(recorded.begin(), recorded.end(), "DestroyJavaVM machine");
  }

  LaunchFixture launch_;
  const fs::path data_ = launch_.data();
  const fs::path record_ = launch_.root() / "record";
  const Installation& installation_ = launch_.installation();
};

TEST_F(FakeRuntimeLaunchTest, SuccessfulLaunchHandsOverTheCommandLineAndReleasesOnce) {
  install();
  const RunResult result = run({}, {"--hide-window", "--no-shortcut"});
  EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(error_log(), "");

  const std::string starter = fs::canonical(installation_.starter).string();
  const std::vector<std::string> expected = {
      "JNI_CreateJavaVM vm=null env=null version=0x00010008 nOptions=3 ignoreUnrecognized=0",
      "option \"-Djava.class.path=" + fs::canonical(installation_.directory).string() + "/velmora.jar\" extraInfo=null",
      R"(option "-Xmx512m" extraInfo=null)",
      R"(option "-XX:+UseSerialGC" extraInfo=null)",
      R"(FindClass "com/nimbra/orbek/corvane/MainKt" -> class#1)",
      R"(GetStaticMethodID class#1 "main" "(Lcom/nimbra/orbek/corvane/StartupParameters;)V" -> method#2)",
      "NewString " + recorded_units(ascii16(data_.string())) + " -> string#3",
      "NewString " + recorded_units(ascii16(starter)) + " -> string#4",
      R"(FindClass "java/lang/String" -> class#5)",
      "NewObjectArray 4 class#5 null -> array#6",
      "NewString " + recorded_units(u"--base-directory") + " -> string#7",
      "SetObjectArrayElement array#6 0 string#7",
      "NewString " + recorded_units(ascii16(data_.string())) + " -> string#8",
      "SetObjectArrayElement array#6 1 string#8",
      "NewString " + recorded_units(u"--hide-window") + " -> string#9",
      "SetObjectArrayElement array#6 2 string#9",
      "NewString " + recorded_units(u"--no-shortcut") + " -> string#10",
      "SetObjectArrayElement array#6 3 string#10",
      R"(FindClass "com/nimbra/orbek/corvane/StartupParameters" -> class#11)",
      R"(GetMethodID class#11 "<init>" "(Ljava/lang/String;ZZLjava/lang/String;[Ljava/lang/String;)V" -> method#12)",
      "NewObject class#11 method#12 string#3 1 1 string#4 array#6 -> object#13",
      "CallStaticVoidMethod class#1 method#2 object#13",
      "ExceptionCheck -> 0",
      "DestroyJavaVM machine",
  };
  EXPECT_EQ(calls(), expected);
}

// Each application failure is described by the machine, then reported as
// the last thing in the error log, with the machine released exactly once.
TEST_F(FakeRuntimeLaunchTest, ApplicationFailuresReleaseTheMachineOnceAndReportLast) {
  install();
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"FAKE_JVM_THROW=1"}, "Unexpected exception"},
      {{"FAKE_JVM_NULL=FindClass:com/nimbra/orbek/corvane/MainKt"}, "Invalid application package"},
      {{"FAKE_JVM_NULL=GetStaticMethodID:main"}, "Invalid application package"},
      {{"FAKE_JVM_NULL=GetMethodID:<init>"}, "Invalid application package"},
  };
  for (const auto& [settings, message] : cases) {
    SCOPED_TRACE(settings.front());
    fs::remove(record_);
    const RunResult result = run(settings);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(error_log(), described_exception + report_line(message));
    EXPECT_EQ(destroy_calls(), 1);
    const std::vector<std::string> recorded = calls();
    ASSERT_GE(recorded.size(), 2u);
    EXPECT_EQ(recorded[recorded.size() - 2], "ExceptionDescribe pending=yes");
    EXPECT_EQ(recorded.back(), "DestroyJavaVM machine");
  }
}

TEST_F(FakeRuntimeLaunchTest, FailedCreationIsReportedWithoutItsCodeAndReleasesNothing) {
  install();
  const RunResult result = run({"FAKE_JVM_CREATE_RESULT=-6"});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.standard_error, "");
  EXPECT_EQ(error_log(), report_line("Load JavaRuntime: Create jvm failed"));
  EXPECT_EQ(destroy_calls(), 0);
  EXPECT_EQ(calls().size(), 4u);  // the creation and its three options, nothing after
}

// The calls of the runtime's shutdown sequence, from the lookup of its class
// (slot `first`) to its halt with `status`.
std::vector<std::string> shutdown_sequence(int first, int status, const char* report) {
  const std::string type = "class#" + std::to_string(first);
  const auto method = [&](int offset) { return "method#" + std::to_string(first + offset); };
  return {R"(FindClass "java/lang/Shutdown" -> )" + type,
          "GetStaticMethodID " + type + R"( "logRuntimeExit" "(I)V" -> )" + method(1),
          "GetStaticMethodID " + type + R"( "beforeHalt" "()V" -> )" + method(2),
          "GetStaticMethodID " + type + R"( "runHooks" "()V" -> )" + method(3),
          "GetStaticMethodID " + type + R"( "halt" "(I)V" -> )" + method(4),
          "MonitorEnter " + type,
          "CallStaticVoidMethod " + type + " " + method(2),
          "ExceptionClear pending=no",
          "CallStaticVoidMethod " + type + " " + method(3),
          "ExceptionClear pending=no",
          "CallStaticVoidMethod " + type + " " + method(4) + " " + std::to_string(status) + " report=" + report};
}

// The fallback's calls: System.exit found as slots `first` and `first` + 1
// and called with `status`.
std::vector<std::string> system_exit(int first, int status, const char* report) {
  const std::string type = "class#" + std::to_string(first);
  const std::string method = "method#" + std::to_string(first + 1);
  return {R"(FindClass "java/lang/System" -> )" + type, "GetStaticMethodID " + type + R"( "exit" "(I)V" -> )" + method,
          "CallStaticVoidMethod " + type + " " + method + " " + std::to_string(status) + " report=" + report};
}

std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A runtime that exports no DestroyJavaVM, as real ones do not, is left
// running, and the process ends through its shutdown sequence, run on the
// main thread attached anew as another Java thread (the hooks,
// then its halt with the launch's status), after the report line of a
// failure. A runtime without that sequence gets System.exit instead, with
// none of the sequence run and its failed lookup's exception cleared first.
// Where neither can be reached, or the call comes back, the process ends
// the same way without them.
TEST_F(FakeRuntimeLaunchTest, WithoutTheExportTheProcessEndsThroughTheMachinesShutdown) {
  install(FAKE_JVM_PATH);
  const std::string thrown = described_exception + report_line("Unexpected exception");
  // A lookup of the sequence that fails, then System.exit.
  const auto missing = [](const char* name, int type, int found) {
    std::vector<std::string> calls = {R"(FindClass "java/lang/Shutdown" -> class#)" + std::to_string(type)};
    const char* names[] = {"logRuntimeExit", "beforeHalt", "runHooks", "halt"};
    const char* descriptors[] = {"(I)V", "()V", "()V", "(I)V"};
    for (int i = 0; i < 4; ++i) {
      const bool fails = std::string(names[i]) == name;
      calls.push_back("GetStaticMethodID class#" + std::to_string(type) + " \"" + names[i] + "\" \"" + descriptors[i] +
                      "\" -> " + (fails ? "null" : "method#" + std::to_string(found + i)));
      if (fails) break;
    }
    calls.push_back("ExceptionClear pending=yes");
    return calls;
  };
  // Once main is over, its thread ends as a Java thread and comes back as
  // another to run the end.
  const std::string detached = "DetachCurrentThread -> 0";
  const std::string attached = R"(AttachCurrentThread "DestroyJavaVM" -> 0)";
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    int status;
    std::string error_log;
    std::vector<std::string> last_calls;
  };
  const Case cases[] = {
      {"main returns", {}, 0, "", joined({"ExceptionCheck -> 0", detached, attached}, shutdown_sequence(13, 0, "no"))},
      {"main throws",
       {"FAKE_JVM_THROW=1"},
       1,
       thrown,
       joined({"ExceptionDescribe pending=yes", detached, attached}, shutdown_sequence(13, 1, "yes"))},
      {"entry class missing",
       {"FAKE_JVM_NULL=FindClass:com/nimbra/orbek/corvane/MainKt"},
       1,
       described_exception + report_line("Invalid application package"),
       joined({R"(FindClass "com/nimbra/orbek/corvane/MainKt" -> null)", "ExceptionDescribe pending=yes", detached,
               attached},
              shutdown_sequence(1, 1, "yes"))},
      // A thread that cannot be detached ends the process still attached;
      // one that cannot come back has no machine to end through.
      {"no detach",
       {"FAKE_JVM_DETACH_RESULT=-1"},
       0,
       "",
       joined({"ExceptionCheck -> 0", "DetachCurrentThread -> -1"}, shutdown_sequence(13, 0, "no"))},
      {"no attach",
       {"FAKE_JVM_ATTACH_RESULT=-1"},
       0,
       "",
       {"ExceptionCheck -> 0", detached, R"(AttachCurrentThread "DestroyJavaVM" -> -1)"}},
      {"no attach after a throw",
       {"FAKE_JVM_THROW=1", "FAKE_JVM_ATTACH_RESULT=-1"},
       1,
       thrown,
       {"ExceptionDescribe pending=yes", detached, R"(AttachCurrentThread "DestroyJavaVM" -> -1)"}},
      {"halt comes back", {"FAKE_JVM_EXIT=return"}, 0, "", shutdown_sequence(13, 0, "no")},
      {"halt throws", {"FAKE_JVM_THROW=1", "FAKE_JVM_EXIT=throw"}, 1, thrown, shutdown_sequence(13, 1, "yes")},
      {"no Shutdown class",
       {"FAKE_JVM_NULL=FindClass:java/lang/Shutdown"},
       0,
       "",
       joined({"ExceptionCheck -> 0", detached, attached, R"(FindClass "java/lang/Shutdown" -> null)",
               "ExceptionClear pending=yes"},
              system_exit(13, 0, "no"))},
      {"no beforeHalt",
       {"FAKE_JVM_THROW=1", "FAKE_JVM_NULL=GetStaticMethodID:beforeHalt"},
       1,
       thrown,
       joined(missing("beforeHalt", 13, 14), system_exit(15, 1, "yes"))},
      {"no runHooks",
       {"FAKE_JVM_NULL=GetStaticMethodID:runHooks"},
       0,
       "",
       joined(missing("runHooks", 13, 14), system_exit(16, 0, "no"))},
      {"no halt",
       {"FAKE_JVM_NULL=GetStaticMethodID:halt"},
       0,
       "",
       joined(missing("halt", 13, 14), system_exit(17, 0, "no"))},
      // Without the logger in front (JDK 17), Shutdown.exit is the end.
      {"Shutdown.exit without a logger",
       {"FAKE_JVM_THROW=1", "FAKE_JVM_NULL=GetStaticMethodID:logRuntimeExit"},
       1,
       thrown,
       {R"(FindClass "java/lang/Shutdown" -> class#13)",
        R"(GetStaticMethodID class#13 "logRuntimeExit" "(I)V" -> null)", "ExceptionClear pending=yes",
        R"(GetStaticMethodID class#13 "exit" "(I)V" -> method#14)",
        "CallStaticVoidMethod class#13 method#14 1 report=yes"}},
      {"no Shutdown class, no System class",
       {"FAKE_JVM_NULL=FindClass:java/lang/Shutdown,FindClass:java/lang/System"},
       0,
       "",
       {R"(FindClass "java/lang/Shutdown" -> null)", "ExceptionClear pending=yes",
        R"(FindClass "java/lang/System" -> null)"}},
      {"no halt, no exit method",
       {"FAKE_JVM_THROW=1", "FAKE_JVM_NULL=GetStaticMethodID:halt,GetStaticMethodID:exit"},
       1,
       thrown,
       joined(missing("halt", 13, 14),
              {R"(FindClass "java/lang/System" -> class#17)", R"(GetStaticMethodID class#17 "exit" "(I)V" -> null)"})},
      {"no halt, exit comes back",
       {"FAKE_JVM_NULL=GetStaticMethodID:halt", "FAKE_JVM_EXIT=return"},
       0,
       "",
       joined(missing("halt", 13, 14), system_exit(17, 0, "no"))},
      {"no halt, exit throws",
       {"FAKE_JVM_THROW=1", "FAKE_JVM_NULL=GetStaticMethodID:halt", "FAKE_JVM_EXIT=throw"},
       1,
       thrown,
       joined(missing("halt", 13, 14), system_exit(17, 1, "yes"))},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    fs::remove(record_);
    const RunResult result = run(test.settings);
    EXPECT_EQ(result.exit_status, test.status) << result.standard_error;
    EXPECT_EQ(result.standard_error, "");
    EXPECT_EQ(error_log(), test.error_log);
    const std::vector<std::string> recorded = calls();
    ASSERT_GE(recorded.size(), test.last_calls.size());
    EXPECT_EQ(std::vector<std::string>(recorded.end() - static_cast<long>(test.last_calls.size()), recorded.end()),
              test.last_calls);
    EXPECT_EQ(destroy_calls(), 0);
  }
}

// An empty table entry is a broken runtime: the launcher names the entry on
// standard error (the error log by then) and aborts, with no report line and
// without releasing the machine. Each case drives the launch far enough to
// need its entry.
TEST_F(FakeRuntimeLaunchTest, EmptyTableEntryIsAFatalStop) {
  install();
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"FindClass", {}},
      {"GetStaticMethodID", {}},
      {"NewString", {}},
      {"NewObjectArray", {}},
      {"SetObjectArrayElement", {}},
      {"GetMethodID", {}},
      {"NewObject", {}},
      {"CallStaticVoidMethod", {}},
      {"ExceptionCheck", {}},
      {"ExceptionDescribe", {"FAKE_JVM_THROW=1"}},
  };
  for (const auto& [entry, scenario] : cases) {
    SCOPED_TRACE(entry);
    fs::remove(record_);
    std::vector<std::string> settings = scenario;
    settings.push_back(std::string("FAKE_JVM_EMPTY=") + entry);
    const RunResult result = run(settings);
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.exit_status, std::nullopt);
    const std::string log = error_log();
    EXPECT_NE(log.find(std::string(entry) + " unavailable"), std::string::npos) << log;
    EXPECT_EQ(log.find("[Starter]"), std::string::npos) << log;
    EXPECT_EQ(result.standard_error.find("[Starter]"), std::string::npos) << result.standard_error;
    EXPECT_EQ(destroy_calls(), 0);
  }
}

// What the loader says about a library that does not load, or that has no
// JNI_CreateJavaVM, asked for the same path the launcher asks for.
std::string loader_text(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW);
  if (!handle) return ::dlerror();
  if (!::dlsym(handle, "JNI_CreateJavaVM")) return ::dlerror();
  return "loaded";
}

TEST_F(FakeRuntimeLaunchTest, LoaderFailuresAreReportedWithTheLoadersText) {
  const fs::path jre = launch_.root() / "app/jre/lib/server";
  launch_.install({.jar = PROBE_JAR, .jre_home = std::nullopt});
  fs::create_directories(jre);
  const std::string library = (fs::canonical(installation_.directory) / "jre/lib/server/libjvm.so").string();

  write_file(library, "not a shared object");
  RunResult result = run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(error_log(), report_line("Load JavaRuntime: " + loader_text(library)));
  EXPECT_NE(error_log().find(library), std::string::npos);

  fs::remove(library);
  fs::copy_file(FAKE_JVM_NO_CREATE_PATH, library);
  result = run({});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(error_log(), report_line("Load JavaRuntime: " + library + ": undefined symbol: JNI_CreateJavaVM"));
}

TEST_F(FakeRuntimeLaunchTest, NoRuntimeAnywhere) {
  launch_.install({.jar = PROBE_JAR, .jre_home = std::nullopt});
  const RunResult result = run({"PATH=" + (launch_.root() / "empty").string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(error_log(), report_line("Load JavaRuntime: JavaRuntime not found"));
}

}  // namespace
