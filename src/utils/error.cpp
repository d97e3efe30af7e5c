#include "utils/error.h"

#include <cstring>

#include "utils/text.h"

namespace starter {

StartError StartError::invalid_utf8(std::size_t index, std::optional<std::size_t> length) {
  if (length) return StartError(InvalidText{InvalidText::Fault::Utf8, index, *length});
  return StartError(InvalidText{InvalidText::Fault::Utf8Incomplete, index, 0});
}

StartError with_context(StartError cause, std::string context) {
  // A second context goes in front of the first, as a wrapped error would
  // render; the launch sequence never adds one.
  if (cause.context_) context += ": " + *cause.context_;
  cause.context_ = std::move(context);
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

namespace {

std::string render_kind(const StartError::Message& message) { return message.text; }
std::string render_kind(const StartError::Os& os) { return render_os_error(os.code); }
std::string render_kind(const StartError::Archive& archive) { return archive.text; }

std::string render_kind(const StartError::InvalidText& text) {
  using Fault = StartError::InvalidText::Fault;
  switch (text.fault) {
    case Fault::Utf8:
      return "invalid utf-8 sequence of " + std::to_string(text.length) + " bytes from index " +
             std::to_string(text.index);
    case Fault::Utf8Incomplete:
      return "incomplete utf-8 byte sequence from index " + std::to_string(text.index);
    case Fault::Nul:
      return "nul byte found in provided data at position: " + std::to_string(text.index);
  }
  return {};
}

}  // namespace

std::string StartError::render() const {
  std::string cause = std::visit([](const auto& kind) { return render_kind(kind); }, kind_);
  if (!context_) return cause;
  return *context_ + ": " + cause;
}

}  // namespace starter
