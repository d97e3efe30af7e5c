#pragma once

#include "linux/jvm/vm.h"
#include "main/start_error.h"
#include "startup/startup_parameters.h"

/// Looks up the application's entry, builds its parameter object, calls its
/// `main` and checks for an exception; releases the machine in every outcome.
Result<void> run_application(const LoadedJvm& jvm, const StartupParameters& parameters);
