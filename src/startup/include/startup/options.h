#pragma once

#include <string>

namespace starter {

/// The launcher's own options, as the command line gave them.
struct Options {
  std::string base_directory;  ///< empty when not given
  bool no_shortcut = false;
  bool hide_window = false;
};

}  // namespace starter
