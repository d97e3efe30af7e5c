#include "startup/java_parameters.h"

#include "config.h"

namespace starter {

namespace {

constexpr const char* parameters_class = STARTER_PARAMETERS_CLASS;
constexpr const char* constructor_descriptor = STARTER_PARAMETERS_CONSTRUCTOR;

java::Boolean to_java(bool flag) { return flag ? java::java_true : java::java_false; }

}  // namespace

java::Object new_startup_parameters_object(java::Env* env, const StartupParameters& parameters) {
  // A null from any of these steps comes with a pending exception; going on
  // would hand the machine a null class or method, which it does not survive.
  const java::String base_directory = java::new_java_string(env, parameters.base_directory);
  if (!base_directory) return nullptr;
  const java::String executable_path = java::new_java_string(env, parameters.executable_path);
  if (!executable_path) return nullptr;
  const java::ObjectArray arguments = java::new_java_string_array(env, parameters.arguments);
  if (!arguments) return nullptr;
  const java::Class type = java::find_class(env, parameters_class);
  if (!type) return nullptr;
  const java::MethodId constructor = java::get_method_id(env, type, "<init>", constructor_descriptor);
  if (!constructor) return nullptr;
  return java::new_object(env, type, constructor, base_directory, to_java(parameters.no_shortcut),
                          to_java(parameters.hide_window), executable_path, arguments);
}

}  // namespace starter
