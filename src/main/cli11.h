#pragma once

// CLI11 without the start-up cost of <iostream>.
//
// With libstdc++ 12, every translation unit that includes <iostream> holds a
// static std::ios_base::Init, which builds the locale and the eight standard
// stream objects before main: about 50,000 instructions and a good part of a
// millisecond of page faults on every launch. CLI11 includes <iostream> only
// for helpers this launcher never calls (App::exit's default streams, the
// deprecated and retired option warnings, AutoTimer). So the header is kept
// out and the four narrow streams are declared as <iostream> declares them;
// the launcher writes its help and errors to descriptors itself. Nothing
// here constructs the streams: code that used them would find them unbuilt,
// which is why the tests check that the launcher's executable refers to none
// of them. With another standard library the guard does not match and
// <iostream> comes in as usual, which only costs time.
#include <istream>
#include <ostream>

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM)
#define _GLIBCXX_IOSTREAM 1
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
}  // namespace std
#endif

#include <CLI/CLI.hpp>
