// A stand-in for libjvm.so that tells when the launcher reached it: the
// clock (CLOCK_MONOTONIC, nanoseconds) when the loader ran its constructor,
// that is at the end of dlopen, and when the application's main returned.
// It answers the eleven native interface calls with handles that are never
// null and has no exception pending, so every launch succeeds. It is plain
// C so that loading it brings in nothing but itself.
//
// TIMING_JVM_START_MS, when set, makes JNI_CreateJavaVM sleep that many
// milliseconds, as a real runtime's start takes 40 ms and more: then the
// launcher's output pump has settled long before the end, as in every real
// launch, while an instant start puts the pump's own start-up on the path
// to the exit.
//
// The two times go, as "<loaded> <returned>\n", to the file named by
// TIMING_JVM_STAMPS, appended just before main "returns", so that the write
// counts as application time. Only the first static call (main) writes them;
// the calls of the process's end (the runtime's shutdown sequence) return
// at once.
#include <fcntl.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static long long loaded_at;
static struct JNINativeInterface_ table;
static const struct JNINativeInterface_* environment = &table;
static struct JNIInvokeInterface_ invoke_table;
static const struct JNIInvokeInterface_* machine = &invoke_table;
static char handle;

static long long now(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (long long)time.tv_sec * 1000000000 + time.tv_nsec;
}

__attribute__((constructor)) static void on_load(void) { loaded_at = now(); }

static jclass JNICALL find_class(JNIEnv* env, const char* name) {
  (void)env, (void)name;
  return (jclass)&handle;
}

static void JNICALL exception_describe(JNIEnv* env) { (void)env; }

static void JNICALL exception_clear(JNIEnv* env) { (void)env; }

static jmethodID JNICALL get_method_id(JNIEnv* env, jclass type, const char* name, const char* descriptor) {
  (void)env, (void)type, (void)name, (void)descriptor;
  return (jmethodID)&handle;
}

static jobject JNICALL new_object(JNIEnv* env, jclass type, jmethodID constructor, ...) {
  (void)env, (void)type, (void)constructor;
  return (jobject)&handle;
}

static void JNICALL call_static_void_method(JNIEnv* env, jclass type, jmethodID method, ...) {
  (void)env, (void)type, (void)method;
  static int stamped = 0;
  if (stamped) return;
  stamped = 1;
  const char* path = getenv("TIMING_JVM_STAMPS");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  char line[64];
  const int length = snprintf(line, sizeof line, "%lld %lld\n", loaded_at, now());
  if (write(fd, line, (size_t)length) != length) abort();
  close(fd);
}

static jstring JNICALL new_string(JNIEnv* env, const jchar* units, jsize length) {
  (void)env, (void)units, (void)length;
  return (jstring)&handle;
}

static jobjectArray JNICALL new_object_array(JNIEnv* env, jsize length, jclass type, jobject initial) {
  (void)env, (void)length, (void)type, (void)initial;
  return (jobjectArray)&handle;
}

static void JNICALL set_object_array_element(JNIEnv* env, jobjectArray array, jsize index, jobject element) {
  (void)env, (void)array, (void)index, (void)element;
}

static jboolean JNICALL exception_check(JNIEnv* env) {
  (void)env;
  return JNI_FALSE;
}

JNIEXPORT jint JNICALL JNI_CreateJavaVM(JavaVM** vm, void** env, void* arguments) {
  (void)arguments;
  const char* start_ms = getenv("TIMING_JVM_START_MS");
  if (start_ms != NULL) {
    const long ms = strtol(start_ms, NULL, 10);
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
  }
  table.FindClass = find_class;
  table.ExceptionDescribe = exception_describe;
  table.ExceptionClear = exception_clear;
  table.NewObject = new_object;
  table.GetMethodID = get_method_id;
  table.GetStaticMethodID = get_method_id;
  table.CallStaticVoidMethod = call_static_void_method;
  table.NewString = new_string;
  table.NewObjectArray = new_object_array;
  table.SetObjectArrayElement = set_object_array_element;
  table.ExceptionCheck = exception_check;
  *vm = (JavaVM*)&machine;
  *env = (void*)&environment;
  return JNI_OK;
}
