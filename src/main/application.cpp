#include "application.h"

#include "config.h"
#include "startup/java_parameters.h"
#include "utils/java/native_interface.h"

namespace starter {

namespace {

constexpr const char* entry_class = STARTER_ENTRY_CLASS;
constexpr const char* entry_descriptor = STARTER_ENTRY_DESCRIPTOR;

// The machine prints the pending exception with its trace on standard error
// (the error log by now) and clears it.
StartError describe_and_fail(java::Env* env, const char* message) {
  java::exception_describe(env);
  return StartError::message(message);
}

// A function of its own in the executable, never inlined: the launch
// benchmark (bench/launch/own_work.sh) tells the application's run apart
// from the launcher's own work by its name.
[[gnu::noinline]] Result<void> call_main(java::Env* env, const StartupParameters& parameters, ReportPlace& place) {
  const java::Class entry = java::find_class(env, entry_class);
  if (!entry) return std::unexpected(describe_and_fail(env, "Invalid application package"));
  const java::MethodId main = java::get_static_method_id(env, entry, "main", entry_descriptor);
  if (!main) return std::unexpected(describe_and_fail(env, "Invalid application package"));

  const java::Object startup_parameters = new_startup_parameters_object(env, parameters);
  if (!startup_parameters) return std::unexpected(describe_and_fail(env, "Invalid application package"));

  // Blocks for as long as the application runs; an exception from here on
  // stopped it, after it had started.
  place.application_entered = true;
  java::call_static_void_method(env, entry, main, startup_parameters);
  if (java::exception_check(env)) return std::unexpected(describe_and_fail(env, "Unexpected exception"));
  return {};
}

// Once main is over, this thread ends as a Java thread, as the java
// command's main thread does before the runtime's end: a shutdown hook that
// joins the main thread (the usual way to wait for an application to stop)
// then finds it ended instead of waiting for ever. The same native thread
// comes back as a new Java thread, under the name the java command's end
// runs under, to run the end. Gives the environment the end runs on: the
// old one where the thread could not be detached, null where it could not
// come back (the process then ends as it would without a machine, as the
// java command's does when its DestroyJavaVM fails).
java::Env* hand_main_thread_over(const LoadedJvm& jvm) {
  if (java::detach_current_thread(jvm.vm) != 0) return jvm.env;
  return java::attach_current_thread(jvm.vm, "DestroyJavaVM");
}

}  // namespace

Result<void> run_application(const LoadedJvm& jvm, const StartupParameters& parameters, ProcessEnd& end,
                             ReportPlace& place) {
  Result<void> outcome = call_main(jvm.env, parameters, place);
  if (!release_vm(jvm)) end.through_machine(hand_main_thread_over(jvm));
  return outcome;
}

}  // namespace starter
