#pragma once
// Errors are values: every fallible operation returns Result<T>. An error that
// wraps another writes the inner message after ": ", so only the outermost
// message ever needs to be shown.
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace qs {

struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  // "context: inner"
  [[nodiscard]] Error wrapped(std::string_view context) const {
    std::string text(context);
    text += ": ";
    text += message;
    return Error(std::move(text));
  }

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

inline Result<> ok() { return {}; }

}  // namespace qs
