// A stand-in for libjvm.so. It exports JNI_CreateJavaVM (and, when built with
// FAKE_JVM_EXPORT_DESTROY, DestroyJavaVM), fills a native interface table
// with the twelve functions the launcher uses, and appends one line per call to
// the file named by FAKE_JVM_RECORD. The test picks its behaviour through the
// environment, read afresh at each creation:
//   FAKE_JVM_CREATE_RESULT=<n>   JNI_CreateJavaVM returns n (default 0)
//   FAKE_JVM_EMPTY=<Function>    that table entry is left empty
//   FAKE_JVM_NULL=<Function>[:<name>][,...]
//                                 that call (only for that class or method
//                                 name, when given) returns null and leaves
//                                 an exception pending, as the machine would;
//                                 several are separated by commas
//   FAKE_JVM_THROW=<n>           main "throws": ExceptionCheck answers n
//   FAKE_JVM_PRINT=<n>           main writes n lines "line 000001" ... to
//                                 standard output, one write call each
//   FAKE_JVM_DETACH_RESULT=<n>   DetachCurrentThread returns n (default 0)
//   FAKE_JVM_ATTACH_RESULT=<n>   AttachCurrentThread returns n (default 0)
//   FAKE_JVM_EXIT=return|throw   a static method named "exit" or "halt"
//                                 returns, or returns with an exception
//                                 pending, instead of ending the process with
//                                 its argument through the C library's exit,
//                                 as the machine's System.exit and
//                                 Shutdown.halt do
// A static method with the descriptor "()V" (Shutdown's beforeHalt and
// runHooks) is recorded and returns; MonitorEnter is recorded and succeeds; any other is the application's main,
// called with one object. A call of the native interface made while the
// thread is detached is recorded with " [detached]" after it.
// Handles are addresses of numbered slots, recorded as kind#number, so that a
// record shows which value went where.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <jni.h>
#include <string>
#include <unistd.h>

namespace {

// What calling a static method does.
enum class StaticCall {
  main,          // takes one object
  no_arguments,  // "()V"
  ends_process,  // "exit" or "halt": takes an int, the exit status
};

struct Slot {
  const char* kind;
  StaticCall call;
};

constexpr int slot_count = 4096;
Slot slots[slot_count];
int slots_used = 0;
bool exception_pending = false;
JNINativeInterface_ table;
JNIEnv_ environment;
JNIInvokeInterface_ invoke_table;
JavaVM_ machine;
bool detached = false;

void record(const std::string& line) {
  const char* path = std::getenv("FAKE_JVM_RECORD");
  if (!path) return;
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + (detached ? " [detached]\n" : "\n");
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

// What the application writes must arrive whole, as a Java runtime's own
// writes do: an interrupted or partial write goes on with the rest.
void write_fully(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

void* new_handle(const char* kind) {
  if (slots_used == slot_count) std::abort();
  slots[slots_used] = {kind, StaticCall::main};
  return &slots[slots_used++];
}

std::string name_of(const void* handle) {
  if (!handle) return "null";
  const auto* slot = static_cast<const Slot*>(handle);
  if (slot < slots || slot >= slots + slots_used) return "foreign";
  return std::string(slot->kind) + "#" + std::to_string(slot - slots + 1);
}

std::string quoted(const char* text) {
  if (!text) return "null";
  std::string result = "\"";
  result += text;
  result += '"';
  return result;
}

// True when an item of FAKE_JVM_NULL names this function, and this name if
// the item gives one.
bool fails(const char* function, const char* name = nullptr) {
  const char* setting = std::getenv("FAKE_JVM_NULL");
  if (!setting) return false;
  const std::string value = setting;
  for (std::size_t start = 0; start <= value.size();) {
    const std::size_t comma = std::min(value.find(',', start), value.size());
    const std::string item = value.substr(start, comma - start);
    start = comma + 1;
    const std::size_t colon = item.find(':');
    if (item.substr(0, colon) != function) continue;
    if (colon == std::string::npos || (name && item.substr(colon + 1) == name)) return true;
  }
  return false;
}

template <typename Handle>
Handle produce(const char* function, const char* name, const char* kind, std::string line) {
  if (fails(function, name)) {
    exception_pending = true;
    record(line + " -> null");
    return nullptr;
  }
  void* handle = new_handle(kind);
  record(line + " -> " + name_of(handle));
  return static_cast<Handle>(handle);
}

jclass JNICALL find_class(JNIEnv*, const char* name) {
  return produce<jclass>("FindClass", name, "class", "FindClass " + quoted(name));
}

void JNICALL exception_describe(JNIEnv*) {
  record(std::string("ExceptionDescribe pending=") + (exception_pending ? "yes" : "no"));
  if (exception_pending) {
    static const char description[] = "fake.PendingException: described by the test double\n";
    write_fully(STDERR_FILENO, description, sizeof description - 1);
  }
  exception_pending = false;
}

void JNICALL exception_clear(JNIEnv*) {
  record(std::string("ExceptionClear pending=") + (exception_pending ? "yes" : "no"));
  exception_pending = false;
}

jmethodID JNICALL get_method_id(JNIEnv*, jclass type, const char* name, const char* descriptor) {
  return produce<jmethodID>("GetMethodID", name, "method",
                            "GetMethodID " + name_of(type) + " " + quoted(name) + " " + quoted(descriptor));
}

jmethodID JNICALL get_static_method_id(JNIEnv*, jclass type, const char* name, const char* descriptor) {
  const jmethodID method =
      produce<jmethodID>("GetStaticMethodID", name, "method",
                         "GetStaticMethodID " + name_of(type) + " " + quoted(name) + " " + quoted(descriptor));
  if (method) {
    Slot* slot = reinterpret_cast<Slot*>(method);
    if (std::strcmp(descriptor, "()V") == 0) slot->call = StaticCall::no_arguments;
    if (std::strcmp(name, "exit") == 0 || std::strcmp(name, "halt") == 0) slot->call = StaticCall::ends_process;
  }
  return method;
}

// Whether descriptor 2 (the error log by now) ends with a report line, so
// that a record shows what was written before the machine's exit ran.
const char* report_written() {
  static const char ending[] = " | Launch failed";
  char tail[sizeof ending - 1];
  // Descriptor 2 is open for writing only; its file is read afresh.
  const int fd = ::open("/proc/self/fd/2", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "no";
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const bool ends_with_report =
      size >= static_cast<off_t>(sizeof tail) &&
      ::pread(fd, tail, sizeof tail, size - static_cast<off_t>(sizeof tail)) == static_cast<ssize_t>(sizeof tail) &&
      std::memcmp(tail, ending, sizeof tail) == 0;
  ::close(fd);
  return ends_with_report ? "yes" : "no";
}

// System.exit(status) or Shutdown.halt(status): recorded, then the process
// ends as the machine ends it, through the C library's exit, unless
// FAKE_JVM_EXIT says otherwise.
void call_exit(jclass type, jmethodID method, int status) {
  record("CallStaticVoidMethod " + name_of(type) + " " + name_of(method) + " " + std::to_string(status) +
         " report=" + report_written());
  const char* behaviour = std::getenv("FAKE_JVM_EXIT");
  const std::string chosen = behaviour ? behaviour : "";
  if (chosen == "return") return;
  if (chosen == "throw") {
    exception_pending = true;
    return;
  }
  std::exit(status);
}

// The constructor the launcher calls takes (String, boolean, boolean, String,
// String[]); the variadic form hands the booleans over as int.
jobject JNICALL new_object(JNIEnv*, jclass type, jmethodID constructor, ...) {
  va_list arguments;
  va_start(arguments, constructor);
  const jobject base_directory = va_arg(arguments, jobject);
  const int no_shortcut = va_arg(arguments, int);
  const int hide_window = va_arg(arguments, int);
  const jobject executable_path = va_arg(arguments, jobject);
  const jobject launch_arguments = va_arg(arguments, jobject);
  va_end(arguments);
  return produce<jobject>("NewObject", nullptr, "object",
                          "NewObject " + name_of(type) + " " + name_of(constructor) + " " + name_of(base_directory) +
                              " " + std::to_string(no_shortcut) + " " + std::to_string(hide_window) + " " +
                              name_of(executable_path) + " " + name_of(launch_arguments));
}

void JNICALL call_static_void_method(JNIEnv*, jclass type, jmethodID method, ...) {
  va_list arguments;
  va_start(arguments, method);
  const StaticCall call = method ? reinterpret_cast<const Slot*>(method)->call : StaticCall::main;
  if (call == StaticCall::ends_process) {
    const int status = va_arg(arguments, int);
    va_end(arguments);
    call_exit(type, method, status);
    return;
  }
  if (call == StaticCall::no_arguments) {
    va_end(arguments);
    record("CallStaticVoidMethod " + name_of(type) + " " + name_of(method));
    return;
  }
  const jobject parameter = va_arg(arguments, jobject);
  va_end(arguments);
  record("CallStaticVoidMethod " + name_of(type) + " " + name_of(method) + " " + name_of(parameter));
  if (const char* lines = std::getenv("FAKE_JVM_PRINT")) {
    char line[32];
    for (long number = 1, last = std::atol(lines); number <= last; ++number) {
      const int size = std::snprintf(line, sizeof line, "line %06ld\n", number);
      write_fully(STDOUT_FILENO, line, static_cast<std::size_t>(size));
    }
  }
  if (std::getenv("FAKE_JVM_THROW")) exception_pending = true;
}

jstring JNICALL new_string(JNIEnv*, const jchar* units, jsize length) {
  std::string line = "NewString " + std::to_string(length) + " [";
  char unit[8];
  for (jsize i = 0; i < length; ++i) {
    std::snprintf(unit, sizeof unit, i ? " %04x" : "%04x", static_cast<unsigned>(units[i]));
    line += unit;
  }
  line += "]";
  return produce<jstring>("NewString", nullptr, "string", line);
}

jobjectArray JNICALL new_object_array(JNIEnv*, jsize length, jclass type, jobject initial) {
  return produce<jobjectArray>(
      "NewObjectArray", nullptr, "array",
      "NewObjectArray " + std::to_string(length) + " " + name_of(type) + " " + name_of(initial));
}

void JNICALL set_object_array_element(JNIEnv*, jobjectArray array, jsize index, jobject element) {
  record("SetObjectArrayElement " + name_of(array) + " " + std::to_string(index) + " " + name_of(element));
}

jboolean JNICALL exception_check(JNIEnv*) {
  jboolean answer = JNI_FALSE;
  if (exception_pending) {
    const char* value = std::getenv("FAKE_JVM_THROW");
    answer = static_cast<jboolean>(value ? std::atoi(value) : JNI_TRUE);
  }
  record("ExceptionCheck -> " + std::to_string(answer));
  return answer;
}

jint JNICALL monitor_enter(JNIEnv*, jobject object) {
  record("MonitorEnter " + name_of(object));
  return JNI_OK;
}

jint result_from(const char* setting) {
  const char* value = std::getenv(setting);
  return value ? std::atoi(value) : JNI_OK;
}

jint JNICALL detach_current_thread(JavaVM*) {
  const jint result = result_from("FAKE_JVM_DETACH_RESULT");
  record("DetachCurrentThread -> " + std::to_string(result));
  if (result == JNI_OK) detached = true;
  return result;
}

jint JNICALL attach_current_thread(JavaVM*, void** env, void* raw_arguments) {
  const auto* arguments = static_cast<const JavaVMAttachArgs*>(raw_arguments);
  const jint result = result_from("FAKE_JVM_ATTACH_RESULT");
  detached = false;
  record("AttachCurrentThread " + quoted(arguments ? arguments->name : nullptr) + " -> " + std::to_string(result));
  if (result != JNI_OK) {
    detached = true;
    return result;
  }
  *env = &environment;
  return JNI_OK;
}

void fill_table() {
  std::memset(&table, 0, sizeof table);
  table.FindClass = find_class;
  table.ExceptionDescribe = exception_describe;
  table.ExceptionClear = exception_clear;
  table.NewObject = new_object;
  table.GetMethodID = get_method_id;
  table.GetStaticMethodID = get_static_method_id;
  table.CallStaticVoidMethod = call_static_void_method;
  table.NewString = new_string;
  table.NewObjectArray = new_object_array;
  table.SetObjectArrayElement = set_object_array_element;
  table.ExceptionCheck = exception_check;
  table.MonitorEnter = monitor_enter;

  const char* empty = std::getenv("FAKE_JVM_EMPTY");
  const std::string name = empty ? empty : "";
  if (name == "FindClass") table.FindClass = nullptr;
  if (name == "ExceptionDescribe") table.ExceptionDescribe = nullptr;
  if (name == "ExceptionClear") table.ExceptionClear = nullptr;
  if (name == "NewObject") table.NewObject = nullptr;
  if (name == "GetMethodID") table.GetMethodID = nullptr;
  if (name == "GetStaticMethodID") table.GetStaticMethodID = nullptr;
  if (name == "CallStaticVoidMethod") table.CallStaticVoidMethod = nullptr;
  if (name == "NewString") table.NewString = nullptr;
  if (name == "NewObjectArray") table.NewObjectArray = nullptr;
  if (name == "SetObjectArrayElement") table.SetObjectArrayElement = nullptr;
  if (name == "ExceptionCheck") table.ExceptionCheck = nullptr;
  if (name == "MonitorEnter") table.MonitorEnter = nullptr;
}

}  // namespace

extern "C" JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* raw_arguments) {
  const auto* arguments = static_cast<const JavaVMInitArgs*>(raw_arguments);
  char header[128];
  std::snprintf(header, sizeof header, "JNI_CreateJavaVM vm=%s env=%s version=0x%08x nOptions=%d ignoreUnrecognized=%d",
                *vm ? "set" : "null", *env ? "set" : "null", static_cast<unsigned>(arguments->version),
                static_cast<int>(arguments->nOptions), static_cast<int>(arguments->ignoreUnrecognized));
  record(header);
  for (jint i = 0; i < arguments->nOptions; ++i) {
    record("option " + quoted(arguments->options[i].optionString) +
           (arguments->options[i].extraInfo ? " extraInfo=set" : " extraInfo=null"));
  }

  slots_used = 0;
  exception_pending = false;
  fill_table();
  std::memset(&invoke_table, 0, sizeof invoke_table);
  invoke_table.DetachCurrentThread = detach_current_thread;
  invoke_table.AttachCurrentThread = attach_current_thread;
  detached = false;
  environment.functions = &table;
  machine.functions = &invoke_table;

  const char* result = std::getenv("FAKE_JVM_CREATE_RESULT");
  const jint code = result ? std::atoi(result) : JNI_OK;
  if (code != JNI_OK) return code;
  *vm = &machine;
  *env = &environment;
  return JNI_OK;
}

#ifdef FAKE_JVM_EXPORT_DESTROY
extern "C" JNIEXPORT jint JNICALL DestroyJavaVM(JavaVM* vm) {
  record(std::string("DestroyJavaVM ") + (vm == &machine ? "machine" : "foreign"));
  return JNI_OK;
}
#endif
