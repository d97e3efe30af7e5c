#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>

namespace starter {

/// The one error value of the launcher: what went wrong, worded when the
/// error is made, with the context of the launch step it happened in in
/// front. `render` is the only view of it that leaves the process.
class StartError {
public:
  /// A text of the program's own, or one it was handed at run time.
  static StartError message(std::string text) { return StartError(std::move(text)); }
  /// A failed system call's error number. Call right after the failing
  /// call, before anything can change errno.
  static StartError os(int code);
  /// A fault of the package's ZIP archive, as the reader words it.
  static StartError archive(std::string text) { return StartError(std::move(text)); }
  /// Invalid UTF-8 at `index`; `length` is the bad sequence's length, or
  /// nothing when the input ended inside the sequence.
  static StartError invalid_utf8(std::size_t index, std::optional<std::size_t> length);
  /// A NUL byte at `position` of a text that must hold none.
  static StartError nul_byte(std::size_t position);

  /// Puts `context` and ": " in front of what `cause` says. Only the launch
  /// sequence calls this, once per step.
  friend StartError with_context(StartError cause, std::string context);

  std::string render() const { return text_; }

private:
  explicit StartError(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

/// The system's description of an error number, with invalid UTF-8 replaced,
/// followed by " (os error N)".
std::string render_os_error(int code);

/// A value or the error that kept it from being made. A result that is
/// dropped does not compile (with -Werror, as the test builds have it).
template <typename T, typename Error = StartError>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
  using std::expected<T, Error>::expected;
};

/// Unwraps a Result inside a function that itself returns a Result,
/// returning its error to the caller unchanged. For a Result<void> it is a
/// statement.
#define TRY(expression)                                                       \
  ({                                                                          \
    auto try_result_ = (expression);                                          \
    if (!try_result_) return std::unexpected(std::move(try_result_).error()); \
    *std::move(try_result_);                                                  \
  })

}  // namespace starter
