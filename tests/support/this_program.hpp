#pragma once
// The running test executable itself.
#include <filesystem>
#include <string>

namespace qs::test {

// Where this executable lives.
std::filesystem::path executable_path();

// Its folder, where the helper programs of a suite are built beside it.
std::filesystem::path executable_folder();

// Its file name, as the system's process tables show it.
std::string executable_name();

// Cross-built tests run under Wine, which lacks some of Windows' answers.
bool running_under_wine();

}  // namespace qs::test
