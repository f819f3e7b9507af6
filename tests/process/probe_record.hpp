#pragma once
// Reads the record files that the probe program (fakes/probe.cpp) writes.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/waiting.hpp"

namespace qs::testing {

struct ProbeRecord {
  unsigned long pid = 0;
  std::string cwd;
  std::string command_line;  // Windows only: as GetCommandLineW gave it
  std::vector<std::string> args;
  std::vector<std::string> env;  // "NAME=value"
  std::optional<std::string> stdin_bytes;

  // Every value of a variable (more than one means a duplicate entry).
  std::vector<std::string> values_of(const std::string& name, bool ignore_case = false) const {
    std::vector<std::string> values;
    for (const auto& entry : env) {
      const auto equals = entry.find('=', 1);
      if (equals == std::string::npos) continue;
      auto entry_name = entry.substr(0, equals);
      auto wanted = name;
      if (ignore_case) {
        for (auto* text : {&entry_name, &wanted})
          for (auto& c : *text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
      if (entry_name == wanted) values.push_back(entry.substr(equals + 1));
    }
    return values;
  }
};

inline std::string unescaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

inline std::string from_hex(const std::string& digits) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

// nullopt while the file is missing or incomplete.
inline std::optional<ProbeRecord> read_probe_record(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  ProbeRecord record;
  std::string line;
  bool complete = false;
  while (std::getline(in, line)) {
    if (line == "end") complete = true;
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const auto key = line.substr(0, equals);
    const auto value = line.substr(equals + 1);
    if (key == "pid") record.pid = std::stoul(value);
    else if (key == "cwd") record.cwd = unescaped(value);
    else if (key == "cmdline") record.command_line = unescaped(value);
    else if (key == "arg") record.args.push_back(unescaped(value));
    else if (key == "env") record.env.push_back(unescaped(value));
    else if (key == "stdin") record.stdin_bytes = from_hex(value);
  }
  if (!complete) return std::nullopt;
  return record;
}

inline std::optional<ProbeRecord> wait_for_probe_record(const std::filesystem::path& file,
                                                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::optional<ProbeRecord> record;
  test::eventually([&] { return (record = read_probe_record(file)).has_value(); }, limit);
  return record;
}

// The records in a folder whose names begin with a prefix ("node-"), in any order.
inline std::vector<ProbeRecord> probe_records_in(const std::filesystem::path& folder, const std::string& prefix) {
  std::vector<ProbeRecord> records;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const auto name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0 || entry.path().extension() != ".record") continue;
    if (auto record = read_probe_record(entry.path())) records.push_back(std::move(*record));
  }
  return records;
}

// A path the program under test can open: under Wine, a Unix path is reached
// through the drive that maps the root folder.
inline std::filesystem::path host_path(const std::string& unix_path) {
#ifdef _WIN32
  if (!unix_path.empty() && unix_path[0] == '/') return std::filesystem::path("Z:" + unix_path).make_preferred();
#endif
  return std::filesystem::path(unix_path);
}

}  // namespace qs::testing
