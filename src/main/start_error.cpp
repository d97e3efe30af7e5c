/*
 * Builds, copies and renders the launcher's error value, and ends the process with one. Each
 * factory sets the kind and the fields that kind needs, the rest keeping their defaults, and
 * render switches on the same kind to read them back. A context error owns its cause, so copying
 * and rendering both recurse into it. report_failure renders first, then writes to standard error,
 * then exits.
 */
#include "main/start_error.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "main/process_end.h"
#include "utils/system.h"
#include "utils/text.h"

StartError StartError::message(std::string text) {
  StartError error(Kind::Message);
  error.text_ = std::move(text);
  return error;
}

StartError StartError::os(int code) {
  StartError error(Kind::Os);
  error.code_ = code;
  return error;
}

StartError StartError::archive(ArchiveError archive_error) {
  StartError error(Kind::Archive);
  error.archive_kind_ = archive_error.kind;
  error.text_ = std::move(archive_error.detail);
  return error;
}

StartError StartError::invalid_utf8(std::size_t index, std::optional<std::size_t> length) {
  StartError error(Kind::InvalidText);
  error.index_ = index;
  // With index 5 and length 1 the text becomes "invalid utf-8 sequence of 1 bytes from index 5";
  // with no length it is "incomplete utf-8 byte sequence from index 5", and length_ stays unused.
  if (length) {
    error.text_fault_ = TextFault::Utf8;
    error.length_ = *length;
  } else {
    error.text_fault_ = TextFault::Utf8Incomplete;
  }
  return error;
}

StartError StartError::nul_byte(std::size_t position) {
  StartError error(Kind::InvalidText);
  error.text_fault_ = TextFault::Nul;
  error.index_ = position;
  return error;
}

StartError with_context(StartError cause, std::string context) {
  StartError error(StartError::Kind::Context);
  error.text_ = std::move(context);
  // The cause moves to the heap because a StartError cannot hold another one by value.
  error.cause_ = std::make_unique<StartError>(std::move(cause));
  return error;
}

// Written out because unique_ptr cannot be copied: the cause is cloned, so two errors never share
// one. A field added to the class must be added here too, or copies lose it.
StartError::StartError(const StartError& other)
    : kind_(other.kind_),
      text_(other.text_),
      code_(other.code_),
      archive_kind_(other.archive_kind_),
      text_fault_(other.text_fault_),
      index_(other.index_),
      length_(other.length_),
      cause_(other.cause_ ? std::make_unique<StartError>(*other.cause_) : nullptr) {}

StartError& StartError::operator=(const StartError& other) {
  // The temporary selects the move assignment, so this does not call itself. The copy is complete
  // before anything here changes, so a failed allocation leaves the old value intact.
  if (this != &other) *this = StartError(other);
  return *this;
}

StartError::~StartError() = default;

std::string render_os_error(int code) {
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* description = strerror_r(code, buffer, sizeof buffer);
  // Copied at once, since the description may lie in the local buffer. Code 2 typically gives "No
  // such file or directory (os error 2)".
  std::string text = to_text_lossy(description);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return text;
}

std::string StartError::render() const {
  switch (kind_) {
    case Kind::Message:
      return text_;
    case Kind::Os:
      return render_os_error(code_);
    case Kind::Archive:
      switch (archive_kind_) {
        case ArchiveErrorKind::Invalid:
          return "invalid Zip archive: " + text_;
        case ArchiveErrorKind::Unsupported:
          return "unsupported Zip archive: " + text_;
        case ArchiveErrorKind::FileNotFound:
          return "specified file not found in archive";
        case ArchiveErrorKind::Io:
          return text_;
      }
      break;
    case Kind::InvalidText:
      switch (text_fault_) {
        case TextFault::Utf8:
          return "invalid utf-8 sequence of " + std::to_string(length_) + " bytes from index " +
                 std::to_string(index_);
        case TextFault::Utf8Incomplete:
          return "incomplete utf-8 byte sequence from index " + std::to_string(index_);
        case TextFault::Nul:
          return "nul byte found in provided data at position: " + std::to_string(index_);
      }
      break;
    case Kind::Context:
      // A context "open package" over a message "not found" renders as "open package: not found".
      return text_ + ": " + cause_->render();
  }
  return text_;
}

void report_failure(const StartError& error, const ProcessEnd* end) {
  const std::string rendered = error.render();
  // Three pieces, in order, nothing between them and no line end. A report
  // that cannot be written is lost; the status is 1 all the same.
  for (std::string_view piece : {std::string_view("[Starter] err="), std::string_view(rendered),
                                 std::string_view(" | Launch failed")}) {
    // Stopping at the first failure keeps a later piece from appearing without the one before it.
    if (!write_all(STDERR_FILENO, piece.data(), piece.size())) break;
  }
  std::fflush(stderr);
  if (end) end->exit(1);
  std::exit(1);
}
