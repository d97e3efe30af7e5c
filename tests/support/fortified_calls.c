/* Makes the calls that _FORTIFY_SOURCE turns into its checking entry points
 * (__open_2, __openat_2, __read_chk, __pread_chk, __readlink_chk), with
 * flags and sizes the compiler cannot see:
 *
 *   fortified_calls BLOCKED DATA LINK
 *
 * Run under the fault-injection library with rules that make opening
 * BLOCKED fail with EACCES, reading DATA fail with EIO and reading the link
 * LINK fail with EIO: every call must fail so. Prints each call's outcome
 * and exits 0 only when all of them failed as injected. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int failures;

static void expect(const char* call, long result, int expected_error) {
  if (result == -1 && errno == expected_error) {
    printf("%s: failed as injected\n", call);
  } else {
    printf("%s: %ld (%s), not the injected failure\n", call, result, result == -1 ? strerror(errno) : "no error");
    ++failures;
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: fortified_calls BLOCKED DATA LINK\n");
    return 2;
  }
  /* Read from the arguments: not constants, as far as the compiler knows. */
  const int flags = argv[1][0] == '/' ? O_RDONLY | O_CLOEXEC : O_RDONLY;
  const size_t size = strlen(argv[1]) + 1;
  char buffer[4096];

  expect("open", open(argv[1], flags), EACCES);
  expect("openat", openat(AT_FDCWD, argv[1], flags), EACCES);
  const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    perror(argv[2]);
    return 2;
  }
  expect("read", read(fd, buffer, size), EIO);
  expect("pread", pread(fd, buffer, size, 0), EIO);
  expect("readlink", readlink(argv[3], buffer, size), EIO);
  close(fd);
  return failures ? 1 : 0;
}
