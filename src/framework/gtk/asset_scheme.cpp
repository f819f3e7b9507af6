/*
 * Serves the embedded assets to WebKit under the custom scheme. register_asset_scheme gives the
 * context an AssetServer; for each request serve turns the path into an asset key, looks it up and
 * lets finish build the response with status, type and policy header. The address helpers build
 * and recognise page addresses of the same origin.
 */
#include "framework/gtk/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <array>
#include <utility>
#include <vector>

#include "framework/gtk/gobject.hpp"

namespace qs::fw::gtk {
namespace {

// Owned by the scheme registration: serve receives it as a raw pointer, and the destroy callback
// given at registration deletes it.
struct AssetServer {
  std::shared_ptr<const Assets> assets;
  std::string content_security_policy;
};

void finish(WebKitURISchemeRequest* request, const AssetServer& server, guint status, std::string_view mime,
            std::vector<std::uint8_t> body) {
  const auto size = static_cast<gint64>(body.size());
  // The body moves to the heap because the GBytes only points at it and the stream may be read
  // after this function has returned. The free callback deletes the vector with the last reference
  // to the bytes.
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(body));
  auto* data = owned->data();
  const auto length = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, length, [](gpointer held) { std::unique_ptr<std::vector<std::uint8_t>> free(static_cast<std::vector<std::uint8_t>*>(held)); },
      owned.release());
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so this one can go.
  g_bytes_unref(bytes);

  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  const std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (!server.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", server.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& server = *static_cast<const AssetServer*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto key = asset_key_for_path(path ? path : "");
  // Without assets, or for an unknown key, the answer is a 404 with an empty body, which passes
  // through finish and so carries the policy header too.
  if (auto content = server.assets ? server.assets->get(key) : std::nullopt) {
    finish(request, server, 200, mime_type_for_key(key), std::move(*content));
  } else {
    finish(request, server, 404, "text/plain", {});
  }
}

}  // namespace

std::string page_address(std::string_view page) {
  while (page.starts_with('/')) page.remove_prefix(1);
  return std::string(kAssetOrigin) + "/" + std::string(page);
}

bool is_own_page_address(std::string_view uri) {
  return uri.starts_with(kAssetOrigin) && uri.size() > kAssetOrigin.size() && uri[kAssetOrigin.size()] == '/';
}

std::string asset_key_for_path(std::string_view path) {
  // With neither mark present, find_first_of gives npos and the whole path stays.
  // "/index.html?x=1#top" becomes "/index.html", and an empty path becomes "/".
  path = path.substr(0, path.find_first_of("?#"));
  std::string key(path);
  if (!key.starts_with('/')) key.insert(key.begin(), '/');
  return key;
}

std::string_view mime_type_for_key(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  // The dot is looked for in the last path segment only, so a folder such as "/v1.2/readme" yields
  // no extension. "/app.min.js" is judged by ".js". The comparison is case-sensitive: ".PNG" falls
  // through to the default.
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& [suffix, type] : types)
      if (extension == suffix) return type;
  }
  return "application/octet-stream";
}

void register_asset_scheme(WebKitWebContext* context, std::shared_ptr<const Assets> assets,
                           std::string content_security_policy) {
  const std::string scheme(kAssetScheme);
  auto server = std::make_unique<AssetServer>(AssetServer{std::move(assets), std::move(content_security_policy)});
  // release() passes ownership to the context, whose destroy callback wraps the pointer again to
  // delete it.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, server.release(), [](gpointer data) {
    std::unique_ptr<AssetServer> owned(static_cast<AssetServer*>(data));
  });
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qs::fw::gtk
