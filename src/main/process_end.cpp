#include "main/process_end.h"

#include <cstdlib>

#include "utils/java/native_interface.h"

namespace starter {

namespace {

// The runtime's own shutdown sequence, as Runtime.exit runs it, but without
// the front that Runtime.exit puts before it from JDK 21 on: a lookup of the
// System.Logger "java.lang.Runtime", which starts the logging framework
// only to find that nothing is logged (bench/results-2026-12.md has what
// that costs). java.lang.Shutdown is not public; the native interface
// calls it without an access check.
//   beforeHalt  the flight recorder's Shutdown event, and the linking of the
//               loaded classes when a dynamic CDS archive is dumped at exit
//   shutdown    what DestroyJavaVM runs once main is over: the console's
//               hook, the application's hooks (each in a thread of its own,
//               all waited for) and the delete-on-exit list
//   halt0       the machine's exit (JVM_Halt): the end of the flight
//               recorder, JVMTI and the unified log, the removal of the
//               performance data file, then the C library's exit with
//               `status` from the machine's own thread
// halt0 is what Shutdown.halt calls under a lock that only orders concurrent
// halts in Java; JVM_Halt orders them itself (before_exit runs once, the
// others wait for it). All three are looked up before any of them runs: on a
// runtime that lacks one, nothing has run and the caller takes another way.
bool end_through_shutdown_sequence(java::Env* env, int status) {
  const java::Class shutdown = java::find_class(env, "java/lang/Shutdown");
  if (!shutdown) return false;
  const java::MethodId before_halt = java::get_static_method_id(env, shutdown, "beforeHalt", "()V");
  if (!before_halt) return false;
  const java::MethodId run_hooks = java::get_static_method_id(env, shutdown, "shutdown", "()V");
  if (!run_hooks) return false;
  const java::MethodId halt = java::get_static_method_id(env, shutdown, "halt0", "(I)V");
  if (!halt) return false;

  java::call_static_void_method(env, shutdown, before_halt);
  // Neither lets an exception out but for a failure of the machine itself;
  // one left pending must not stop the next call.
  java::exception_clear(env);
  java::call_static_void_method(env, shutdown, run_hooks);
  java::exception_clear(env);
  java::call_static_void_method(env, shutdown, halt, status);
  return true;
}

// Runtime.exit through its public door, on a runtime whose Shutdown class is
// not laid out as above.
void end_through_system_exit(java::Env* env, int status) {
  const java::Class system = java::find_class(env, "java/lang/System");
  const java::MethodId exit_method = system ? java::get_static_method_id(env, system, "exit", "(I)V") : nullptr;
  if (exit_method) java::call_static_void_method(env, system, exit_method, status);
}

}  // namespace

void ProcessEnd::exit(int status) const {
  if (machine_) {
    // Either way ends the process through the C library's exit, so the exit
    // handlers of this process (the log pump's drain among them) still
    // run, and neither waits for the application's other threads. A failed
    // lookup leaves its exception pending, which no further call may meet.
    // When neither way can be reached, or one comes back, the process ends
    // as it would without a machine.
    if (!end_through_shutdown_sequence(machine_, status)) {
      java::exception_clear(machine_);
      end_through_system_exit(machine_, status);
    }
  }
  std::exit(status);
}

}  // namespace starter
