/*
 * Fills one framework context from the constants in the header. The window, version number, icon
 * and access table each come from a helper, and the caller supplies only the assets object. The
 * version is stored twice, as text and as numbers, both taken from kVersion so that they cannot
 * disagree.
 */
#include "config/app_config.hpp"

#include <charconv>

namespace qs::config {
namespace {

fw::WindowSpec main_window() {
  fw::WindowSpec window;
  // Look-ups through get_window and the grants in the access table go by this label, so they must
  // share the constant.
  window.label = std::string(kMainWindowLabel);
  window.page = "index.html";
  window.title = std::string(kProductName);
  window.width = 400;
  window.height = 780;
  window.center = true;
  window.resizable = false;
  // Starts hidden; show_main_window or toggle_main_window brings it up.
  window.visible = false;
  return window;
}

// Each round reads the number before the next dot and cuts it off: "1.0.2" gives 1, then 0 from
// "0.2", then 2 from "2". A missing or non-numeric piece leaves its field as SemanticVersion set
// it, since from_chars writes nothing on failure.
fw::SemanticVersion parse_version(std::string_view text) {
  fw::SemanticVersion version;
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  for (unsigned* part : parts) {
    const auto dot = text.find('.');
    const auto piece = text.substr(0, dot);
    std::from_chars(piece.data(), piece.data() + piece.size(), *part);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  return version;
}

}  // namespace

fw::Context build_generated_context(std::shared_ptr<fw::Assets> assets) {
  fw::Context context;
  context.config.product_name = std::string(kProductName);
  context.config.identifier = std::string(kIdentifier);
  context.config.version = std::string(kVersion);
  context.config.windows = {main_window()};
  context.config.content_security_policy = std::string(kContentSecurityPolicy);
  context.config.dev_url = "http://localhost:5173/";
  context.config.frontend_dist = "../dist";
  context.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                 "icons/icon.ico"};
  context.assets = std::move(assets);
  context.default_window_icon = default_window_icon();
  context.package.name = std::string(kProductName);
  context.package.version_text = std::string(kVersion);
  context.package.version = parse_version(kVersion);
  context.package.authors = "Halvorind";
  context.package.description =
      "Quillshade Desktop keeps private data out of AI prompts, in one application for macOS and Windows.";
  context.package.crate_name = "quillshade-desktop";
  context.acl = build_runtime_acl();
  return context;
}

}  // namespace qs::config
