#pragma once
// What a window's page hands over to get back when it is booted again: the
// page is let go while its window stays hidden, and the user expects to find
// it as they left it. Kept in the program's memory only, so it lives exactly
// as long as the program; a new start begins with nothing.
//
// The page reaches its own window's keepsake through two built-in commands:
//   plugin:keepsake|keep {value}   replaces it with any JSON value
//   plugin:keepsake|take           answers it (null while nothing was kept)
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "framework/invoke.hpp"

namespace qs::fw {

class Keepsake {
 public:
  // A page that hands over more than this is refused: what it holds is worth
  // less than the memory of a hidden window.
  static constexpr std::size_t kLargestBytes = 16 * 1024 * 1024;

  explicit Keepsake(std::size_t largest_bytes = kLargestBytes) : largest_bytes_(largest_bytes) {}

  // The value as JSON text, refused (and the old one kept) when too large.
  Result<> keep(const nlohmann::json& value);
  // "null" while nothing was kept.
  const std::string& kept_json() const { return kept_json_; }

 private:
  std::size_t largest_bytes_;
  std::string kept_json_ = "null";
};

bool is_keepsake_command(std::string_view command);

// Runs one of the two commands above against `keepsake` and answers it.
void run_keepsake_command(Keepsake& keepsake, std::string_view command, const nlohmann::json& args,
                          Responder& responder);

}  // namespace qs::fw
