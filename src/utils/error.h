#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace starter {

/// The one error value of the launcher: what went wrong, and the context of
/// the launch step it happened in. `render` is the only view of it that
/// leaves the process.
class StartError {
public:
  /// A text of the program's own, or one it was handed at run time.
  struct Message {
    std::string text;
  };
  /// A failed system call's error number.
  struct Os {
    int code;
  };
  /// A fault of the package's ZIP archive, as the reader words it.
  struct Archive {
    std::string text;
  };
  /// A text that is not valid UTF-8, or holds a NUL byte.
  struct InvalidText {
    enum class Fault { Utf8, Utf8Incomplete, Nul };
    Fault fault;
    std::size_t index;
    std::size_t length;  ///< of the bad UTF-8 sequence
  };
  using Kind = std::variant<Message, Os, Archive, InvalidText>;

  static StartError message(std::string text) { return StartError(Message{std::move(text)}); }
  /// Call right after the failing call, before anything can change errno.
  static StartError os(int code) { return StartError(Os{code}); }
  static StartError archive(std::string text) { return StartError(Archive{std::move(text)}); }
  /// Invalid UTF-8 at `index`; `length` is the bad sequence's length, or
  /// nothing when the input ended inside the sequence.
  static StartError invalid_utf8(std::size_t index, std::optional<std::size_t> length);
  static StartError nul_byte(std::size_t position) {
    return StartError(InvalidText{InvalidText::Fault::Nul, position, 0});
  }

  /// Puts `context` in front of what `cause` says. Only the launch sequence
  /// calls this, once per step.
  friend StartError with_context(StartError cause, std::string context);

  const Kind& kind() const { return kind_; }
  const std::optional<std::string>& context() const { return context_; }

  /// The context, if any, then ": ", then the kind's text.
  std::string render() const;

private:
  explicit StartError(Kind kind) : kind_(std::move(kind)) {}

  Kind kind_;
  std::optional<std::string> context_;
};

StartError with_context(StartError cause, std::string context);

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
