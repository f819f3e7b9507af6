#pragma once
// Replacing a file so that a reader, or a power cut, only ever sees the old
// whole file or the new whole file.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace qs::platform {

// Writes "{prefix}.{pid}.tmp" beside the target with the given mode, flushes
// it to the disk and renames it over the target. Errors carry the system's text.
Result<> replace_file_durably(const std::filesystem::path& target, std::string_view temporary_prefix,
                              std::string_view bytes, mode_t mode);

}  // namespace qs::platform
