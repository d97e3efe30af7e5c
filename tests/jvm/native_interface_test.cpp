/*
 * Checks how C++ text becomes Java strings and string arrays by reading the log of JNI calls that
 * a fake machine records. The fixture creates that machine through create_vm and hands its env to
 * the functions under test. The tests then compare the calls logged after creation with expected
 * lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_runtime.h"
#include "linux/jvm/vm.h"
#include "utils/java/native_interface.h"

using namespace starter;

namespace {

class NativeInterfaceTest : public testing::Test {
protected:
  void SetUp() override {
    Result<LoadedJvm> created = create_vm(JavaRuntime{FAKE_JVM_PATH}, vm_options("/opt/app/velmora.jar"));
    ASSERT_TRUE(created.has_value()) << created.error().render();
    env_ = created->env;
  }

  FakeRuntimeSettings settings_;
  java::Env* env_ = nullptr;
};

TEST_F(NativeInterfaceTest, StringsAreMadeFromUtf16) {
  struct Case {
    const char* name;
    std::string text;
    std::u16string expected;
  };
  // The U+0000 case gives its lengths because a plain literal would end at the zero. For the
  // surrogate pairs, U+1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
  const Case cases[] = {
      {"ascii", "java", u"java"},
      {"empty text gives an empty string, not null", "", u""},
      {"U+0000 is kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"two and three byte sequences", "\xC3\xA9\xE2\x82\xAC\xEF\xBF\xBF", u"\u00e9\u20ac\uffff"},
      {"above U+FFFF as surrogate pairs", "\xF0\x9F\x98\x80x\xF4\x8F\xBF\xBF", u"\U0001F600x\U0010FFFF"},
      {"lowest supplementary character", "\xF0\x90\x80\x80", u"\U00010000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows from case to case, so the size before the call shows that one string costs
    // exactly one JNI call.
    const std::size_t before = after_creation(settings_.calls()).size();
    const java::String made = java::new_java_string(env_, c.text);
    EXPECT_NE(made, nullptr);
    const std::vector<std::string> calls = after_creation(settings_.calls());
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_TRUE(calls.back().starts_with("NewString " + recorded_units(c.expected) + " -> string#")) << calls.back();
  }
}

TEST_F(NativeInterfaceTest, StringArraysKeepEveryElementInOrder) {
  EXPECT_NE(java::new_java_string_array(env_, {}), nullptr);
  EXPECT_NE(java::new_java_string_array(env_, {"a", "", "\xF0\x9F\x98\x80"}), nullptr);
  // One counter numbers handles of every kind, so class#1 and class#3 show that java.lang.String
  // is looked up again for the second array.
  const std::vector<std::string> expected = {
      R"(FindClass "java/lang/String" -> class#1)",
      "NewObjectArray 0 class#1 null -> array#2",
      R"(FindClass "java/lang/String" -> class#3)",
      "NewObjectArray 3 class#3 null -> array#4",
      "NewString " + recorded_units(u"a") + " -> string#5",
      "SetObjectArrayElement array#4 0 string#5",
      "NewString " + recorded_units(u"") + " -> string#6",
      "SetObjectArrayElement array#4 1 string#6",
      "NewString " + recorded_units(u"\U0001F600") + " -> string#7",
      "SetObjectArrayElement array#4 2 string#7",
  };
  EXPECT_EQ(after_creation(settings_.calls()), expected);
}

}  // namespace
