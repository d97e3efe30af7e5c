#pragma once

#include <array>
#include <string>
#include <string_view>

#include "linux/jvm/java_runtime.h"
#include "utils/error.h"

// The runtime's types stay opaque here; jni.h is included only where used.
struct JavaVM_;
struct JNIEnv_;

namespace starter {

using VmOptions = std::array<std::string, 3>;

/// The class path, the heap limit and the collector, in that order.
VmOptions vm_options(std::string_view package_path);

/// A created machine. The library handle is never closed.
struct LoadedJvm {
  void* library = nullptr;
  JavaVM_* vm = nullptr;
  JNIEnv_* env = nullptr;
};

/// Loads the runtime library, as create_vm does; loading it again there
/// finds it loaded. The handle is never closed.
Result<void*> load_runtime_library(const JavaRuntime& runtime);

/// Loads the runtime library and creates the machine on this thread.
Result<LoadedJvm> create_vm(const JavaRuntime& runtime, const VmOptions& options);

/// Calls the library's DestroyJavaVM when it exports one, and says whether
/// it did. Otherwise the machine is still running when this returns.
[[nodiscard]] bool release_vm(const LoadedJvm& jvm);

}  // namespace starter
