// Built into the launcher only in sanitizer builds. A sanitizer report must
// never look like one of the launcher's own outcomes: by default it exits
// with status 1, the status of an ordinary launch failure, so a report in a
// launch that is meant to fail would pass unseen. Options given in the
// environment still override these.
#include "main/exit_status.h"

static_assert(starter::exit_sanitizer_report == 86, "the options below spell the status out");

extern "C" const char* __asan_default_options() { return "exitcode=86"; }
extern "C" const char* __ubsan_default_options() { return "exitcode=86:print_stacktrace=1"; }
