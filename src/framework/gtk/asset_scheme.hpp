#pragma once
// Pages come from the embedded assets through the custom scheme "qs". The
// scheme is secure and CORS-enabled but not local: a local scheme makes
// WebKit refuse module scripts. Every response carries the configured
// content-security policy.
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "framework/context.hpp"

namespace qs::fw::gtk {

inline constexpr std::string_view kAssetScheme = "qs";
inline constexpr std::string_view kAssetOrigin = "qs://localhost";

// The address of a page of the embedded assets ("index.html" or "/index.html").
std::string page_address(std::string_view page);

// Whether a web view shows one of the program's own pages.
bool is_own_page_address(std::string_view uri);

// The asset key of a request path: query and fragment dropped, leading "/" kept.
std::string asset_key_for_path(std::string_view path);

// The content type served for a key, by its extension.
std::string_view mime_type_for_key(std::string_view key);

// Registers the scheme on the context; requests are answered from `assets`.
void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets,
                           std::string content_security_policy);

}  // namespace qs::fw::gtk
