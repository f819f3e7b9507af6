/*
 * Serves the web files compiled into the program from a sorted index of views into the generated
 * table. A request goes through a binary search and a Brotli decode into a fresh buffer, and the
 * index does not change after construction. Script hashes for the content security policy are kept
 * beside it, one shared list and one list per page.
 */
#include "config/assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "core/log.hpp"

namespace qs::config {

namespace {

bool key_less(const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }

}  // namespace

EmbeddedAssets::EmbeddedAssets(std::span<const EmbeddedAsset> table, std::vector<std::string> global_hashes,
                               PageHashes page_hashes)
    : by_key_(table.begin(), table.end()),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {
  // find() searches by halves and needs this order; sorting here means the table may arrive in
  // another one.
  std::sort(by_key_.begin(), by_key_.end(), key_less);
}

const EmbeddedAsset* EmbeddedAssets::find(std::string_view key) const {
  auto found = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                                [](const EmbeddedAsset& entry, std::string_view wanted) { return entry.key < wanted; });
  // lower_bound stops at the first key not less than the wanted one, which can be a different key
  // or the end.
  if (found == by_key_.end() || found->key != key) return nullptr;
  return &*found;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  const EmbeddedAsset* entry = find(key);
  if (entry == nullptr) return std::nullopt;

  // One spare byte tells a stream that decodes longer than recorded from an exact fit.
  std::vector<std::uint8_t> content(entry->size + 1);
  // Goes in as the room in the buffer and comes out as the bytes written. With a recorded size of
  // 10 there is room for 11, so a stream of 11 bytes reports 11 and is refused, and a longer one
  // fails to decode.
  std::size_t decoded = content.size();
  BrotliDecoderResult result =
      BrotliDecoderDecompress(entry->stored.size(), entry->stored.data(), &decoded, content.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
    log::app().error("embedded asset {} does not decompress to its {} bytes", key, entry->size);
    return std::nullopt;
  }
  content.resize(decoded);
  return content;
}

// Unlike get(), this hands out copies of the bytes as stored, still compressed.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> EmbeddedAssets::entries() const {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> all;
  all.reserve(by_key_.size());
  for (const EmbeddedAsset& entry : by_key_) {
    all.emplace_back(std::string(entry.key), std::vector<std::uint8_t>(entry.stored.begin(), entry.stored.end()));
  }
  return all;
}

std::vector<std::string> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes = global_hashes_;
  // A page without an entry gets the shared hashes alone.
  if (auto page = page_hashes_.find(page_key); page != page_hashes_.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

std::shared_ptr<fw::Assets> make_embedded_assets() {
  std::span<const std::string_view> global_list = global_script_hashes();
  std::vector<std::string> global(global_list.begin(), global_list.end());
  EmbeddedAssets::PageHashes pages;
  for (const PageScriptHashes& page : page_script_hashes()) {
    pages.emplace(std::string(page.page), std::vector<std::string>(page.hashes.begin(), page.hashes.end()));
  }
  return std::make_shared<EmbeddedAssets>(embedded_asset_table(), std::move(global), std::move(pages));
}

}  // namespace qs::config
