#include "main/report.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "main/exit_status.h"
#include "notify/failure_notice.h"
#include "utils/system.h"

namespace starter {

void report_failure(const StartError& error, const ProcessEnd& end, const ReportPlace& place) {
  const std::string rendered = error.render();
  // Three pieces, in order, nothing between them and no line end. A report
  // that cannot be written is lost; the status is 1 all the same.
  for (std::string_view piece :
       {std::string_view("[Starter] err="), std::string_view(rendered), std::string_view(" | Launch failed")}) {
    if (!write_all(STDERR_FILENO, piece.data(), piece.size())) break;
  }
  std::fflush(stderr);
  // After the line, which stays as it is; bounded, and silent when it fails.
  // From a terminal, a line in the log shows there as nothing but the status.
  if (!place.started_on_terminal || !place.error_log.empty())
    notify_failure({.cause = rendered, .error_log = place.error_log, .while_running = place.application_entered});
  end.exit(exit_failure);
}

}  // namespace starter
