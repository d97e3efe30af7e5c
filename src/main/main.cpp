#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "main/command_line.h"
#include "main/exit_status.h"
#include "main/launch.h"
#include "main/process_end.h"
#include "main/report.h"
#include "splash/splash.h"
#include "utils/system.h"
#include "utils/text.h"

namespace starter {
namespace {

// A closed standard descriptor would be taken by the next open, and then the
// report line or the redirection would land in an unrelated file.
void open_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = retry_on_eintr([] { return ::open("/dev/null", O_RDWR); });
    if (opened == -1) std::abort();
    if (opened != fd) {
      // The numbers below `fd` are open by now, so open returns `fd` itself;
      // should it not, the descriptor is moved where it belongs.
      if (::dup2(opened, fd) == -1) std::abort();
      ::close(opened);
    }
  }
}

}  // namespace
}  // namespace starter

int main(int argc, char** argv) {
  using namespace starter;
  open_closed_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  // Asked now, while descriptor 2 is the one the launcher was started with:
  // the logs take it later.
  ReportPlace place;
  place.started_on_terminal = ::isatty(STDERR_FILENO) == 1;

  const Options options = parse_command_line(argc, argv);

  std::vector<std::string> arguments;
  arguments.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) arguments.push_back(to_text_lossy(argv[i]));

  ProcessEnd end;
  const Result<void> outcome = launch(options, std::move(arguments), end, place);
  if (!outcome) {
    // The splash goes first: its window thread must not be inside the X
    // library when the process ends.
    close_shown_splash();
    report_failure(outcome.error(), end, place);
  }
  end.exit(exit_success);
}
