#pragma once
// What a window's page hands over to get back when it is booted again: the
// page is let go while its window stays hidden, and the user expects to find
// it as they left it. Kept in the program's memory only, so it lives exactly
// as long as the program; a new start begins with nothing.
//
// The page reaches its own window's keepsake through built-in commands:
//   plugin:keepsake|keep {value}         replaces it whole with any JSON value
//   plugin:keepsake|keep {part, value}   replaces one named part (null drops it)
//   plugin:keepsake|take                 answers it (null while nothing was kept)
// Parts let a page hand over a large part once and the small ones often; a
// part that is too large is refused alone and the others stay as they are.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "framework/invoke.hpp"

namespace qs::fw {

class Keepsake {
 public:
  // A page that hands over more than this (whole, or in one part) is
  // refused: what it holds is worth less than the memory of a hidden window.
  static constexpr std::size_t kLargestBytes = 16 * 1024 * 1024;
  // All parts together: one large part never crowds the small ones out.
  static constexpr std::size_t kLargestTotalBytes = 2 * kLargestBytes;

  explicit Keepsake(std::size_t largest_bytes = kLargestBytes, std::size_t largest_total_bytes = kLargestTotalBytes)
      : largest_bytes_(largest_bytes), largest_total_bytes_(largest_total_bytes) {}

  // The value as JSON text, refused (and the old one kept) when too large.
  Result<> keep(const nlohmann::json& value);
  // One part as JSON text, refused (and the old part kept) when too large.
  Result<> keep_part(const std::string& part, const nlohmann::json& value);
  // "null" while nothing was kept; kept parts as one record.
  std::string kept_json() const;
  // What it holds now, in bytes of JSON text.
  std::size_t bytes() const;

 private:
  std::size_t total_bytes_without(const std::string& part) const;

  std::size_t largest_bytes_;
  std::size_t largest_total_bytes_;
  // A value kept whole that is not a record; otherwise the record's parts.
  std::optional<std::string> whole_;
  std::map<std::string, std::string> parts_;
};

bool is_keepsake_command(std::string_view command);

// Runs one of the commands above against `keepsake` and answers it.
void run_keepsake_command(Keepsake& keepsake, std::string_view command, const nlohmann::json& args,
                          Responder& responder);

}  // namespace qs::fw
