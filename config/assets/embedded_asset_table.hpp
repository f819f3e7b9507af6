#pragma once
// The table the build generates from the built web folder (see
// tools/embed_assets.mjs): one entry per file, stored Brotli-compressed.
#include <cstddef>
#include <span>
#include <string_view>

namespace qs::config {

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html", "/assets/notice-XXXXXXXX.css"
  std::span<const unsigned char> stored;  // Brotli stream of the file
  std::size_t size = 0;                  // the file's own size, decompressed
};

struct PageScriptHashes {
  std::string_view page;  // "/index.html"
  std::span<const std::string_view> hashes;
};

// Entries in byte order of their keys.
std::span<const EmbeddedAsset> embedded_asset_table();
// Script-source tokens ("'sha256-...'") of the framework's own page scripts.
std::span<const std::string_view> global_script_hashes();
// The pages' own tokens; every page's list is empty, as no page has an inline script.
std::span<const PageScriptHashes> page_script_hashes();

}  // namespace qs::config
