/*
 * Works out which rank a counter has reached and how far the next one is, and gives both a JSON
 * form. The result is computed from the tier table alone, whose thresholds must stay in ascending
 * order.
 */
#include "settings/rank.hpp"

#include <algorithm>
#include <string>

namespace qs::settings {

RankProgress rank_for(std::uint32_t total) {
  // Counting the thresholds reached gives the position plus one. A total of 100 has passed 0, 10
  // and 50, so the count is 3 and the index 2.
  const auto reached = std::count_if(RANK_TIERS.begin(), RANK_TIERS.end(),
                                     [total](const Tier& tier) { return tier.threshold <= total; });
  // The first threshold is 0, so at least one rank is always reached.
  const auto index = static_cast<std::size_t>(std::max<std::ptrdiff_t>(reached, 1) - 1);

  RankProgress result{.rank = RANK_TIERS[index], .index = index, .total = total};
  if (index + 1 >= RANK_TIERS.size()) {
    result.progress = 1.0;
    result.remaining = 0;
    result.is_max = true;
    return result;
  }
  const Tier& next = RANK_TIERS[index + 1];
  result.next = next;
  if (next.threshold > result.rank.threshold) {
    const double done = static_cast<double>(total - result.rank.threshold);
    const double span = static_cast<double>(next.threshold - result.rank.threshold);
    // For 100, between 50 and 150, this is 50 / 100 = 0.5, with 50 remaining. Reaching 150 exactly
    // moves to the next rank and starts again at 0.
    result.progress = std::min(done / span, 1.0);
  } else {
    result.progress = 1.0;
  }
  result.remaining = total < next.threshold ? next.threshold - total : 0;
  result.is_max = false;
  return result;
}

void to_json(json::OrderedJson& out, const Tier& tier) {
  out = json::OrderedJson::object();
  out["tier"] = tier.tier;
  out["name"] = std::string(tier.name);
  out["threshold"] = tier.threshold;
  out["ring0"] = tier.ring0;
  out["ring1"] = tier.ring1;
  out["accent"] = tier.accent;
}

void to_json(json::OrderedJson& out, const RankProgress& rank) {
  out = json::OrderedJson::object();
  out["rank"] = rank.rank;
  out["index"] = rank.index;
  if (rank.next) out["next"] = *rank.next;
  out["progress"] = rank.progress;
  out["remaining"] = rank.remaining;
  out["isMax"] = rank.is_max;
  out["total"] = rank.total;
}

}  // namespace qs::settings
