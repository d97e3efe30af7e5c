/*
 * Times resolve_app_metadata on the 100,000-entry jar. A static JarFile writes the jar into a
 * fresh temporary directory on first use, each timed pass resolves it through the same two paths,
 * and its destructor removes both at exit.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "large_jar.h"
#include "package/app_metadata.h"

using namespace starter;

namespace {

// The jar is written once, into the page cache, so the benchmark times
// the reading, not the disk.
class JarFile {
public:
  JarFile() {
    std::string pattern = "/tmp/starter-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    directory_ = pattern;
    path_ = directory_ + "/velmora.jar";
    std::ofstream(path_, std::ios::binary) << large_jar(EditionAttribute::Present);
  }
  ~JarFile() {
    ::unlink(path_.c_str());
    ::rmdir(directory_.c_str());
  }
  const std::string& directory() const { return directory_; }
  const std::string& path() const { return path_; }

private:
  std::string directory_;
  std::string path_;
};

void resolve_app_metadata_100k_entries(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the jar is built once, before the timed loop.
  static const JarFile jar;
  for (auto _ : state) {
    Result<AppMetadata> metadata = resolve_app_metadata(jar.directory(), jar.path());
    if (!metadata || !metadata->premium) {
      state.SkipWithError("the manifest was not read");
      break;
    }
    benchmark::DoNotOptimize(metadata);
  }
}
BENCHMARK(resolve_app_metadata_100k_entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
