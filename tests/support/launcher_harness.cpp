/*
 * Runs a program as a child and gathers how it ended and what it wrote, with the temporary
 * directories, installed copies and file helpers such a run needs. run_process passes its
 * arguments through command_for, which may put an emulator in front, then forks and serves the
 * three pipes from one poll loop. The same deadline governs that loop and the wait after it.
 * Cleanup in TempDir passes over errors, while setup, reading and writing throw.
 */
#include "launcher_harness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs this writable string, which then holds the real
  // name.
  std::string pattern = (fs::temp_directory_path() / "starter-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave directories without permissions behind.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Done before the iterator steps on, since that is when it opens the directory. Symbolic links
    // are left out because the permissions call follows them and could change a target outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path built_starter() {
  if (const char* overridden = std::getenv("STARTER_UNDER_TEST")) return overridden;
  return STARTER_PATH;
}

Installation install_starter(const fs::path& directory, const InstallOptions& options) {
  fs::create_directories(directory);
  Installation installation{directory, directory / "starter", directory / "velmora.jar"};
  fs::copy_file(built_starter(), installation.starter, fs::copy_options::overwrite_existing);
  if (options.jar) fs::copy_file(*options.jar, installation.jar, fs::copy_options::overwrite_existing);
  // Unlike the two copies, the link cannot replace an existing jre: a repeat install with jre_home
  // into the same directory throws.
  if (options.jre_home) fs::create_directory_symlink(*options.jre_home, directory / "jre");
  return installation;
}

namespace {

// The machine an ELF file is built for (e_machine), 0 for anything else.
unsigned elf_machine(const fs::path& file) {
  unsigned char header[20] = {};
  std::ifstream stream(file, std::ios::binary);
  // A file that is missing or shorter than the 20 bytes fails the read and gives 0.
  if (!stream.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header,
                                                                                  "\x7f"
                                                                                  "ELF",
                                                                                  4) != 0)
    return 0;
  // Byte 5 gives the byte order, 2 being big-endian. Bytes 18 and 19 of b7 00 in a little-endian
  // file give 0xb7; a big-endian file stores the same value as 00 b7.
  return header[5] == 2 ? (header[18] << 8 | header[19]) : (header[18] | header[19] << 8);
}

unsigned own_machine() {
  static const unsigned machine = elf_machine("/proc/self/exe");
  return machine;
}

}  // namespace

bool built_for_this_machine(const fs::path& elf_file) { return elf_machine(elf_file) == own_machine(); }

Command command_for(const fs::path& program, std::vector<std::string> arguments, std::vector<std::string> environment) {
  const std::string emulator = STARTER_TEST_EMULATOR;
  // The programs built with the tests need the emulator; the machine's own
  // (/bin/true, /usr/bin/time) run as they are.
  if (emulator.empty() || !built_for_this_machine(program))
    return {program.string(), std::move(arguments), std::move(environment)};
  // The -0 option carries the program name, which can differ from the file run. With arguments {x,
  // --help} and program /p the list becomes emulator -0 x /p --help.
  Command command{emulator, {emulator, "-0", arguments.empty() ? program.string() : arguments.front()}, {}};
  for (std::string& entry : environment) {
    if (entry.starts_with("LD_PRELOAD=")) {
      command.arguments.push_back("-E");
      command.arguments.push_back(std::move(entry));
    } else {
      command.environment.push_back(std::move(entry));
    }
  }
  command.arguments.push_back(program.string());
  if (!arguments.empty()) command.arguments.insert(command.arguments.end(), arguments.begin() + 1, arguments.end());
  return command;
}

namespace {

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

RunResult run_process(const fs::path& program, const RunOptions& options) {
  // A child that exits before reading all of its input would otherwise end
  // this test process with SIGPIPE on the next write. The child itself gets
  // the default back before exec.
  static const bool ignoring_sigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)ignoring_sigpipe;
  // Close-on-exec leaves the child only its copies on 0, 1 and 2. If it kept the write end of
  // in_pipe, its own standard input would never reach end of file.
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) || ::pipe2(err_pipe, O_CLOEXEC) || ::pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe2 failed");

  std::vector<std::string> arguments;
  arguments.push_back(options.program_name.value_or(program.string()));
  for (const auto& argument : options.arguments) arguments.push_back(argument);
  Command command = command_for(program, std::move(arguments), options.environment);
  // argv and envp point into command's strings, so command must stay unchanged until the fork.
  // They are built before it because allocating memory is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& argument : command.arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : command.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string& program_path = command.path;
  const std::string working_directory = options.working_directory ? options.working_directory->string() : "";

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::dup2(in_pipe[0], 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    // Closed after the dup2 calls, which would otherwise open them again.
    for (int fd : options.closed_descriptors) ::close(fd);
    // Exit status 126 reports a failed chdir and 127 a failed execve. A relative program path is
    // looked up from the new directory.
    if (!working_directory.empty() && ::chdir(working_directory.c_str()) != 0) ::_exit(126);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(program_path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  std::size_t input_written = 0;
  int input_fd = in_pipe[1];
  if (options.standard_input.empty()) {
    ::close(input_fd);
    input_fd = -1;
  } else {
    // A blocking write of input larger than the pipe's room could wait on a child that is itself
    // waiting for its output to be read.
    set_nonblocking(input_fd);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int open_outputs = 2;
  int fds[2] = {out_pipe[0], err_pipe[0]};
  std::string* sinks[2] = {&result.standard_output, &result.standard_error};
  // Reading stops at end of both streams; a grandchild that keeps them open
  // is the test's business, bounded by the timeout.
  while (open_outputs > 0 || input_fd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      ::kill(child, SIGKILL);
      break;
    }
    pollfd polled[3];
    int count = 0;
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) polled[count++] = {fds[i], POLLIN, 0};
    if (input_fd >= 0) polled[count++] = {input_fd, POLLOUT, 0};
    const int remaining =
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    // The remainder is cut to whole milliseconds, so 0.4 ms becomes 0; waiting at least 1 avoids
    // spinning until the deadline.
    const int ready = ::poll(polled, static_cast<nfds_t>(count), std::max(1, remaining));
    if (ready < 0 && errno != EINTR) break;
    for (int p = 0; p < count; ++p) {
      if (!polled[p].revents) continue;
      if (polled[p].fd == input_fd) {
        const ssize_t written = ::write(input_fd, options.standard_input.data() + input_written,
                                        options.standard_input.size() - input_written);
        if (written > 0) input_written += static_cast<std::size_t>(written);
        if (written < 0 || input_written == options.standard_input.size()) {
          ::close(input_fd);
          input_fd = -1;
        }
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        // Matched by descriptor, because closed streams are left out of polled and p need not
        // equal i. With standard output closed, standard error sits at index 0.
        if (polled[p].fd != fds[i]) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i], buffer, sizeof buffer);
        if (got > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          ::close(fds[i]);
          fds[i] = -1;
          --open_outputs;
        }
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  if (input_fd >= 0) ::close(input_fd);

  int status = 0;
  bool reaped = false;
  // The streams may close before the process ends; wait for it, bounded.
  // A failed wait (no such child, when SIGCHLD is ignored and the child was
  // reaped on its own) leaves no status to wait for.
  for (;;) {
    const pid_t waited = ::waitpid(child, &status, WNOHANG);
    if (waited == child) {
      reaped = true;
      break;
    }
    if (waited == -1 && errno != EINTR) break;
    // A child killed in the loop above has timed_out set already, so the signal is not sent again
    // and the wait goes on until the child is reaped.
    if (std::chrono::steady_clock::now() >= deadline && !result.timed_out) {
      result.timed_out = true;
      ::kill(child, SIGKILL);
    }
    ::usleep(1000);
  }
  // Without a reaped child, status is still 0, which WIFEXITED would take for a normal exit with
  // 0.
  if (reaped && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (reaped && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::string inherited(const std::string& name) {
  // An unset variable gives "NAME=", the same as one set to nothing.
  const char* value = std::getenv(name.c_str());
  return name + "=" + (value ? value : "");
}

std::string read_file(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  if (!stream) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!stream) throw std::runtime_error("cannot write " + path.string());
}

std::vector<std::string> list_tree(const fs::path& root) {
  std::vector<std::string> entries;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    std::string entry = fs::relative(it->path(), root).string();
    // Links to directories get no slash, and the walk does not enter them.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) entry += '/';
    entries.push_back(entry);
  }
  // Directory order is unspecified; sorting makes lists comparable, with "app/" before
  // "app/starter".
  std::sort(entries.begin(), entries.end());
  return entries;
}
