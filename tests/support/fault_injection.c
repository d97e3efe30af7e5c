/* A preload library for the tests: makes chosen C library calls fail or get
 * interrupted, as chosen through the environment variable STARTER_FAULTS.
 *
 *   STARTER_FAULTS="rule;rule;..."
 *   rule = call ":" ERRNO [":" option ("," option)*]
 *
 * call:    open pipe2 dup2 dup3 pthread_create write read pread readlink
 *          rename unlink dlopen
 *          ("open" covers open, open64 and openat; "rename" rename and
 *          renameat; "unlink" unlink and unlinkat. Each also covers the
 *          entry points that _FORTIFY_SOURCE makes of its calls: __open_2,
 *          __openat_2 and their 64 forms, __read_chk, __pread_chk,
 *          __pread64_chk and __readlink_chk. A path relative to a
 *          directory descriptor is matched as that directory's path, "/"
 *          and the name, so that path=DIR/ strikes the calls in DIR.)
 * ERRNO:   a name such as EINTR, ENOSPC, EIO, EACCES, EAGAIN, EMFILE, or
 *          "short" (write, read and pread only: move at most one byte, no
 *          error)
 * options: fd=N        only calls on descriptor N (read, pread, write,
 *                      dup2/dup3 target)
 *          path=TEXT   only calls whose path contains TEXT (for write, read
 *                      and pread: whose descriptor's target contains TEXT)
 *          after=N     let the first N matching calls through
 *          every=N     then fail every Nth matching call (default: every one)
 *          count=N     fail at most N times in all
 *
 * A failing dlopen loads a path that does not exist, so that dlerror has a
 * real loader text. Nothing here is sanitized or instrumented.
 *
 * When STARTER_FAULTS_LOG names a file, the process writes there at its
 * exit how often each rule struck, one "call count" line per rule in the
 * order given, so that a test can tell a fault that never happened from
 * one that was handled. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

#define MAX_RULES 16

struct rule {
  char call[32];
  int error; /* 0 with is_short */
  int is_short;
  int fd; /* -1: any */
  char path[256];
  long after;
  long every;
  long count; /* -1: unlimited */
  atomic_long seen;
  atomic_long failed;
  atomic_long struck;
};

static struct rule rules[MAX_RULES];
static int rule_count;
static pthread_once_t parsed = PTHREAD_ONCE_INIT;

static ssize_t (*real_write)(int, const void*, size_t);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_readlink)(const char*, char*, size_t);
static ssize_t (*real_pread)(int, void*, size_t, off_t);

static const struct {
  const char* name;
  int value;
} error_names[] = {
    {"EINTR", EINTR},   {"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EACCES", EACCES}, {"EAGAIN", EAGAIN},
    {"EMFILE", EMFILE}, {"ENOENT", ENOENT}, {"EPERM", EPERM}, {"EBADF", EBADF},   {"EPIPE", EPIPE},
    {"ENOMEM", ENOMEM}, {"EROFS", EROFS},   {"EXDEV", EXDEV}, {"EBUSY", EBUSY},
};

static void parse_rules(void) {
  real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
  real_readlink = (ssize_t(*)(const char*, char*, size_t))dlsym(RTLD_NEXT, "readlink");
  real_pread = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
  const char* text = getenv("STARTER_FAULTS");
  if (!text) return;
  char buffer[4096];
  snprintf(buffer, sizeof buffer, "%s", text);
  char* rule_save = NULL;
  for (char* rule_text = strtok_r(buffer, ";", &rule_save); rule_text && rule_count < MAX_RULES;
       rule_text = strtok_r(NULL, ";", &rule_save)) {
    struct rule* rule = &rules[rule_count];
    memset(rule, 0, sizeof *rule);
    rule->fd = -1;
    rule->every = 1;
    rule->count = -1;
    char* part_save = NULL;
    const char* call = strtok_r(rule_text, ":", &part_save);
    const char* error = strtok_r(NULL, ":", &part_save);
    const char* options = strtok_r(NULL, "", &part_save);
    if (!call || !error) continue;
    snprintf(rule->call, sizeof rule->call, "%s", call);
    if (strcmp(error, "short") == 0) {
      rule->is_short = 1;
    } else {
      for (size_t i = 0; i < sizeof error_names / sizeof error_names[0]; ++i)
        if (strcmp(error, error_names[i].name) == 0) rule->error = error_names[i].value;
      if (!rule->error) rule->error = atoi(error);
    }
    if (options) {
      char option_buffer[512];
      snprintf(option_buffer, sizeof option_buffer, "%s", options);
      char* option_save = NULL;
      for (char* option = strtok_r(option_buffer, ",", &option_save); option;
           option = strtok_r(NULL, ",", &option_save)) {
        if (strncmp(option, "fd=", 3) == 0)
          rule->fd = atoi(option + 3);
        else if (strncmp(option, "path=", 5) == 0)
          snprintf(rule->path, sizeof rule->path, "%s", option + 5);
        else if (strncmp(option, "after=", 6) == 0)
          rule->after = atol(option + 6);
        else if (strncmp(option, "every=", 6) == 0)
          rule->every = atol(option + 6) > 0 ? atol(option + 6) : 1;
        else if (strncmp(option, "count=", 6) == 0)
          rule->count = atol(option + 6);
      }
    }
    ++rule_count;
  }
}

static int descriptor_matches(const struct rule* rule, int fd) {
  if (rule->fd >= 0 && rule->fd != fd) return 0;
  if (!rule->path[0]) return 1;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = real_readlink(link, target, sizeof target - 1);
  if (length < 0) return 0;
  target[length] = '\0';
  return strstr(target, rule->path) != NULL;
}

/* The rule that makes this call fail, if any; counts the call. */
static struct rule* should_fail(const char* call, int fd, const char* path) {
  pthread_once(&parsed, parse_rules);
  for (int i = 0; i < rule_count; ++i) {
    struct rule* rule = &rules[i];
    if (strcmp(rule->call, call) != 0) continue;
    if (path) {
      if (rule->path[0] && !strstr(path, rule->path)) continue;
      if (rule->fd >= 0 && rule->fd != fd) continue;
    } else if (!descriptor_matches(rule, fd)) {
      continue;
    }
    const long seen = atomic_fetch_add(&rule->seen, 1);
    if (seen < rule->after) continue;
    if ((seen - rule->after) % rule->every != 0) continue;
    if (rule->count >= 0 && atomic_fetch_add(&rule->failed, 1) >= rule->count) continue;
    atomic_fetch_add(&rule->struck, 1);
    return rule;
  }
  return NULL;
}

#define REAL(name, type) ((type)dlsym(RTLD_NEXT, name))

__attribute__((destructor)) static void write_fault_log(void) {
  const char* path = getenv("STARTER_FAULTS_LOG");
  if (!path) return;
  pthread_once(&parsed, parse_rules);
  const int fd = REAL("open", int (*)(const char*, int, ...))(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  for (int i = 0; i < rule_count; ++i) {
    char line[64];
    const int size = snprintf(line, sizeof line, "%s %ld\n", rules[i].call, atomic_load(&rules[i].struck));
    if (size > 0) real_write(fd, line, (size_t)size);
  }
  close(fd);
}

ssize_t write(int fd, const void* buffer, size_t size) {
  pthread_once(&parsed, parse_rules);
  struct rule* rule = should_fail("write", fd, NULL);
  if (rule && rule->is_short && size > 1) return real_write(fd, buffer, 1);
  if (rule && !rule->is_short) {
    errno = rule->error;
    return -1;
  }
  return real_write(fd, buffer, size);
}

ssize_t read(int fd, void* buffer, size_t size) {
  pthread_once(&parsed, parse_rules);
  struct rule* rule = should_fail("read", fd, NULL);
  if (rule && rule->is_short && size > 1) return real_read(fd, buffer, 1);
  if (rule && !rule->is_short) {
    errno = rule->error;
    return -1;
  }
  return real_read(fd, buffer, size);
}

/* A fortified build calls the checking entry point where it knows the
 * buffer's size; the real one still does the check. */
ssize_t __read_chk(int fd, void* buffer, size_t size, size_t buffer_size) {
  ssize_t (*real)(int, void*, size_t, size_t) = REAL("__read_chk", ssize_t(*)(int, void*, size_t, size_t));
  struct rule* rule = should_fail("read", fd, NULL);
  if (rule && rule->is_short && size > 1) return real(fd, buffer, 1, buffer_size);
  if (rule && !rule->is_short) {
    errno = rule->error;
    return -1;
  }
  return real(fd, buffer, size, buffer_size);
}

/* pread and pread64 are one function on 64-bit systems; either name may be
 * the one a caller links against. */
static ssize_t pread_common(int fd, void* buffer, size_t size, off_t offset) {
  pthread_once(&parsed, parse_rules);
  struct rule* rule = should_fail("pread", fd, NULL);
  if (rule && rule->is_short && size > 1) return real_pread(fd, buffer, 1, offset);
  if (rule && !rule->is_short) {
    errno = rule->error;
    return -1;
  }
  return real_pread(fd, buffer, size, offset);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) { return pread_common(fd, buffer, size, offset); }
ssize_t pread64(int fd, void* buffer, size_t size, off_t offset) { return pread_common(fd, buffer, size, offset); }

static ssize_t pread_chk_common(const char* name, int fd, void* buffer, size_t size, off_t offset, size_t buffer_size) {
  ssize_t (*real)(int, void*, size_t, off_t, size_t) = REAL(name, ssize_t(*)(int, void*, size_t, off_t, size_t));
  struct rule* rule = should_fail("pread", fd, NULL);
  if (rule && rule->is_short && size > 1) return real(fd, buffer, 1, offset, buffer_size);
  if (rule && !rule->is_short) {
    errno = rule->error;
    return -1;
  }
  return real(fd, buffer, size, offset, buffer_size);
}

ssize_t __pread_chk(int fd, void* buffer, size_t size, off_t offset, size_t buffer_size) {
  return pread_chk_common("__pread_chk", fd, buffer, size, offset, buffer_size);
}
ssize_t __pread64_chk(int fd, void* buffer, size_t size, off_t offset, size_t buffer_size) {
  return pread_chk_common("__pread64_chk", fd, buffer, size, offset, buffer_size);
}

/* The path a call at `dirfd` names: `path` itself when it is absolute or
 * relative to the working directory, otherwise the directory's path, "/"
 * and `path`. */
static const char* full_path(int dirfd, const char* path, char* buffer, size_t size) {
  pthread_once(&parsed, parse_rules);
  if (dirfd == AT_FDCWD || dirfd < 0 || path[0] == '/') return path;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  const ssize_t length = real_readlink(link, buffer, size - 1);
  if (length < 0) return path;
  snprintf(buffer + length, size - (size_t)length, "/%s", path);
  return buffer;
}

static int open_common(const char* name, int dirfd, const char* path, int flags, mode_t mode) {
  char buffer[4096];
  struct rule* rule = should_fail("open", -1, full_path(dirfd, path, buffer, sizeof buffer));
  if (rule) {
    errno = rule->error;
    return -1;
  }
  if (dirfd == -1) return REAL(name, int (*)(const char*, int, ...))(path, flags, mode);
  return REAL(name, int (*)(int, const char*, int, ...))(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return open_common("open", -1, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return open_common("open64", -1, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(arguments, mode_t) : 0;
  va_end(arguments);
  return open_common("openat", dirfd, path, flags, mode);
}

/* The fortified calls of open and openat whose flags the compiler cannot see
 * (so cannot tell whether a mode is due): no mode, and the real entry point
 * still checks that none was needed. */
static int open_2_common(const char* name, int at, int dirfd, const char* path, int flags) {
  char buffer[4096];
  struct rule* rule = should_fail("open", -1, at ? full_path(dirfd, path, buffer, sizeof buffer) : path);
  if (rule) {
    errno = rule->error;
    return -1;
  }
  if (!at) return REAL(name, int (*)(const char*, int))(path, flags);
  return REAL(name, int (*)(int, const char*, int))(dirfd, path, flags);
}

int __open_2(const char* path, int flags) { return open_2_common("__open_2", 0, AT_FDCWD, path, flags); }
int __open64_2(const char* path, int flags) { return open_2_common("__open64_2", 0, AT_FDCWD, path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return open_2_common("__openat_2", 1, dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) {
  return open_2_common("__openat64_2", 1, dirfd, path, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
  pthread_once(&parsed, parse_rules);
  struct rule* rule = should_fail("readlink", -1, path);
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return real_readlink(path, buffer, size);
}

ssize_t __readlink_chk(const char* path, char* buffer, size_t size, size_t buffer_size) {
  pthread_once(&parsed, parse_rules);
  struct rule* rule = should_fail("readlink", -1, path);
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("__readlink_chk", ssize_t(*)(const char*, char*, size_t, size_t))(path, buffer, size, buffer_size);
}

int rename(const char* from, const char* to) {
  struct rule* rule = should_fail("rename", -1, from);
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("rename", int (*)(const char*, const char*))(from, to);
}

int renameat(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  char buffer[4096];
  struct rule* rule = should_fail("rename", -1, full_path(from_dirfd, from, buffer, sizeof buffer));
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("renameat", int (*)(int, const char*, int, const char*))(from_dirfd, from, to_dirfd, to);
}

int unlinkat(int dirfd, const char* path, int flags) {
  char buffer[4096];
  struct rule* rule = should_fail("unlink", -1, full_path(dirfd, path, buffer, sizeof buffer));
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("unlinkat", int (*)(int, const char*, int))(dirfd, path, flags);
}

int unlink(const char* path) {
  struct rule* rule = should_fail("unlink", -1, path);
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("unlink", int (*)(const char*))(path);
}

int pipe2(int fds[2], int flags) {
  struct rule* rule = should_fail("pipe2", -1, "");
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("pipe2", int (*)(int*, int))(fds, flags);
}

int dup2(int from, int to) {
  struct rule* rule = should_fail("dup2", to, "");
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("dup2", int (*)(int, int))(from, to);
}

int dup3(int from, int to, int flags) {
  struct rule* rule = should_fail("dup3", to, "");
  if (rule) {
    errno = rule->error;
    return -1;
  }
  return REAL("dup3", int (*)(int, int, int))(from, to, flags);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  struct rule* rule = should_fail("pthread_create", -1, "");
  if (rule) return rule->error;
  return REAL("pthread_create", int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))(thread, attributes,
                                                                                                     start, argument);
}

void* dlopen(const char* path, int flags) {
  void* (*real_dlopen)(const char*, int) = REAL("dlopen", void* (*)(const char*, int));
  if (path && should_fail("dlopen", -1, path)) return real_dlopen("/nonexistent/injected-failure.so", flags);
  return real_dlopen(path, flags);
}
