// A library that loads but is no runtime: it does not export JNI_CreateJavaVM.
extern "C" int starter_not_a_runtime() { return 0; }
