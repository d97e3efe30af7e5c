#include "main/process_end.h"

#include <cstdlib>

#include "utils/java/native_interface.h"

namespace starter {

namespace {

// The end of Runtime.exit, which the application's own System.exit runs
// too, under the same locks, so that whichever thread comes second waits
// for the first: the hooks and beforeHalt run once, and the process ends
// with the status of the thread that took java.lang.Shutdown's class lock
// first. Of java.lang.Shutdown (not public; the native interface calls it
// without an access check):
//   exit        Runtime.exit's end: under the class lock, beforeHalt,
//               runHooks and halt; on JDK 17, before that, a nonzero
//               status halts at once once another exit has run the hooks
//   beforeHalt  the flight recorder's Shutdown event, and the linking of the
//               loaded classes when a dynamic CDS archive is dumped at exit
//   runHooks    the console's hook, the application's hooks (each in a
//               thread of its own, all waited for) and the delete-on-exit
//               list, once: a second call returns at once
//   halt        the machine's exit under the halt lock (JVM_Halt): the end
//               of the flight recorder, JVMTI and the unified log, the
//               removal of the performance data file, then the C library's
//               exit with `status`
// From JDK 21 on, exit first looks up the System.Logger "java.lang.Runtime"
// (logRuntimeExit), which starts the logging framework only to find that
// nothing is logged (bench/results-2026-12.md has what that costs); there
// the launcher runs the rest of exit itself, in exit's order and under its
// class lock. Everything is looked up before anything runs: on a runtime
// that lacks a piece, nothing has run and the caller takes another way.
bool end_through_shutdown_sequence(java::Env* env, int status) {
  const java::Class shutdown = java::find_class(env, "java/lang/Shutdown");
  if (!shutdown) return false;
  if (!java::get_static_method_id(env, shutdown, "logRuntimeExit", "(I)V")) {
    // No logger in front: exit is Runtime.exit's end as it stands.
    java::exception_clear(env);
    const java::MethodId exit_method = java::get_static_method_id(env, shutdown, "exit", "(I)V");
    if (!exit_method) return false;
    java::call_static_void_method(env, shutdown, exit_method, status);
    return true;
  }
  const java::MethodId before_halt = java::get_static_method_id(env, shutdown, "beforeHalt", "()V");
  if (!before_halt) return false;
  const java::MethodId run_hooks = java::get_static_method_id(env, shutdown, "runHooks", "()V");
  if (!run_hooks) return false;
  const java::MethodId halt = java::get_static_method_id(env, shutdown, "halt", "(I)V");
  if (!halt) return false;

  // synchronized (Shutdown.class), held until the machine ends the process.
  if (java::monitor_enter(env, shutdown) != 0) return false;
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
