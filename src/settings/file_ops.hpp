#pragma once
// The few file-system calls the settings store needs with exact outcomes
// (which std::filesystem blurs): "already exists" apart from other failures,
// data flushed to disk, nanosecond modification times, a rename that replaces
// and one that never does, and the system's reason when a call fails.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qs::settings::files {

std::uint32_t current_process_id();

enum class MakeDirectory { Created, AlreadyExists, Failed };
// One level only.
MakeDirectory make_directory(const std::filesystem::path& path);
// An empty directory, one level.
bool remove_directory(const std::filesystem::path& path);
// A file, never a directory.
bool remove_file(const std::filesystem::path& path);

// Last modification on the wall clock; nullopt when the metadata cannot be read.
std::optional<std::chrono::system_clock::time_point> modified_at(const std::filesystem::path& path);

// What a path names (links followed): nothing, a file, or anything else
// (a folder, a device, a socket).
enum class EntryKind { Missing, File, Other };
EntryKind entry_kind(const std::filesystem::path& path);

// The whole file, or the system's reason it could not be read.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates or truncates, writes everything and flushes the data to the disk
// before succeeding; a failure carries the system's reason.
Result<> write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// Renames, replacing the target when it exists.
bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames only when nothing is at the target: false when something is.
Result<bool> rename_unless_taken(const std::filesystem::path& from, const std::filesystem::path& to);

// The path as UTF-8 text for messages.
std::string display(const std::filesystem::path& path);

}  // namespace qs::settings::files
