#pragma once

// The native interface's environment type, declared as jni.h declares it.
struct JNIEnv_;

namespace starter {

/// How the process ends once the launch is over: through the C library's
/// exit, or, once a machine has been left running, through that machine's
/// own shutdown sequence (java.lang.Shutdown, what Runtime.exit runs, or
/// System.exit itself where that sequence is not found), so that the
/// application's shutdown hooks run and its delete-on-exit files go, as they
/// would under the java command.
class ProcessEnd {
public:
  /// From now on the process ends through the machine behind `env`, which
  /// must belong to this thread.
  void through_machine(JNIEnv_* env) { machine_ = env; }
  bool through_machine() const { return machine_ != nullptr; }

  /// Ends the process with `status`. When the machine's exit cannot be
  /// reached, or comes back, the C library's exit ends it instead.
  [[noreturn]] void exit(int status) const;

private:
  JNIEnv_* machine_ = nullptr;
};

}  // namespace starter
