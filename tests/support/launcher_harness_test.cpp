// The harness itself: the ways a child can end that must not take the test
// process down with it or keep it waiting.
#include <gtest/gtest.h>

#include <csignal>

#include "launcher_harness.h"

namespace {

// A child that ends without reading its input: the rest of the input is
// dropped, and the test process lives on to report the status.
TEST(RunProcessTest, ChildThatIgnoresItsInput) {
  RunOptions options;
  options.standard_input = std::string(4 << 20, 'x');  // far more than a pipe holds
  options.timeout = std::chrono::seconds(30);
  const RunResult result = run_process("/bin/true", options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
}

// With SIGCHLD ignored the kernel reaps the child itself and waitpid fails:
// there is no status, and nothing to wait for until the timeout.
TEST(RunProcessTest, ChildReapedByTheKernel) {
  const auto previous = std::signal(SIGCHLD, SIG_IGN);
  RunOptions options;
  options.timeout = std::chrono::seconds(30);
  const RunResult result = run_process("/bin/true", options);
  std::signal(SIGCHLD, previous);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, std::nullopt);
}

}  // namespace
