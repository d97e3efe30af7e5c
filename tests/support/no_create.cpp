#include <unistd.h>

// A library that loads but is no runtime: it does not export JNI_CreateJavaVM.
// It calls into the C library so that it always names libc.so.6 as a
// dependency, which the loader-text test renames: with --as-needed, which
// some toolchains pass by default, a library using nothing from libc would
// not name it at all.
extern "C" int starter_not_a_runtime() { return static_cast<int>(::getpid()); }
