#pragma once

#include <string>
#include <string_view>
#include <vector>

// The native interface's handle types, declared exactly as jni.h declares
// them for C++, so that callers of this layer need not include jni.h.
// native_interface.cpp includes it and checks that everything matches.
class _jobject;
class _jclass;
class _jstring;
class _jobjectArray;
struct _jmethodID;
struct JNIEnv_;
struct JavaVM_;

namespace starter {

namespace java {

using Env = JNIEnv_;
using Vm = JavaVM_;
using Object = _jobject*;
using Class = _jclass*;
using String = _jstring*;
using ObjectArray = _jobjectArray*;
using MethodId = _jmethodID*;
using Boolean = unsigned char;
using Size = int;
using CodeUnit = unsigned short;

inline constexpr Boolean java_true = 1;
inline constexpr Boolean java_false = 0;

// The two variadic entries as jni.h declares them; checked against jni.h.
using NewObjectEntry = Object (*)(Env*, Class, MethodId, ...);
using CallStaticVoidMethodEntry = void (*)(Env*, Class, MethodId, ...);

// Every call below reads its entry of the function table at the moment of
// the call; entries are never cached. An empty entry is a broken runtime:
// the call writes "<Name> unavailable" to standard error and aborts, with no
// report line.
Class find_class(Env* env, const char* name);
void exception_describe(Env* env);
/// Drops the pending exception, if any, without printing it.
void exception_clear(Env* env);
MethodId get_method_id(Env* env, Class type, const char* name, const char* descriptor);
MethodId get_static_method_id(Env* env, Class type, const char* name, const char* descriptor);
String new_string(Env* env, const CodeUnit* units, Size length);
ObjectArray new_object_array(Env* env, Size length, Class element_type, Object initial);
/// Only JNI_TRUE counts as a pending exception.
bool exception_check(Env* env);
/// Enters the monitor of the class object `type`, as `synchronized
/// (Type.class)` does, waiting as long as another thread holds it; 0 once
/// entered.
int monitor_enter(Env* env, Class type);
/// Ends this thread's life as a Java thread: its Thread object terminates,
/// and a join on it returns. The thread must have no Java frames. 0 once
/// detached.
int detach_current_thread(Vm* vm);
/// Attaches this thread to `vm` as a new non-daemon Java thread called
/// `name`, in the main thread group; its environment, or null.
Env* attach_current_thread(Vm* vm, const char* name);
NewObjectEntry new_object_entry(Env* env);
CallStaticVoidMethodEntry call_static_void_method_entry(Env* env);

/// The arguments travel in the variadic form; the call promotes a Boolean to
/// int, which is the type the interface reads back.
template <typename... Arguments>
Object new_object(Env* env, Class type, MethodId constructor, Arguments... arguments) {
  return new_object_entry(env)(env, type, constructor, arguments...);
}

template <typename... Arguments>
void call_static_void_method(Env* env, Class type, MethodId method, Arguments... arguments) {
  call_static_void_method_entry(env)(env, type, method, arguments...);
}

/// `text` (valid UTF-8) as UTF-16 code units: a surrogate pair for each
/// character above U+FFFF.
std::vector<CodeUnit> to_utf16(std::string_view text);

/// A Java string made from UTF-16 through NewString, never from modified
/// UTF-8, so U+0000 and characters above U+FFFF survive. The empty text is
/// an empty string. The result is the machine's, null included.
String new_java_string(Env* env, std::string_view text);

/// A String[] with the texts in order. Returns null, with the machine's
/// exception left pending, as soon as one step yields null, so that no
/// further call runs while an exception is pending.
ObjectArray new_java_string_array(Env* env, const std::vector<std::string>& texts);

}  // namespace java

}  // namespace starter
