#pragma once
// Where the program keeps its data and finds the engine.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace qs::app {

// Two lower-case hexadecimal digits per byte, in order.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// The per-user data folder, else the temporary folder joined with "Quillshade Desktop".
std::filesystem::path resolve_data_folder(const std::optional<std::filesystem::path>& user_data_folder);

// Drops the extended-length prefix of "\\?\C:\..." when the rest is an ordinary path.
std::string simplified_windows_path(const std::string& path);

// The installed engine folder ("sidecar" beside the resources) when it holds
// server.mjs; otherwise the development fallback, if this build has one.
std::filesystem::path resolve_engine_folder(const std::optional<std::filesystem::path>& resource_folder,
                                            const std::optional<std::filesystem::path>& dev_fallback);

// The source tree's engine folder in development builds; nothing in release builds.
std::optional<std::filesystem::path> development_engine_folder();

}  // namespace qs::app
