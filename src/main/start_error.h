#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

/// What went wrong inside the ZIP archive reader.
enum class ArchiveErrorKind {
  Invalid,      ///< rendered "invalid Zip archive: " + detail
  Unsupported,  ///< rendered "unsupported Zip archive: " + detail
  FileNotFound, ///< rendered "specified file not found in archive"
  Io,           ///< rendered as the detail alone
};

struct ArchiveError {
  ArchiveErrorKind kind;
  std::string detail;
};

/// The one error value of the launcher. Each value is exactly one kind;
/// `render` is the only view of it that leaves the process.
class StartError {
public:
  enum class Kind { Message, Os, Archive, InvalidText, Context };

  static StartError message(std::string text);
  /// Call right after the failing call, before anything can change errno.
  static StartError os(int code);
  static StartError archive(ArchiveError error);
  /// Invalid UTF-8 at `index`; `length` is the bad sequence's length, or
  /// nothing when the input ended inside the sequence.
  static StartError invalid_utf8(std::size_t index, std::optional<std::size_t> length);
  static StartError nul_byte(std::size_t position);

  /// Wraps `cause` in a context message. Only the launch sequence calls this,
  /// once per step, so a cause is never itself a context.
  friend StartError with_context(StartError cause, std::string context);

  Kind kind() const { return kind_; }
  std::string render() const;

  StartError(const StartError& other);
  StartError& operator=(const StartError& other);
  StartError(StartError&&) noexcept = default;
  StartError& operator=(StartError&&) noexcept = default;
  ~StartError();

private:
  enum class TextFault { Utf8, Utf8Incomplete, Nul };

  explicit StartError(Kind kind) : kind_(kind) {}

  Kind kind_;
  std::string text_;  // Message text, Context text or Archive detail
  int code_ = 0;      // Os error number
  ArchiveErrorKind archive_kind_ = ArchiveErrorKind::Invalid;
  TextFault text_fault_ = TextFault::Utf8;
  std::size_t index_ = 0;
  std::size_t length_ = 0;
  std::unique_ptr<StartError> cause_;
};

StartError with_context(StartError cause, std::string context);

/// The system's description of an error number, with invalid UTF-8 replaced,
/// followed by " (os error N)".
std::string render_os_error(int code);

class ProcessEnd;

/// Writes "[Starter] err=<error> | Launch failed" to descriptor 2 without a
/// line end and ends the process with status 1 through `end`, or through
/// the C library's exit when no end is given.
[[noreturn]] void report_failure(const StartError& error, const ProcessEnd* end = nullptr);

template <typename T>
using Result = std::expected<T, StartError>;

/// Unwraps a Result inside a function that itself returns a Result,
/// returning the error to the caller unchanged.
#define TRY(expression)                                                   \
  ({                                                                      \
    auto try_result_ = (expression);                                      \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    std::move(try_result_).value();                                       \
  })

/// The same for a Result<void>.
#define TRY_VOID(expression)                                              \
  do {                                                                    \
    auto try_result_ = (expression);                                      \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
  } while (false)
