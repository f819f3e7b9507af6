#pragma once
// The pure rules behind finding the ChatGPT Store package: package-name
// filters, versions and architectures read from folder names, the order in
// which installed copies are tried, and the activation id of a package.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::platform {

using PackageVersion = std::array<std::uint64_t, 4>;

struct ChatGptCandidate {
  PackageVersion version{};
  std::uint32_t preference = 0;
  std::filesystem::path path;
};

// How much a copy is preferred, by where it was found.
inline constexpr std::uint32_t kStoreLocationPreference = 4;
inline constexpr std::uint32_t kRegistryPreference = 2;
inline constexpr std::uint32_t kFolderOnlyPreference = 0;
// The Store query's location sorts before every real version.
inline constexpr PackageVersion kStoreLocationVersion = {UINT64_MAX, 0, 0, 0};

// The machine's architecture name from PROCESSOR_ARCHITECTURE (absent or
// not valid text: nullopt).
std::string architecture_name(const std::optional<std::string>& processor_architecture);

bool is_chatgpt_package_key(std::string_view name);
bool is_chatgpt_package_dir(std::string_view name);

// The four numbers of a version piece such as "1.2.30.4"; a part that is
// missing or not a plain unsigned 64-bit number counts as 0.
PackageVersion parse_package_version(std::string_view piece);

// The candidate for a package name found in the registry or the WindowsApps
// folder, its executable at `path`.
ChatGptCandidate candidate_for_package(std::string_view package_name, bool from_registry, std::string_view machine_arch,
                                       std::filesystem::path path);

// Descending by preference, then by version; stable for equal keys.
void sort_in_candidate_order(std::vector<ChatGptCandidate>& candidates);

// "OpenAI.Codex_pub!App" for the package folder "OpenAI.Codex_1.2.3.4_x64__pub";
// nullopt when the folder name does not make an id.
std::optional<std::string> package_app_user_model_id(std::string_view package_folder_name);

}  // namespace qs::platform
