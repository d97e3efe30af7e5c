#include "utils/java/native_interface.h"

#include <cstddef>
#include <cstdlib>
#include <jni.h>
#include <type_traits>
#include <unistd.h>

#include "utils/system.h"

namespace starter {

namespace java {
namespace {

// The handle types of the header are jni.h's own.
static_assert(std::is_same_v<Env, JNIEnv>);
static_assert(std::is_same_v<Vm, JavaVM>);
static_assert(std::is_same_v<Object, jobject>);
static_assert(std::is_same_v<Class, jclass>);
static_assert(std::is_same_v<String, jstring>);
static_assert(std::is_same_v<ObjectArray, jobjectArray>);
static_assert(std::is_same_v<MethodId, jmethodID>);
static_assert(std::is_same_v<Boolean, jboolean>);
static_assert(std::is_same_v<Size, jsize>);
static_assert(std::is_same_v<CodeUnit, jchar>);
static_assert(java_true == JNI_TRUE && java_false == JNI_FALSE);

static_assert(std::is_same_v<decltype(JNINativeInterface_::NewObject), NewObjectEntry>);
static_assert(std::is_same_v<decltype(JNINativeInterface_::CallStaticVoidMethod), CallStaticVoidMethodEntry>);

[[noreturn]] void stop_unavailable(const char* name) {
  // A runtime that follows the interface fills every entry: nothing can be
  // done with one that does not, so stop at once, without a report line.
  const std::string message = std::string(name) + " unavailable\n";
  (void)write_all(STDERR_FILENO, message.data(), message.size());
  std::abort();
}

// The entry `member` of the function table, of the type jni.h gives it.
template <auto member>
auto checked_entry(Env* env, const char* name) {
  const auto entry = env->functions->*member;
  if (!entry) stop_unavailable(name);
  return entry;
}

// The entry `member` of the invocation interface's table.
template <auto member>
auto checked_invoke_entry(Vm* vm, const char* name) {
  const auto entry = vm->functions->*member;
  if (!entry) stop_unavailable(name);
  return entry;
}

// Each entry named once: its member of jni.h's table, and the name the
// fatal stop gives.
#define ENTRY(env, Name) checked_entry<&JNINativeInterface_::Name>(env, #Name)
#define INVOKE_ENTRY(vm, Name) checked_invoke_entry<&JNIInvokeInterface_::Name>(vm, #Name)

}  // namespace

Class find_class(Env* env, const char* name) { return ENTRY(env, FindClass)(env, name); }

void exception_describe(Env* env) { ENTRY(env, ExceptionDescribe)(env); }

void exception_clear(Env* env) { ENTRY(env, ExceptionClear)(env); }

MethodId get_method_id(Env* env, Class type, const char* name, const char* descriptor) {
  return ENTRY(env, GetMethodID)(env, type, name, descriptor);
}

MethodId get_static_method_id(Env* env, Class type, const char* name, const char* descriptor) {
  return ENTRY(env, GetStaticMethodID)(env, type, name, descriptor);
}

String new_string(Env* env, const CodeUnit* units, Size length) { return ENTRY(env, NewString)(env, units, length); }

ObjectArray new_object_array(Env* env, Size length, Class element_type, Object initial) {
  return ENTRY(env, NewObjectArray)(env, length, element_type, initial);
}

bool exception_check(Env* env) { return ENTRY(env, ExceptionCheck)(env) == JNI_TRUE; }

int monitor_enter(Env* env, Class type) { return ENTRY(env, MonitorEnter)(env, type); }

int detach_current_thread(Vm* vm) { return INVOKE_ENTRY(vm, DetachCurrentThread)(vm); }

Env* attach_current_thread(Vm* vm, const char* name) {
  // The interface takes the name as char*, and copies it.
  JavaVMAttachArgs arguments{.version = JNI_VERSION_1_8, .name = const_cast<char*>(name), .group = nullptr};
  void* env = nullptr;
  if (INVOKE_ENTRY(vm, AttachCurrentThread)(vm, &env, &arguments) != JNI_OK) return nullptr;
  return static_cast<Env*>(env);
}

NewObjectEntry new_object_entry(Env* env) { return ENTRY(env, NewObject); }

CallStaticVoidMethodEntry call_static_void_method_entry(Env* env) { return ENTRY(env, CallStaticVoidMethod); }

std::vector<CodeUnit> to_utf16(std::string_view text) {
  std::vector<CodeUnit> units;
  units.reserve(text.size());
  std::size_t index = 0;
  while (index < text.size()) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(index);
    char32_t code_point;
    std::size_t length;
    if (lead < 0x80) {
      code_point = lead;
      length = 1;
    } else if (lead < 0xE0) {
      code_point = lead & 0x1F;
      length = 2;
    } else if (lead < 0xF0) {
      code_point = lead & 0x0F;
      length = 3;
    } else {
      code_point = lead & 0x07;
      length = 4;
    }
    // The launcher's texts are valid UTF-8; should a sequence still be cut
    // short, its lead byte stands alone rather than reading past the end.
    if (index + length > text.size()) length = 1;
    for (std::size_t i = 1; i < length; ++i) code_point = (code_point << 6) | (byte(index + i) & 0x3F);
    index += length;
    if (code_point > 0xFFFF) {
      code_point -= 0x10000;
      units.push_back(static_cast<CodeUnit>(0xD800 + (code_point >> 10)));
      units.push_back(static_cast<CodeUnit>(0xDC00 + (code_point & 0x3FF)));
    } else {
      units.push_back(static_cast<CodeUnit>(code_point));
    }
  }
  return units;
}

String new_java_string(Env* env, std::string_view text) {
  const std::vector<CodeUnit> units = to_utf16(text);
  // An empty vector may have no storage; the interface wants a valid pointer
  // even for zero units.
  static constexpr CodeUnit no_units[1] = {};
  return new_string(env, units.empty() ? no_units : units.data(), static_cast<Size>(units.size()));
}

ObjectArray new_java_string_array(Env* env, const std::vector<std::string>& texts) {
  const Class string_class = find_class(env, "java/lang/String");
  if (!string_class) return nullptr;
  const ObjectArray array = new_object_array(env, static_cast<Size>(texts.size()), string_class, nullptr);
  if (!array) return nullptr;
  for (std::size_t index = 0; index < texts.size(); ++index) {
    // The store's entry is read before its element is made.
    const auto store = ENTRY(env, SetObjectArrayElement);
    const String element = new_java_string(env, texts[index]);
    if (!element) return nullptr;
    store(env, array, static_cast<Size>(index), element);
  }
  return array;
}

}  // namespace java

}  // namespace starter
