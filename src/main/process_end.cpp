#include "main/process_end.h"

#include <cstdlib>

#include "utils/java/native_interface.h"

namespace starter {

void ProcessEnd::exit(int status) const {
  if (machine_) {
    // Runtime.exit runs the shutdown hooks and the delete-on-exit list, then
    // ends the process through the C library's exit, so the exit handlers
    // of this process (the log pump's drain among them) still run. It does
    // not wait for the application's other threads. Its lookups only fail
    // on a broken runtime; then the process ends as it would without one.
    const java::Class system = java::find_class(machine_, "java/lang/System");
    const java::MethodId exit_method = system ? java::get_static_method_id(machine_, system, "exit", "(I)V") : nullptr;
    if (exit_method) java::call_static_void_method(machine_, system, exit_method, status);
  }
  std::exit(status);
}

}  // namespace starter
