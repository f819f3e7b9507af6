#pragma once
// The nine ranks a user climbs as values are velmed, and the rank record
// computed from a counter. Both travel to the page as compact JSON with their
// fields in declaration order; colours are plain decimal 0xRRGGBB numbers.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.hpp"

namespace qs::settings {

struct Tier {
  std::uint32_t tier;  // 1 to 9
  std::string_view name;
  std::uint32_t threshold;  // the lowest counter at which this rank applies
  std::uint32_t ring0;      // medallion ring colours
  std::uint32_t ring1;
  std::uint32_t accent;  // banner accent colour

  friend constexpr bool operator==(const Tier&, const Tier&) = default;
};

// Ascending by threshold; a threshold belongs to the rank it opens.
inline constexpr std::array<Tier, 9> RANK_TIERS = {{
    {1, "Initiate", 0, 0x9ca3af, 0x6b7280, 0x94a3b8},
    {2, "Apprentice Velmer", 10, 0xf59e0b, 0xb45309, 0xd97706},
    {3, "Shadow Adept", 50, 0xe2e8f0, 0x94a3b8, 0xcbd5e1},
    {4, "Phantom Agent", 150, 0xfde68a, 0xb8860b, 0xf59e0b},
    {5, "Cipher Sentinel", 400, 0x5eead4, 0x0d7377, 0x14b8a6},
    {6, "Master of Disguise", 1000, 0xc4b5fd, 0x7c3aed, 0x8b5cf6},
    {7, "007 Level Velming", 2500, 0x93c5fd, 0x1d4ed8, 0x3b82f6},
    {8, "Velm Grandmaster", 6000, 0xfca5a5, 0xb91c1c, 0xef4444},
    {9, "Privacy Legend", 15000, 0xfcd34d, 0xf472b6, 0xf59e0b},
}};

struct RankProgress {
  Tier rank;
  std::size_t index = 0;     // position of rank in RANK_TIERS
  std::optional<Tier> next;  // absent at the top rank
  double progress = 0.0;     // share of the way from rank to next, 0 to 1
  std::uint32_t remaining = 0;
  bool is_max = false;  // "isMax"
  std::uint32_t total = 0;

  friend bool operator==(const RankProgress&, const RankProgress&) = default;
};

// Pure: no state, no failure.
RankProgress rank_for(std::uint32_t total);

// nlohmann's hooks for the JSON forms; `next` is left out, not null, at the top rank.
void to_json(json::OrderedJson& out, const Tier& tier);
void to_json(json::OrderedJson& out, const RankProgress& rank);

}  // namespace qs::settings
