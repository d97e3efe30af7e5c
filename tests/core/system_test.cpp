#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "utils/system.h"

using namespace starter;

namespace {

bool is_nonblocking(int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Each step turns the pipe's read end to a mode, or leaves it in it; the
// read after it shows the mode in effect, not just the flag.
TEST(SetBlockingTest, TurnsReadsOfAnEmptyPipeBetweenWaitingAndFailing) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const UniqueFd read_end(ends[0]);
  const UniqueFd write_end(ends[1]);
  const bool steps[] = {false, false, true, true, false};
  for (const bool blocking : steps) {
    SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
    ASSERT_TRUE(set_blocking(read_end.get(), blocking).has_value());
    EXPECT_EQ(is_nonblocking(read_end.get()), !blocking);
    if (!blocking) {
      char byte;
      EXPECT_EQ(::read(read_end.get(), &byte, 1), -1);
      EXPECT_EQ(errno, EAGAIN);
    }
  }
  // The other flags stay as they were.
  EXPECT_EQ(::fcntl(write_end.get(), F_GETFL) & O_ACCMODE, O_WRONLY);
  ASSERT_TRUE(set_blocking(write_end.get(), false).has_value());
  EXPECT_EQ(::fcntl(write_end.get(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST(SetBlockingTest, GivesTheErrorNumberOfABadDescriptor) {
  for (const bool blocking : {true, false}) {
    const auto result = set_blocking(-1, blocking);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), EBADF);
  }
}

}  // namespace
