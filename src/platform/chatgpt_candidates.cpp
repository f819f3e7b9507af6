#include "platform/chatgpt_candidates.hpp"

#include <algorithm>
#include <charconv>

#include "platform/peers.hpp"
#include "platform/text.hpp"

namespace qs::platform {
namespace {

bool has_package_prefix(std::string_view name) { return name.starts_with(chatgpt_app::kPackagePrefix); }

std::uint64_t parse_version_part(std::string_view part) {
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc{} && end == part.data() + part.size() ? value : 0;
}

}  // namespace

std::string architecture_name(const std::optional<std::string>& processor_architecture) {
  if (!processor_architecture) return "x64";
  const auto name = ascii_lower(*processor_architecture);
  if (name == "x86") return "x86";
  if (name == "arm64") return "arm64";
  return "x64";  // amd64, x86_64 and anything unknown
}

bool is_chatgpt_package_key(std::string_view name) { return has_package_prefix(name); }

bool is_chatgpt_package_dir(std::string_view name) { return has_package_prefix(name); }

PackageVersion parse_package_version(std::string_view piece) {
  PackageVersion version{};
  const auto parts = split(piece, '.');
  for (std::size_t i = 0; i < version.size() && i < parts.size(); ++i) version[i] = parse_version_part(parts[i]);
  return version;
}

ChatGptCandidate candidate_for_package(std::string_view package_name, bool from_registry, std::string_view machine_arch,
                                       std::filesystem::path path) {
  const auto pieces = split(package_name, '_');
  ChatGptCandidate candidate;
  candidate.preference = from_registry ? kRegistryPreference : kFolderOnlyPreference;
  if (pieces.size() >= 3 && equals_ignoring_ascii_case(pieces[2], machine_arch)) candidate.preference += 1;
  if (pieces.size() >= 2) candidate.version = parse_package_version(pieces[1]);
  candidate.path = std::move(path);
  return candidate;
}

void sort_in_candidate_order(std::vector<ChatGptCandidate>& candidates) {
  std::stable_sort(candidates.begin(), candidates.end(), [](const ChatGptCandidate& a, const ChatGptCandidate& b) {
    if (a.preference != b.preference) return a.preference > b.preference;
    return a.version > b.version;
  });
}

std::optional<std::string> package_app_user_model_id(std::string_view package_folder_name) {
  if (!has_package_prefix(package_folder_name)) return std::nullopt;
  const auto pieces = split(package_folder_name, '_');
  const auto first = pieces.front();
  const auto last = pieces.back();
  if (first.empty() || last.empty()) return std::nullopt;
  std::string id(first);
  id += '_';
  id += last;
  id += '!';
  id += chatgpt_app::kAppId;
  return id;
}

}  // namespace qs::platform
