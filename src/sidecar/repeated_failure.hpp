#pragma once
// One record for a failure that repeats on every monitor pass: written when
// it first happens, and once more when it changes or ends, with how many
// passes it lasted. A failure that is retried once a second would otherwise
// fill the log with the same line for ever.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qs::sidecar {

class RepeatedFailure {
 public:
  // `what` leads every record: "sidecar respawn failed".
  explicit RepeatedFailure(std::string what) : what_(std::move(what)) {}

  // This pass failed with `message`.
  void failed(std::string_view message);
  // This pass did not fail (or did not try): a failure under way has ended.
  void ended();

 private:
  void close_current();

  std::string what_;
  std::optional<std::string> current_;
  std::size_t passes_ = 0;
};

}  // namespace qs::sidecar
