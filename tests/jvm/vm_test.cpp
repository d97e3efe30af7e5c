/*
 * Tests the two halves of starting Java in process: create_vm, which loads a library and asks it
 * for a machine, and run_application, which calls main with a parameter object and then ends the
 * machine. Small libraries stand in for the runtime; FakeRuntimeSettings steers their answers and
 * returns the calls they logged. The creation tests look at the options passed and the error
 * texts. The application tests compare the whole call log, so an extra, absent or reordered JNI
 * call fails them.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_runtime.h"
#include "linux/jvm/vm.h"
#include "application.h"
#include "utils/text.h"

using namespace starter;

namespace fs = std::filesystem;

namespace {

TEST(VmOptionsTest, ExactlyTheClassPathTheHeapLimitAndTheCollector) {
  EXPECT_EQ(vm_options("/opt/velmora/velmora.jar"),
            (VmOptions{"-Djava.class.path=/opt/velmora/velmora.jar", "-Xmx512m", "-XX:+UseSerialGC"}));
  // A path that is not UTF-8 still gives an option, with U+FFFD in place.
  EXPECT_EQ(vm_options("/opt/caf\xe9/velmora.jar")[0], "-Djava.class.path=/opt/caf\xEF\xBF\xBD/velmora.jar");
}

TEST(CreateVmTest, HandsTheMachineExactlyTheThreeOptions) {
  FakeRuntimeSettings settings;
  const Result<LoadedJvm> created = create_vm(JavaRuntime{FAKE_JVM_PATH}, vm_options("/opt/app/velmora.jar"));
  ASSERT_TRUE(created.has_value()) << created.error().render();
  EXPECT_NE(created->library, nullptr);
  EXPECT_NE(created->vm, nullptr);
  EXPECT_NE(created->env, nullptr);
  // This compares the log from its very start, without after_creation, because creation itself is
  // under test. With ignoreUnrecognized at 0, JNI has the machine refuse an option it does not
  // know instead of skipping it.
  const std::vector<std::string> expected = {
      "JNI_CreateJavaVM vm=null env=null version=0x00010008 nOptions=3 ignoreUnrecognized=0",
      R"(option "-Djava.class.path=/opt/app/velmora.jar" extraInfo=null)",
      R"(option "-Xmx512m" extraInfo=null)",
      R"(option "-XX:+UseSerialGC" extraInfo=null)",
  };
  EXPECT_EQ(settings.calls(), expected);
}

TEST(CreateVmTest, AnyCodeButOkIsCreateJvmFailed) {
  // The positive code is there because success means equal to JNI_OK, which is 0; a check for
  // negative values would let 1 through.
  for (const char* code : {"-1", "-3", "-6", "1"}) {
    SCOPED_TRACE(code);
    FakeRuntimeSettings settings;
    settings.set("FAKE_JVM_CREATE_RESULT", code);
    const Result<LoadedJvm> created = create_vm(JavaRuntime{FAKE_JVM_DESTROY_PATH}, vm_options("/a/velmora.jar"));
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().render(), "Create jvm failed");
  }
}

// What the loader itself says for `path`, asked the way create_vm asks.
std::string loader_text_for_open(const std::string& path) {
  if (void* handle = ::dlopen(path.c_str(), RTLD_NOW)) {
    ::dlclose(handle);
    return "loaded";
  }
  // The text is copied into a string here, because dlerror's buffer may be overwritten by the next
  // call into the loader.
  return ::dlerror();
}

TEST(CreateVmTest, LoaderFailuresCarryTheLoadersOwnText) {
  TempDir directory;
  const std::string missing = (directory.path() / "missing" / "libjvm.so").string();
  const std::string not_a_library = (directory.path() / "garbage.so").string();
  write_file(not_a_library, "this is not an ELF file");

  for (const std::string& path : {missing, not_a_library}) {
    SCOPED_TRACE(path);
    const Result<LoadedJvm> created = create_vm(JavaRuntime{path}, vm_options("/a/velmora.jar"));
    ASSERT_FALSE(created.has_value());
    const std::string expected = loader_text_for_open(path);
    // The path must appear in the text, which proves that the second open failed too: had it
    // succeeded, the helper would have returned "loaded".
    EXPECT_NE(expected.find(path), std::string::npos) << expected;
    EXPECT_EQ(created.error().render(), expected);
  }

  // This library opens without trouble, so the failure comes from the symbol lookup. The report
  // still names the library along with the symbol.
  const Result<LoadedJvm> no_entry = create_vm(JavaRuntime{FAKE_JVM_NO_CREATE_PATH}, vm_options("/a/velmora.jar"));
  ASSERT_FALSE(no_entry.has_value());
  EXPECT_EQ(no_entry.error().render(), std::string(FAKE_JVM_NO_CREATE_PATH) + ": undefined symbol: JNI_CreateJavaVM");
}

TEST(CreateVmTest, LoaderTextThatIsNotUtf8IsReportedAsSuch) {
  // The loader names a missing dependency as the library asked for it. A
  // copy of a small library whose dependency on libc is renamed, in place
  // and at the same length, to a name with a byte that is not UTF-8 makes
  // the loader's text invalid UTF-8.
  TempDir directory;
  std::string library = read_file(FAKE_JVM_NO_CREATE_PATH);
  const std::string wanted = "libc.so.6";
  // The terminating zero is part of the search, so the match has to end where the name ends and
  // cannot be the front of a longer name.
  const std::size_t at = library.find(std::string(wanted) + '\0');
  ASSERT_NE(at, std::string::npos);
  // Nine bytes replace nine, so no offset in the library moves. The literal is split because the c
  // after \xff is a hex digit and would be read as part of the escape.
  library.replace(at, wanted.size(),
                  "li\xff"
                  "c.so.6");
  const fs::path patched = directory.path() / "libpatched.so";
  write_file(patched, library);

  const Result<LoadedJvm> created = create_vm(JavaRuntime{patched.string()}, vm_options("/a/velmora.jar"));
  ASSERT_FALSE(created.has_value());
  const std::string loader_text = loader_text_for_open(patched.string());
  // The index depends on the length of the temporary path that the loader prints, so it is worked
  // out from the loader's text rather than written down. The length is 1 because 0xFF cannot begin
  // any UTF-8 sequence.
  const std::optional<Utf8Fault> fault = find_utf8_fault(loader_text);
  ASSERT_TRUE(fault.has_value()) << loader_text;
  EXPECT_EQ(created.error().render(),
            "invalid utf-8 sequence of 1 bytes from index " + std::to_string(fault->valid_up_to));
}

TEST(CreateVmTest, NulByteInTheLibraryPath) {
  // The explicit length of 30 keeps the bytes after the zero: 8 for /opt/jdk, the zero, and 21 for
  // the rest. The reported position counts from 0, hence 8.
  const Result<LoadedJvm> created =
      create_vm(JavaRuntime{std::string("/opt/jdk\0/lib/server/libjvm.so", 30)}, vm_options("/a/velmora.jar"));
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().render(), "nul byte found in provided data at position: 8");
}

// The application call against the test double: the calls it makes, in
// order, and how it ends.
class RunApplicationTest : public testing::Test {
protected:
  // Creates a new machine for each call and passes a creation error on as the outcome. The default
  // library logs DestroyJavaVM at the end; FAKE_JVM_PATH is for the case without that export.
  // Tests change parameters_ or the settings before calling this, and read end_ and place_
  // afterwards.
  Result<void> run(const char* library = FAKE_JVM_DESTROY_PATH) {
    Result<LoadedJvm> created = create_vm(JavaRuntime{library}, vm_options("/opt/app/velmora.jar"));
    if (!created) return std::unexpected(created.error());
    return run_application(*created, parameters_, end_, place_);
  }

  ProcessEnd end_;
  ReportPlace place_;
  // The two flags differ so that swapping them would show in the NewObject line as 0 1 instead of
  // 1 0. The last argument needs both a plain UTF-16 unit and a surrogate pair.
  StartupParameters parameters_{
      "/data/dir", true, false, "/opt/app/starter", {"--no-shortcut", "\xC3\xA9\xF0\x9F\x98\x80"}};
  FakeRuntimeSettings settings_;
};

// The whole conversation for `parameters_`.
std::vector<std::string> successful_calls() {
  // The list stops at the call of main, and each test appends the ending it expects. Handle
  // numbers follow the order of creation, so they also pin that main is looked up before any
  // string is made.
  return {
      R"(FindClass "com/nimbra/orbek/corvane/MainKt" -> class#1)",
      R"(GetStaticMethodID class#1 "main" "(Lcom/nimbra/orbek/corvane/StartupParameters;)V" -> method#2)",
      "NewString " + recorded_units(u"/data/dir") + " -> string#3",
      "NewString " + recorded_units(u"/opt/app/starter") + " -> string#4",
      R"(FindClass "java/lang/String" -> class#5)",
      "NewObjectArray 2 class#5 null -> array#6",
      "NewString " + recorded_units(u"--no-shortcut") + " -> string#7",
      "SetObjectArrayElement array#6 0 string#7",
      "NewString " + recorded_units(u"\u00e9\U0001F600") + " -> string#8",
      "SetObjectArrayElement array#6 1 string#8",
      R"(FindClass "com/nimbra/orbek/corvane/StartupParameters" -> class#9)",
      R"(GetMethodID class#9 "<init>" "(Ljava/lang/String;ZZLjava/lang/String;[Ljava/lang/String;)V" -> method#10)",
      "NewObject class#9 method#10 string#3 1 0 string#4 array#6 -> object#11",
      "CallStaticVoidMethod class#1 method#2 object#11",
  };
}

TEST_F(RunApplicationTest, CallsMainWithTheParameterObjectThenReleasesTheMachineOnce) {
  ASSERT_TRUE(run().has_value());
  EXPECT_FALSE(end_.through_machine());
  std::vector<std::string> expected = successful_calls();
  expected.push_back("ExceptionCheck -> 0");
  expected.push_back("DestroyJavaVM machine");
  EXPECT_EQ(after_creation(settings_.calls()), expected);
}

// The machine is left running, for the process to end through its exit,
// on main's thread attached anew as another Java thread.
TEST_F(RunApplicationTest, WithoutTheDestroyExportTheMachineIsLeftToTheProcessEnd) {
  ASSERT_TRUE(run(FAKE_JVM_PATH).has_value());
  EXPECT_TRUE(end_.through_machine());
  // The detach has to come before the attach: JNI treats attaching an already attached thread as a
  // no-op, so the new name would not take effect.
  std::vector<std::string> expected = successful_calls();
  expected.push_back("ExceptionCheck -> 0");
  expected.push_back("DetachCurrentThread -> 0");
  expected.push_back(R"(AttachCurrentThread "DestroyJavaVM" -> 0)");
  EXPECT_EQ(after_creation(settings_.calls()), expected);
}

TEST_F(RunApplicationTest, NoArgumentsGiveAnEmptyArrayNotNull) {
  parameters_ = {"", false, true, "/s", {}};
  ASSERT_TRUE(run().has_value());
  // With no elements to make, strings 7 and 8 of the full conversation drop out, so the parameter
  // class becomes class#7 and the final object object#9. The empty directory still becomes a
  // string, and the flags are the reverse of the fixture's.
  const std::vector<std::string> expected = {
      R"(FindClass "com/nimbra/orbek/corvane/MainKt" -> class#1)",
      R"(GetStaticMethodID class#1 "main" "(Lcom/nimbra/orbek/corvane/StartupParameters;)V" -> method#2)",
      "NewString " + recorded_units(u"") + " -> string#3",
      "NewString " + recorded_units(u"/s") + " -> string#4",
      R"(FindClass "java/lang/String" -> class#5)",
      "NewObjectArray 0 class#5 null -> array#6",
      R"(FindClass "com/nimbra/orbek/corvane/StartupParameters" -> class#7)",
      R"(GetMethodID class#7 "<init>" "(Ljava/lang/String;ZZLjava/lang/String;[Ljava/lang/String;)V" -> method#8)",
      "NewObject class#7 method#8 string#3 0 1 string#4 array#6 -> object#9",
      "CallStaticVoidMethod class#1 method#2 object#9",
      "ExceptionCheck -> 0",
      "DestroyJavaVM machine",
  };
  EXPECT_EQ(after_creation(settings_.calls()), expected);
}

TEST_F(RunApplicationTest, AnExceptionFromMainIsDescribedThenUnexpected) {
  settings_.set("FAKE_JVM_THROW", "1");
  const Result<void> outcome = run();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().render(), "Unexpected exception");
  EXPECT_TRUE(place_.application_entered) << "the application had started";
  std::vector<std::string> expected = successful_calls();
  expected.push_back("ExceptionCheck -> 1");
  expected.push_back("ExceptionDescribe pending=yes");
  expected.push_back("DestroyJavaVM machine");
  EXPECT_EQ(after_creation(settings_.calls()), expected);
}

TEST_F(RunApplicationTest, OnlyJniTrueCountsAsPending) {
  // The value 2 is nonzero but not JNI_TRUE, which is 1. A plain truth test would take it for an
  // exception and add an ExceptionDescribe between the last two calls.
  settings_.set("FAKE_JVM_THROW", "2");
  ASSERT_TRUE(run().has_value());
  const std::vector<std::string> calls = after_creation(settings_.calls());
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "ExceptionCheck -> 2");
  EXPECT_EQ(calls.back(), "DestroyJavaVM machine");
}

// Any null on the way to main ends the call right there: the pending
// exception is described, the machine released, and no further call made.
TEST_F(RunApplicationTest, ANullOnTheWayToMainIsAnInvalidPackage) {
  // Each pair holds the value for FAKE_JVM_NULL and the start of the log line where the
  // conversation should break off. The space after the last NewObject keeps it from matching
  // NewObjectArray, which comes earlier in the log.
  const std::pair<const char*, const char*> cases[] = {
      {"FindClass:com/nimbra/orbek/corvane/MainKt", "FindClass \"com/nimbra/orbek/corvane/MainKt\""},
      {"GetStaticMethodID:main", "GetStaticMethodID"},
      {"NewString", "NewString"},
      {"FindClass:java/lang/String", "FindClass \"java/lang/String\""},
      {"NewObjectArray", "NewObjectArray"},
      {"FindClass:com/nimbra/orbek/corvane/StartupParameters",
       "FindClass \"com/nimbra/orbek/corvane/StartupParameters\""},
      {"GetMethodID:<init>", "GetMethodID"},
      {"NewObject", "NewObject "},
  };
  const std::vector<std::string> full = successful_calls();
  for (const auto& [setting, failing_call] : cases) {
    SCOPED_TRACE(setting);
    // A settings object per case keeps the null setting and the log to one run, so the log can be
    // compared with a single conversation.
    FakeRuntimeSettings settings;
    settings.set("FAKE_JVM_NULL", setting);
    // The same place_ goes into every run, so it is reset to keep one case's state out of the
    // next.
    place_ = ReportPlace();
    const Result<void> outcome = run();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().render(), "Invalid application package");
    EXPECT_FALSE(place_.application_entered) << "the application never started";

    std::vector<std::string> expected;
    for (const std::string& call : full) {
      if (call.starts_with(failing_call)) {
        // The handle after the last arrow gives way to null, and the loop ends because nothing
        // more may be called on the way to main. For NewString the expected log is the class and
        // method lookups, then the first string with null, then the two closing calls.
        expected.push_back(call.substr(0, call.rfind(" -> ")) + " -> null");
        break;
      }
      expected.push_back(call);
    }
    expected.push_back("ExceptionDescribe pending=yes");
    expected.push_back("DestroyJavaVM machine");
    EXPECT_EQ(after_creation(settings.calls()), expected);
  }
}

}  // namespace
