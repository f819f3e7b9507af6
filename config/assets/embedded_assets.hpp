#pragma once
// The framework's assets object over the generated table: look-ups by exact
// key, decompressed once per request, nothing kept decompressed.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/assets/embedded_asset_table.hpp"
#include "framework/context.hpp"

namespace qs::config {

class EmbeddedAssets final : public fw::Assets {
 public:
  using PageHashes = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The table's bytes must outlive the object (the generated table is static).
  EmbeddedAssets(std::span<const EmbeddedAsset> table, std::vector<std::string> global_hashes,
                 PageHashes page_hashes);

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries() const override;
  std::vector<std::string> csp_hashes(std::string_view page_key) const override;

 private:
  const EmbeddedAsset* find(std::string_view key) const;

  std::vector<EmbeddedAsset> by_key_;
  std::vector<std::string> global_hashes_;
  PageHashes page_hashes_;
};

// The program's pages and hash lists as this build embedded them; what run()
// hands to build_generated_context.
std::shared_ptr<fw::Assets> make_embedded_assets();

}  // namespace qs::config
