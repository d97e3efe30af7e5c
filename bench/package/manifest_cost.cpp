// One package step over the jar named on the command line, in a process of
// its own: prints the step's wall time in milliseconds and the process's
// peak resident memory in KiB. manifest_cost.sh builds it twice, against
// two versions of the package reader.
#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

#include "package/app_metadata.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: manifest_cost JAR\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const auto metadata = starter::resolve_app_metadata("/", argv[1]);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.1f %ld %s\n", std::chrono::duration<double, std::milli>(elapsed).count(), usage.ru_maxrss,
              metadata ? (metadata->premium ? "premium" : "foss") : metadata.error().render().c_str());
  return 0;
}
