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

}  // namespace

Result<void> run_application(const LoadedJvm& jvm, const StartupParameters& parameters, ProcessEnd& end,
                             ReportPlace& place) {
  Result<void> outcome = call_main(jvm.env, parameters, place);
  if (!release_vm(jvm)) end.through_machine(jvm.env);
  return outcome;
}

}  // namespace starter
