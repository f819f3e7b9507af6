#pragma once
// Environment variables changed for one scope, and programs found on the PATH.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs::test {

// Sets variables while it lives and puts every old value back, or removes the
// variable again, when it ends. Names and values are the system's own
// strings: wide on Windows (where the process environment block is changed),
// narrow elsewhere.
class ScopedEnvironment {
 public:
  using Char = std::filesystem::path::value_type;
  using Text = std::filesystem::path::string_type;

  ScopedEnvironment() = default;
  // nullopt removes the variable for the scope.
  ScopedEnvironment(const Char* name, const std::optional<Text>& value) { set(name, value); }
  // nullptr removes the variable for the scope.
  ScopedEnvironment(const Char* name, const Char* value) { set(name, value); }
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const Char* name, const std::optional<Text>& value);
  // nullptr removes the variable for the scope.
  void set(const Char* name, const Char* value) { set(name, value ? std::optional<Text>(value) : std::nullopt); }

 private:
  std::vector<std::pair<Text, std::optional<Text>>> saved_;
};

// The first executable file of that name in a folder of the PATH.
std::optional<std::filesystem::path> find_on_path(const std::filesystem::path& program);

}  // namespace qs::test
