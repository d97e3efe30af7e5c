// Throughput of the output pump from a pipe into app.log, next to `cat`
// copying the same pipe into a file and to a pump that writes each line on
// its own, all in the same run, on tmpfs and on disk. Prints the ratios at
// the end.
//
//   pump_bench [--tmpfs DIR] [--disk DIR] [--megabytes N] [benchmark flags]

#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "output_pump.h"

using namespace starter;

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Main sets this before the cases run, because lines_of keeps the first text it builds for a
// length and would not follow a later change. The default is 67,108,864 bytes, about 67.1 in the
// decimal MB of the final table.
std::size_t volume_bytes = 64 * 1024 * 1024;

// Lines of `length` bytes, newline included, up to `volume_bytes`.
const std::string& lines_of(std::size_t length) {
  // Each text is built on first use and kept for the other cases of that length. References into a
  // std::map stay valid while further lengths are added, so a caller may hold on to the result.
  static std::map<std::size_t, std::string> made;
  std::string& text = made[length];
  if (text.empty()) {
    text.reserve(volume_bytes);
    // Stops before a line that would not fit, so the text holds whole lines only: by default,
    // 100-byte lines give 671,088 lines or 67,108,800 bytes.
    for (std::size_t i = 0; text.size() + length <= volume_bytes; ++i) {
      std::string line = std::to_string(i) + ' ';
      line.resize(length - 1, static_cast<char>('a' + i % 26));
      text += line;
      text += '\n';
    }
  }
  return text;
}

// The rule the pump replaced: one complete write per line, the line
// collected across 8192-byte reads, the same rotation.
void pump_one_write_per_line(const std::string& directory, UniqueFd read_end) {
  LogSink sink = open_log(directory);
  std::uint64_t count = 0;
  std::string line;
  char buffer[pump_read_bytes];
  // Used for complete lines and for an unfinished last one. The line is cleared in either case, so
  // one whose write failed is not tried again. The limit is checked after the write, so rotation
  // falls between lines and never splits one.
  const auto write_line = [&] {
    if (!sink.write(line.data(), line.size())) {
      sink = open_log(directory);
      count = 0;
    } else if ((count += line.size()) >= rotate_limit_bytes) {
      LogSink next = open_log(directory);
      sink = std::move(next);
      count = 0;
    }
    line.clear();
  };
  for (;;) {
    const auto got = read_some(read_end.get(), buffer, sizeof buffer);
    // An error ends the copy just as the end of the pipe does; what has been collected by then is
    // still written below.
    if (!got || *got == 0) break;
    const char* next = buffer;
    const char* const end = buffer + *got;
    while (next < end) {
      const char* newline = static_cast<const char*>(std::memchr(next, '\n', end - next));
      // The rest of the buffer has no newline, so it waits for the next read: "ab" now and "c\n"
      // later become a single write of "abc\n".
      if (newline == nullptr) {
        line.append(next, end);
        break;
      }
      line.append(next, newline + 1);
      write_line();
      next = newline + 1;
    }
  }
  if (!line.empty()) write_line();
}

// `cat` reading the pipe on its standard input into app.log.
void cat_into(const std::string& directory, UniqueFd read_end) {
  const std::string target = (fs::path(directory) / "app.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on standard input survives the exec, while the pipe's own descriptors are
  // close-on-exec. If cat inherited the write end, it would never see the end of its input.
  posix_spawn_file_actions_adddup2(&actions, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  char cat[] = "cat";
  char* arguments[] = {cat, nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, "cat", &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start cat");
  // Leaves cat as the only reader, so that if it ends early the producer's writes break off
  // instead of blocking forever on a full pipe.
  read_end.reset();
  int status = 0;
  ::waitpid(child, &status, 0);
}

enum class Copier { Cat, Batched, OneWritePerLine };

void copy_through_pipe(benchmark::State& state, Copier copier, std::string directory, std::size_t line_length) {
  // Fetched before the loop, so building the text is not timed.
  const std::string& input = lines_of(line_length);
  for (auto _ : state) {
    // Every pass starts with an empty directory and a new pipe, and preparing them stays outside
    // the measured time.
    state.PauseTiming();
    fs::remove_all(directory);
    fs::create_directories(directory);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    state.ResumeTiming();

    // The producer needs its own thread: a pipe holds far less than the input, so writing it all
    // before copying would block.
    std::thread producer([&] {
      // Large writes, so that the producer is never what limits the copy.
      for (std::size_t offset = 0; offset < input.size(); offset += 1 << 16)
        (void)write_all(write_end.get(), input.data() + offset, std::min<std::size_t>(1 << 16, input.size() - offset));
      // Closing the write end is what ends the copy; without it the copier would wait for more
      // input and the join below would never be reached.
      write_end.reset();
    });
    switch (copier) {
      case Copier::Cat:
        cat_into(directory, std::move(read_end));
        break;
      case Copier::Batched:
        output_pump(directory, std::move(read_end));
        break;
      case Copier::OneWritePerLine:
        pump_one_write_per_line(directory, std::move(read_end));
        break;
    }
    producer.join();
  }
  // Both rates count the input produced, not the bytes found in the log. The division below is
  // exact because the input consists of whole lines.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.counters["lines_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * (input.size() / line_length)), benchmark::Counter::kIsRate);
  fs::remove_all(directory);
}

// Prints as usual and keeps each case's bytes per second for the ratios:
// the median when the runs are repeated.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run may lack the bytes_per_second counter, and at() would throw on it.
      if (run.error_occurred) continue;
      // The function name leaves out the suffixes the library adds for iterations and real time,
      // so it equals the key that name() builds.
      const std::string& name = run.run_name.function_name;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        rates_[name] = run.counters.at("bytes_per_second");
        // Once a case has a median, single runs no longer replace it. Without repetitions the
        // latest run's rate stands.
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.contains(name)) {
        rates_[name] = run.counters.at("bytes_per_second");
      }
    }
  }

  void print_ratios(const std::vector<std::string>& places, const std::vector<std::size_t>& lengths) const {
    std::printf("\n%-6s %6s %12s %12s %12s %10s %10s %10s\n", "place", "line", "cat MB/s", "pump MB/s", "per-line MB/s",
                "pump/cat", "line/cat", "pump/line");
    for (const std::string& place : places) {
      for (const std::size_t length : lengths) {
        const auto rate = [&](const char* copier) {
          const auto found = rates_.find(name(copier, place, length));
          // A case that did not run, for example because a benchmark filter left it out, counts as
          // 0; a row with three zeros is skipped.
          return found == rates_.end() ? 0.0 : found->second / 1e6;
        };
        const double cat = rate("cat");
        const double batched = rate("pump");
        const double per_line = rate("one_write_per_line");
        if (cat == 0 && batched == 0 && per_line == 0) continue;
        std::printf("%-6s %6zu %12.0f %12.0f %12.0f %10.2f %10.3f %10.1f\n", place.c_str(), length, cat, batched,
                    per_line, batched / cat, per_line / cat, batched / per_line);
      }
    }
  }

  // Registration and the table lookup both use this, so their keys agree, as in "pump/disk/100".
  static std::string name(const char* copier, const std::string& place, std::size_t length) {
    return std::string(copier) + "/" + place + "/" + std::to_string(length);
  }

private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> places = {{"tmpfs", "/dev/shm"}, {"disk", fs::temp_directory_path().string()}};
  std::vector<char*> remaining = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // An option without a value after it falls through to the arguments handed to the benchmark
    // library.
    if ((argument == "--tmpfs" || argument == "--disk") && i + 1 < argc)
      places[argument.substr(2)] = argv[++i];
    else if (argument == "--megabytes" && i + 1 < argc)
      volume_bytes = std::stoul(argv[++i]) * 1024 * 1024;
    else
      remaining.push_back(argv[i]);
  }
  int remaining_count = static_cast<int>(remaining.size());
  benchmark::Initialize(&remaining_count, remaining.data());

  const std::vector<std::string> place_order = {"tmpfs", "disk"};
  const std::vector<std::size_t> lengths = {16, 100, 4096};
  // The three copiers of one case run next to each other, so that they see
  // the same machine.
  for (const std::string& place : place_order) {
    // The process id keeps simultaneous runs apart, which matters because each pass deletes this
    // whole directory.
    const std::string directory =
        (fs::path(places[place]) / ("starter-pump-bench-" + std::to_string(::getpid()))).string();
    for (const std::size_t length : lengths) {
      for (const auto& [copier, label] : {std::pair{Copier::Cat, "cat"}, std::pair{Copier::Batched, "pump"},
                                          std::pair{Copier::OneWritePerLine, "one_write_per_line"}}) {
        // Rates are based on real time because much of the work happens in the producer thread or
        // the cat process, which the calling thread's CPU time would miss.
        benchmark::RegisterBenchmark(RatioReporter::name(label, place, length).c_str(), copy_through_pipe, copier,
                                     directory, length)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
      }
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios(place_order, lengths);
  benchmark::Shutdown();
  return 0;
}
