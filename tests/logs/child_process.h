#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

/// How a forked child ended.
struct ChildEnd {
  std::optional<int> exit_status;
  std::optional<int> signal;
  bool timed_out = false;
  std::chrono::steady_clock::duration elapsed{};
};

/// Runs `body` in a forked child, which ends with status 0 when `body`
/// returns, and waits for it at most `limit` (then kills it). The steps that
/// change the process's descriptors or end it run there, so the test
/// process keeps its own.
inline ChildEnd run_in_child(const std::function<void()>& body,
                             std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  // Output still buffered in this process would otherwise be written again
  // by the child.
  std::fflush(nullptr);
  const auto started = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  ChildEnd end;
  if (child < 0) return end;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    if (std::chrono::steady_clock::now() - started > limit) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      end.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  end.elapsed = std::chrono::steady_clock::now() - started;
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}
