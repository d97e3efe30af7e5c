#pragma once

#include "startup/startup_parameters.h"
#include "utils/java/native_interface.h"

namespace starter {

/// The application's StartupParameters object, built from the record in the
/// constructor's order. Null, with the machine's exception left pending, as
/// soon as a step yields null: no further call is made with it pending.
java::Object new_startup_parameters_object(java::Env* env, const StartupParameters& parameters);

}  // namespace starter
