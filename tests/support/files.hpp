#pragma once
// Scratch folders and whole files for the tests.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qs::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it afterwards. The name (it may hold blanks) gets a unique suffix.
class TempFolder {
 public:
  explicit TempFolder(const std::filesystem::path& name = "qs-test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The file's lines without their line ends ("\n" or "\r\n"), empty ones included.
std::vector<std::string> read_lines(const std::filesystem::path& path);

// Replaces the file's bytes, creating its folder first; `perms` are set afterwards when given.
void write_text(const std::filesystem::path& path, std::string_view text,
                std::optional<std::filesystem::perms> perms = std::nullopt);

// A path's text in UTF-8, and back, the same on every system.
std::string utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

// Sets the modification time of a file or folder on the wall clock.
void set_modified(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

}  // namespace qs::test
