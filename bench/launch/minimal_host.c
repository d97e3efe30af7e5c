// The least a native program must do to run the application in a runtime of
// its own: load the runtime library, create the machine with the launcher's
// three options, build the StartupParameters object and call the entry's
// static main, then release the machine the way the launcher does. It is the
// floor the launcher is measured against: plain C on glibc alone, no log
// files, no manifest, no runtime search, and no checking beyond what keeps it
// from crashing.
//
//   minimal_host LIBJVM JAR [--base-directory DIR] [--no-shortcut] [--hide-window]
//
// The options after JAR are the launcher's; they go to the application as
// its arguments, as the launcher hands over its own. Texts are widened byte
// by byte to UTF-16, which is exact for the ASCII paths of the benchmark.
#include <dlfcn.h>
#include <jni.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef jint (*CreateJavaVmEntry)(JavaVM**, void**, void*);
typedef jint (*DestroyJavaVmEntry)(JavaVM*);

static int fail(const char* what) {
  fprintf(stderr, "minimal_host: %s\n", what);
  return 1;
}

static jstring new_string(JNIEnv* env, const char* text) {
  jchar units[4096];
  size_t length = strlen(text);
  if (length > sizeof units / sizeof units[0]) length = sizeof units / sizeof units[0];
  for (size_t i = 0; i < length; ++i) units[i] = (unsigned char)text[i];
  return (*env)->NewString(env, units, (jsize)length);
}

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: minimal_host LIBJVM JAR [launcher options...]");
  const char* base_directory = "";
  jboolean no_shortcut = JNI_FALSE;
  jboolean hide_window = JNI_FALSE;
  for (int i = 3; i < argc; ++i) {
    if (strcmp(argv[i], "--base-directory") == 0 && i + 1 < argc)
      base_directory = argv[++i];
    else if (strcmp(argv[i], "--no-shortcut") == 0)
      no_shortcut = JNI_TRUE;
    else if (strcmp(argv[i], "--hide-window") == 0)
      hide_window = JNI_TRUE;
  }
  char executable_path[4096];
  const ssize_t got = readlink("/proc/self/exe", executable_path, sizeof executable_path - 1);
  executable_path[got > 0 ? got : 0] = '\0';

  void* library = dlopen(argv[1], RTLD_NOW);
  if (!library) return fail(dlerror());
  const CreateJavaVmEntry create = (CreateJavaVmEntry)dlsym(library, "JNI_CreateJavaVM");
  if (!create) return fail(dlerror());

  char class_path[4096];
  snprintf(class_path, sizeof class_path, "-Djava.class.path=%s", argv[2]);
  JavaVMOption options[3] = {
      {.optionString = class_path}, {.optionString = "-Xmx512m"}, {.optionString = "-XX:+UseSerialGC"}};
  JavaVMInitArgs arguments = {
      .version = JNI_VERSION_1_8, .nOptions = 3, .options = options, .ignoreUnrecognized = JNI_FALSE};
  JavaVM* vm = NULL;
  JNIEnv* env = NULL;
  if (create(&vm, (void**)&env, &arguments) != JNI_OK) return fail("Create jvm failed");

  int status = 0;
  const jclass entry = (*env)->FindClass(env, "com/nimbra/orbek/corvane/MainKt");
  const jmethodID main_method =
      entry ? (*env)->GetStaticMethodID(env, entry, "main", "(Lcom/nimbra/orbek/corvane/StartupParameters;)V") : NULL;
  if (!main_method) {
    (*env)->ExceptionDescribe(env);
    status = fail("Invalid application package");
  } else {
    const jstring base = new_string(env, base_directory);
    const jstring executable = new_string(env, executable_path);
    const jobjectArray launch_arguments =
        (*env)->NewObjectArray(env, argc - 3, (*env)->FindClass(env, "java/lang/String"), NULL);
    for (int i = 3; i < argc; ++i)
      (*env)->SetObjectArrayElement(env, launch_arguments, i - 3, new_string(env, argv[i]));
    const jclass parameters_class = (*env)->FindClass(env, "com/nimbra/orbek/corvane/StartupParameters");
    const jmethodID constructor = (*env)->GetMethodID(env, parameters_class, "<init>",
                                                      "(Ljava/lang/String;ZZLjava/lang/String;[Ljava/lang/String;)V");
    const jobject parameters = (*env)->NewObject(env, parameters_class, constructor, base, no_shortcut, hide_window,
                                                 executable, launch_arguments);
    (*env)->CallStaticVoidMethod(env, entry, main_method, parameters);
    if ((*env)->ExceptionCheck(env)) {
      (*env)->ExceptionDescribe(env);
      status = fail("Unexpected exception");
    }
  }

  // As the launcher does: only a library that exports it gets the call.
  const DestroyJavaVmEntry destroy = (DestroyJavaVmEntry)dlsym(library, "DestroyJavaVM");
  if (destroy) destroy(vm);
  return status;
}
