#include "utils/error.h"

#include <cstring>

#include "utils/text.h"

namespace starter {

StartError StartError::os(int code) { return StartError(render_os_error(code)); }

StartError StartError::invalid_utf8(std::size_t index, std::optional<std::size_t> length) {
  if (!length) return StartError("incomplete utf-8 byte sequence from index " + std::to_string(index));
  return StartError("invalid utf-8 sequence of " + std::to_string(*length) + " bytes from index " +
                    std::to_string(index));
}

StartError StartError::nul_byte(std::size_t position) {
  return StartError("nul byte found in provided data at position: " + std::to_string(position));
}

StartError with_context(StartError cause, std::string context) {
  // A second context goes in front of the first, as a wrapped error would
  // render; the launch sequence never adds one.
  cause.text_ = std::move(context) + ": " + cause.text_;
  return cause;
}

std::string render_os_error(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  std::string text = to_text_lossy(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

}  // namespace starter
