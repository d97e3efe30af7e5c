// A JVMTI agent that counts the calls of java.lang.Shutdown.beforeHalt,
// which nothing in Java can see: when the machine binds the native method,
// the agent puts a wrapper in its place that appends "beforeHalt" to the
// file named by the agent's options (and "overlap" when another call is
// still inside), then calls the runtime's own function.
#include <fcntl.h>
#include <jvmti.h>
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

typedef void(JNICALL* BeforeHalt)(JNIEnv*, jclass);

static char note_path[4096];
static BeforeHalt original_before_halt;
static atomic_int calls_inside;

static void note(const char* line) {
  const int fd = open(note_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, line, strlen(line));
  close(fd);
}

static void JNICALL counted_before_halt(JNIEnv* env, jclass type) {
  if (atomic_fetch_add(&calls_inside, 1) > 0) note("overlap\n");
  note("beforeHalt\n");
  // A second caller that does not wait for the first meets it here.
  usleep(100 * 1000);
  original_before_halt(env, type);
  atomic_fetch_sub(&calls_inside, 1);
}

static int is_shutdown_before_halt(jvmtiEnv* jvmti, jmethodID method) {
  char* name = NULL;
  char* class_signature = NULL;
  jclass declaring;
  int found = 0;
  if ((*jvmti)->GetMethodName(jvmti, method, &name, NULL, NULL) == JVMTI_ERROR_NONE &&
      strcmp(name, "beforeHalt") == 0 &&
      (*jvmti)->GetMethodDeclaringClass(jvmti, method, &declaring) == JVMTI_ERROR_NONE &&
      (*jvmti)->GetClassSignature(jvmti, declaring, &class_signature, NULL) == JVMTI_ERROR_NONE)
    found = strcmp(class_signature, "Ljava/lang/Shutdown;") == 0;
  (*jvmti)->Deallocate(jvmti, (unsigned char*)name);
  (*jvmti)->Deallocate(jvmti, (unsigned char*)class_signature);
  return found;
}

static void JNICALL bound(jvmtiEnv* jvmti, JNIEnv* env, jthread thread, jmethodID method, void* address,
                          void** new_address) {
  (void)env;
  (void)thread;
  if (!is_shutdown_before_halt(jvmti, method)) return;
  original_before_halt = (BeforeHalt)address;
  *new_address = (void*)counted_before_halt;
}

JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char* options, void* reserved) {
  (void)reserved;
  jvmtiEnv* jvmti = NULL;
  if (!options || strlen(options) >= sizeof note_path) return JNI_ERR;
  strcpy(note_path, options);
  if ((*vm)->GetEnv(vm, (void**)&jvmti, JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
  jvmtiCapabilities capabilities;
  memset(&capabilities, 0, sizeof capabilities);
  capabilities.can_generate_native_method_bind_events = 1;
  jvmtiEventCallbacks callbacks;
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.NativeMethodBind = bound;
  if ((*jvmti)->AddCapabilities(jvmti, &capabilities) != JVMTI_ERROR_NONE ||
      (*jvmti)->SetEventCallbacks(jvmti, &callbacks, sizeof callbacks) != JVMTI_ERROR_NONE ||
      (*jvmti)->SetEventNotificationMode(jvmti, JVMTI_ENABLE, JVMTI_EVENT_NATIVE_METHOD_BIND, NULL) != JVMTI_ERROR_NONE)
    return JNI_ERR;
  return JNI_OK;
}
