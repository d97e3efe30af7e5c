#include "linux/jvm/vm.h"

#include <dlfcn.h>
#include <jni.h>
#include <optional>
#include <type_traits>

#include "config.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

using CreateJavaVmEntry = jint (*)(JavaVM**, void**, void*);
using DestroyJavaVmEntry = jint (*)(JavaVM*);

static_assert(std::is_same_v<CreateJavaVmEntry, decltype(&JNI_CreateJavaVM)>);

// The loader's text, copied before anything else can replace it. A text that
// is not UTF-8 cannot be shown as it is, so its fault is reported instead.
StartError loader_error() {
  const char* text = ::dlerror();
  const std::string_view message = text ? std::string_view(text) : std::string_view("unknown dynamic loader error");
  if (const std::optional<Utf8Fault> fault = find_utf8_fault(message))
    return StartError::invalid_utf8(fault->valid_up_to, fault->error_length);
  return StartError::message(std::string(message));
}

}  // namespace

VmOptions vm_options(std::string_view package_path) {
  return {STARTER_CLASS_PATH_OPTION + to_text_lossy(package_path), STARTER_HEAP_LIMIT_OPTION, STARTER_COLLECTOR_OPTION};
}

Result<void*> load_runtime_library(const JavaRuntime& runtime) {
  const std::string library_path = to_text_lossy(runtime.libjvm_path);
  if (const std::size_t nul = library_path.find('\0'); nul != std::string::npos)
    return std::unexpected(StartError::nul_byte(nul));

  // RTLD_NOW alone: a library whose dependencies do not resolve fails here,
  // with the loader's text, and nothing of it leaks into the global scope.
  void* library = ::dlopen(library_path.c_str(), RTLD_NOW);
  if (!library) return std::unexpected(loader_error());
  return library;
}

Result<LoadedJvm> create_vm(const JavaRuntime& runtime, const VmOptions& options) {
  LoadedJvm jvm;
  jvm.library = TRY(load_runtime_library(runtime));

  // dlerror is cleared first so that a stale text cannot pass for this one.
  (void)::dlerror();
  const auto create = library_function<CreateJavaVmEntry>(jvm.library, "JNI_CreateJavaVM");
  if (!create) return std::unexpected(loader_error());

  // The machine copies what it keeps; the strings only have to outlive the call.
  JavaVMOption option_entries[std::tuple_size_v<VmOptions>];
  for (std::size_t i = 0; i < options.size(); ++i) {
    option_entries[i].optionString = const_cast<char*>(options[i].c_str());
    option_entries[i].extraInfo = nullptr;
  }
  JavaVMInitArgs arguments;
  arguments.version = JNI_VERSION_1_8;
  arguments.nOptions = static_cast<jint>(options.size());
  arguments.options = option_entries;
  arguments.ignoreUnrecognized = JNI_FALSE;

  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  if (create(&vm, reinterpret_cast<void**>(&env), &arguments) != JNI_OK)
    return std::unexpected(StartError::message("Create jvm failed"));
  jvm.vm = vm;
  jvm.env = env;
  return jvm;
}

bool release_vm(const LoadedJvm& jvm) {
  // Looked up by name in the library, not through the machine's own
  // invocation table, whose DestroyJavaVM would wait for every non-daemon
  // thread of the application: the process ends once main has returned.
  const auto destroy = library_function<DestroyJavaVmEntry>(jvm.library, "DestroyJavaVM");
  if (!destroy) return false;
  (void)destroy(jvm.vm);
  return true;
}

}  // namespace starter
