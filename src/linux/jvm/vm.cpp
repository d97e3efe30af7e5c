#include "linux/jvm/vm.h"

VmOptions vm_options(std::string_view) { return {}; }
Result<LoadedJvm> create_vm(const JavaRuntime&, const VmOptions&) {
  return std::unexpected(StartError::message("not built yet"));
}
void release_vm(const LoadedJvm&) {}
