#pragma once
// The compiled-in application context: configuration, icon, package
// information, permission table and embedded assets.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/icon.hpp"
#include "framework/window.hpp"

namespace qs::fw {

// The embedded web assets, served to every window.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual void start() {}
  // The decompressed content of the entry with exactly this key ("/index.html").
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every key with its stored (compressed) bytes.
  virtual std::vector<std::pair<std::string, std::vector<std::uint8_t>>> entries() const = 0;
  // Script-source tokens for the content-security policy of a page.
  virtual std::vector<std::string> csp_hashes(std::string_view page_key) const = 0;
};

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string authors;
  std::string description;
  std::string crate_name;
};

// One grant of a built-in command: the windows (glob patterns) allowed to call it.
struct Grant {
  bool local = true;
  std::vector<std::string> windows;
};

// Built-in command key ("plugin:window|close") to its grants.
class RuntimeAcl {
 public:
  RuntimeAcl() = default;
  explicit RuntimeAcl(std::map<std::string, std::vector<Grant>> table) : table_(std::move(table)) {}
  bool allows(std::string_view command_key, std::string_view window_label) const;
  const std::map<std::string, std::vector<Grant>>& table() const { return table_; }

 private:
  std::map<std::string, std::vector<Grant>> table_;
};

// Glob match where "*" stands for any run of characters.
bool glob_matches(std::string_view pattern, std::string_view text);

struct Config {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowSpec> windows;
  std::string content_security_policy;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // How long a window stays hidden before its page is let go.
  std::chrono::milliseconds page_release_delay = std::chrono::minutes(2);
  // How long a page that is to be let go has to hand its keepsake over.
  // Covers an entity save still on its way (3 s) and a large part's transfer.
  std::chrono::milliseconds page_hand_over_wait = std::chrono::seconds(5);
};

struct Context {
  Config config;
  std::shared_ptr<Assets> assets;
  Icon default_window_icon;
  PackageInfo package;
  RuntimeAcl acl;
};

}  // namespace qs::fw
