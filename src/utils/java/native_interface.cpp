#include "utils/java/native_interface.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <jni.h>
#include <type_traits>
#include <unistd.h>

#include "utils/system.h"

namespace starter {

namespace java {
namespace {

// The handle types of the header are jni.h's own.
static_assert(std::is_same_v<Env, JNIEnv>);
static_assert(std::is_same_v<Object, jobject>);
static_assert(std::is_same_v<Class, jclass>);
static_assert(std::is_same_v<String, jstring>);
static_assert(std::is_same_v<ObjectArray, jobjectArray>);
static_assert(std::is_same_v<MethodId, jmethodID>);
static_assert(std::is_same_v<Boolean, jboolean>);
static_assert(std::is_same_v<Size, jsize>);
static_assert(std::is_same_v<CodeUnit, jchar>);
static_assert(java_true == JNI_TRUE && java_false == JNI_FALSE);

// The table is read by position, so each position must be the one jni.h
// lays the named entry at. Each call below takes the entry's type from jni.h.
#define CHECK_ENTRY(member, index)                                                  \
  static_assert(offsetof(JNINativeInterface_, member) / sizeof(void*) == (index) && \
                    offsetof(JNINativeInterface_, member) % sizeof(void*) == 0,     \
                #member " is not at its index")

CHECK_ENTRY(FindClass, find_class_index);
CHECK_ENTRY(ExceptionDescribe, exception_describe_index);
CHECK_ENTRY(ExceptionClear, exception_clear_index);
CHECK_ENTRY(NewObject, new_object_index);
CHECK_ENTRY(GetMethodID, get_method_id_index);
CHECK_ENTRY(GetStaticMethodID, get_static_method_id_index);
CHECK_ENTRY(CallStaticVoidMethod, call_static_void_method_index);
CHECK_ENTRY(NewString, new_string_index);
CHECK_ENTRY(NewObjectArray, new_object_array_index);
CHECK_ENTRY(SetObjectArrayElement, set_object_array_element_index);
CHECK_ENTRY(ExceptionCheck, exception_check_index);
#undef CHECK_ENTRY

static_assert(std::is_same_v<decltype(JNINativeInterface_::NewObject), NewObjectEntry>);
static_assert(std::is_same_v<decltype(JNINativeInterface_::CallStaticVoidMethod), CallStaticVoidMethodEntry>);

// Fetches the entry at `index` as the type jni.h gives it.
template <typename Entry>
Entry entry_at(Env* env, std::size_t index, const char* name) {
  return reinterpret_cast<Entry>(checked_entry(env, index, name));
}

}  // namespace

AnyEntry checked_entry(Env* env, std::size_t index, const char* name) {
  // The table is an array of pointers in all but name; copying the bytes
  // reads the entry at that position without pretending it is a member.
  AnyEntry entry = nullptr;
  std::memcpy(&entry, reinterpret_cast<const unsigned char*>(env->functions) + index * sizeof(AnyEntry), sizeof entry);
  if (!entry) {
    // A runtime that follows the interface fills every entry: nothing can be
    // done with one that does not, so stop at once, without a report line.
    const std::string message = std::string(name) + " unavailable\n";
    (void)write_all(STDERR_FILENO, message.data(), message.size());
    std::abort();
  }
  return entry;
}

Class find_class(Env* env, const char* name) {
  return entry_at<decltype(JNINativeInterface_::FindClass)>(env, find_class_index, "FindClass")(env, name);
}

void exception_describe(Env* env) {
  entry_at<decltype(JNINativeInterface_::ExceptionDescribe)>(env, exception_describe_index, "ExceptionDescribe")(env);
}

void exception_clear(Env* env) {
  entry_at<decltype(JNINativeInterface_::ExceptionClear)>(env, exception_clear_index, "ExceptionClear")(env);
}

MethodId get_method_id(Env* env, Class type, const char* name, const char* descriptor) {
  return entry_at<decltype(JNINativeInterface_::GetMethodID)>(env, get_method_id_index, "GetMethodID")(env, type, name,
                                                                                                       descriptor);
}

MethodId get_static_method_id(Env* env, Class type, const char* name, const char* descriptor) {
  return entry_at<decltype(JNINativeInterface_::GetStaticMethodID)>(env, get_static_method_id_index,
                                                                    "GetStaticMethodID")(env, type, name, descriptor);
}

String new_string(Env* env, const CodeUnit* units, Size length) {
  return entry_at<decltype(JNINativeInterface_::NewString)>(env, new_string_index, "NewString")(env, units, length);
}

ObjectArray new_object_array(Env* env, Size length, Class element_type, Object initial) {
  return entry_at<decltype(JNINativeInterface_::NewObjectArray)>(env, new_object_array_index, "NewObjectArray")(
      env, length, element_type, initial);
}

void set_object_array_element(Env* env, ObjectArray array, Size index, Object element) {
  entry_at<decltype(JNINativeInterface_::SetObjectArrayElement)>(env, set_object_array_element_index,
                                                                 "SetObjectArrayElement")(env, array, index, element);
}

bool exception_check(Env* env) {
  return entry_at<decltype(JNINativeInterface_::ExceptionCheck)>(env, exception_check_index, "ExceptionCheck")(env) ==
         JNI_TRUE;
}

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
    // The store's entry is tested before its element is made.
    (void)checked_entry(env, set_object_array_element_index, "SetObjectArrayElement");
    const String element = new_java_string(env, texts[index]);
    if (!element) return nullptr;
    set_object_array_element(env, array, static_cast<Size>(index), element);
  }
  return array;
}

}  // namespace java

}  // namespace starter
