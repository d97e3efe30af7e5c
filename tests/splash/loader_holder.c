// A library whose constructor runs the test's `while_loader_is_held`: a
// constructor runs inside dlopen, with the loader's lock held, as it is held
// for the whole load of the runtime library while the launch asks the
// display. The function comes from the test's executable.
extern void while_loader_is_held(void);

__attribute__((constructor)) static void run_while_loading(void) { while_loader_is_held(); }
