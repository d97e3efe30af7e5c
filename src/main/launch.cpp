#include "main/launch.h"

#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

#include "linux/jvm/java_runtime.h"
#include "linux/jvm/vm.h"
#include "logs/redirect.h"
#include "application.h"
#include "package/app_metadata.h"
#include "splash/splash.h"
#include "startup/startup_parameters.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {

namespace {

// Unwraps a step's result, or returns its error wrapped in the step's
// context. This is the only place where a context is added.
#define TRY_STEP(expression, context)                                                                  \
  ({                                                                                                   \
    auto step_result_ = (expression);                                                                  \
    if (!step_result_) return std::unexpected(with_context(std::move(step_result_).error(), context)); \
    std::move(step_result_).value();                                                                   \
  })

void write_error(const std::string& line) {
  if (!line.empty()) (void)write_all(STDERR_FILENO, line.data(), line.size());
}

// The runtime library and the splash, in the least time before the first
// pixel. A splash library that stands alone loads first; the runtime
// library then loads on a thread of its own while this one decodes the
// image and the splash's thread opens its window. One that links to the
// runtime library loads after it. The splash is given its names only once
// no other thread of the launcher loads a library: the splash library sets
// the process's locale to read them.
Result<void> load_runtime_library_with(PendingSplash& splash, const JavaRuntime& runtime) {
  if (splash.load_library_first()) {
    Result<void*> loaded = nullptr;
    std::string not_shown;
    {
      // Joined on every way out of this block, an exception's included.
      std::jthread loader;
      try {
        loader = std::jthread([&] { loaded = load_runtime_library(runtime); });
      } catch (const std::system_error&) {
        loaded = load_runtime_library(runtime);
      }
      not_shown = splash.show();
    }
    splash.name_image();
    // A launch that fails here says so in its one report line alone.
    (void)TRY(std::move(loaded));
    write_error(not_shown);
    return {};
  }
  (void)TRY(load_runtime_library(runtime));
  write_error(splash.show());
  splash.name_image();
  return {};
}

// Steps 7 to 9 share one context, so they run as one unit. The jar's
// splash, if it names one, goes up before the machine is created, which
// takes the longest: its image is read before the runtime library loads,
// and the display is asked meanwhile (while the runtime library loads, or
// before the splash library loads ahead of it). It never fails the launch.
Result<LoadedJvm> load_java_runtime(const AppMetadata& metadata, const VmOptions& options, bool hide_window) {
  const JavaRuntime runtime = TRY(find_java_runtime(metadata.app_directory));
  prepend_library_path(runtime);
  if (!metadata.splash_image.empty()) {
    PendingSplash splash = PendingSplash::prepare({.package_path = metadata.package_path,
                                                   .image_name = metadata.splash_image,
                                                   .libjvm_path = runtime.libjvm_path,
                                                   .hide_window = hide_window});
    TRY(load_runtime_library_with(splash, runtime));
  }
  return create_vm(runtime, options);
}

}  // namespace

Result<void> launch(const Options& options, std::vector<std::string> arguments, ProcessEnd& end, ReportPlace& place) {
  std::string app_directory = TRY_STEP(find_app_directory(), "App dir not found");
  std::string package_path = join_path(app_directory, package_file_name);
  const AppMetadata metadata =
      TRY_STEP(resolve_app_metadata(std::move(app_directory), std::move(package_path)), "Resolve app metadata");
  const StartupParameters parameters =
      TRY_STEP(resolve_startup_parameters(options, metadata, std::move(arguments)), "Resolve startup parameters");

  if (redirect_output(parameters.base_directory) == ErrorStream::InLog)
    place.error_log = error_log_path(parameters.base_directory);

  const VmOptions vm = vm_options(metadata.package_path);
  const LoadedJvm jvm = TRY_STEP(load_java_runtime(metadata, vm, parameters.hide_window), "Load JavaRuntime");
  return run_application(jvm, parameters, end, place);
}

}  // namespace starter
