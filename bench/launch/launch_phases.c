// Splits whole launches on the timing runtime double (timing_jvm.c) into
// three phases by the clock: from spawning the process to the end of its
// dlopen of the runtime ("before"), from there to the application's main
// returning ("runtime"), and from there to the process being reaped
// ("after"). The commands take turns, run after run, so that all of them see
// the same state of the machine; the first one is the reference, and each
// other one's phases are also given as the difference to it within the same
// turn (the median of those differences, with their middle half).
//
//   launch_phases RUNS STAMPS_FILE NAME=COMMAND...
//
// A COMMAND is split at spaces. The children find STAMPS_FILE in
// TIMING_JVM_STAMPS; it is emptied before every run.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { before, runtime, after, total, phase_count };
static const char* const phase_names[phase_count] = {"before dlopen", "runtime", "after main", "total"};

struct Command {
  const char* name;
  char* arguments[64];
  double* phases[phase_count];  // milliseconds, one per run
};

static long long now(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (long long)time.tv_sec * 1000000000 + time.tv_nsec;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

// The value at `fraction` of the way through the sorted copy of `values`.
static double quantile(const double* values, int count, double fraction) {
  double* sorted = malloc(sizeof *sorted * (size_t)count);
  if (!sorted) abort();
  memcpy(sorted, values, sizeof *sorted * (size_t)count);
  qsort(sorted, (size_t)count, sizeof *sorted, compare);
  const double position = fraction * (count - 1);
  const int low = (int)position;
  const double value = low + 1 < count ? sorted[low] + (position - low) * (sorted[low + 1] - sorted[low]) : sorted[low];
  free(sorted);
  return value;
}

static void run(struct Command* command, const char* stamps, int index) {
  FILE* reset = fopen(stamps, "w");
  if (!reset) {
    perror(stamps);
    exit(1);
  }
  fclose(reset);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const long long spawned = now();
  pid_t child;
  if (posix_spawn(&child, command->arguments[0], &actions, NULL, command->arguments, environ) != 0) {
    perror(command->arguments[0]);
    exit(1);
  }
  int status;
  if (waitpid(child, &status, 0) != child) abort();
  const long long reaped = now();
  posix_spawn_file_actions_destroy(&actions);
  long long loaded = 0, returned = 0;
  FILE* file = fopen(stamps, "r");
  if (!file || fscanf(file, "%lld %lld", &loaded, &returned) != 2 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s did not launch cleanly on the timing double\n", command->name);
    exit(1);
  }
  fclose(file);
  command->phases[before][index] = (double)(loaded - spawned) / 1e6;
  command->phases[runtime][index] = (double)(returned - loaded) / 1e6;
  command->phases[after][index] = (double)(reaped - returned) / 1e6;
  command->phases[total][index] = (double)(reaped - spawned) / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: launch_phases RUNS STAMPS_FILE NAME=COMMAND NAME=COMMAND...\n");
    return 2;
  }
  const int runs = atoi(argv[1]);
  const char* stamps = argv[2];
  if (runs < 1 || setenv("TIMING_JVM_STAMPS", stamps, 1) != 0) return 2;
  const int command_count = argc - 3;
  struct Command* commands = calloc((size_t)command_count, sizeof *commands);
  if (!commands) abort();
  for (int c = 0; c < command_count; ++c) {
    char* text = argv[c + 3];
    char* equals = strchr(text, '=');
    if (!equals) return 2;
    *equals = '\0';
    commands[c].name = text;
    int count = 0;
    for (char* word = strtok(equals + 1, " "); word && count < 63; word = strtok(NULL, " "))
      commands[c].arguments[count++] = word;
    for (int p = 0; p < phase_count; ++p) {
      commands[c].phases[p] = calloc((size_t)runs, sizeof(double));
      if (!commands[c].phases[p]) abort();
    }
  }

  // Warm-up: the files into the page cache, the machine into its stride.
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < command_count; ++c) run(&commands[c], stamps, 0);
  for (int i = 0; i < runs; ++i)
    for (int c = 0; c < command_count; ++c) run(&commands[(c + i) % command_count], stamps, i);

  printf("  %-26s %-14s %10s %21s\n", "command", "phase", "median", "middle half");
  for (int c = 0; c < command_count; ++c)
    for (int p = 0; p < phase_count; ++p)
      printf("  %-26s %-14s %7.3f ms %8.3f … %7.3f ms\n", commands[c].name, phase_names[p],
             quantile(commands[c].phases[p], runs, 0.5), quantile(commands[c].phases[p], runs, 0.25),
             quantile(commands[c].phases[p], runs, 0.75));
  double* difference = malloc(sizeof *difference * (size_t)runs);
  if (!difference) abort();
  printf("  %-40s %-14s %10s %21s\n", "difference, same turn", "phase", "median", "middle half");
  for (int c = 1; c < command_count; ++c)
    for (int p = 0; p < phase_count; ++p) {
      for (int i = 0; i < runs; ++i) difference[i] = commands[c].phases[p][i] - commands[0].phases[p][i];
      char label[128];
      snprintf(label, sizeof label, "%s - %s", commands[c].name, commands[0].name);
      printf("  %-40s %-14s %7.3f ms %8.3f … %7.3f ms\n", label, phase_names[p], quantile(difference, runs, 0.5),
             quantile(difference, runs, 0.25), quantile(difference, runs, 0.75));
    }
  return 0;
}
