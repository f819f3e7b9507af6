// The portable half of the stale-engine sweep: the PowerShell command for
// Windows and the command-line judgement for Linux, both testable anywhere.
#include <array>
#include <cstdint>
#include <optional>

#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {
namespace {

// PowerShell reads all of these as a single quote inside a '...' literal.
constexpr std::array<std::string_view, 5> kSingleQuotes = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                                           "\xE2\x80\x9B"};

// Decodes UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    i += length;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (i < bytes.size()) {
    std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace

std::string powershell_literal(std::string_view text) {
  std::string out = "'";
  std::size_t i = 0;
  while (i < text.size()) {
    bool doubled = false;
    for (const auto quote : kSingleQuotes) {
      if (text.substr(i, quote.size()) != quote) continue;
      out += quote;
      out += quote;
      i += quote.size();
      doubled = true;
      break;
    }
    if (!doubled) out += text[i++];
  }
  out += "'";
  return out;
}

std::string stale_sweep_script(std::string_view script_path, std::uint16_t port) {
  // The engine is started as `"...\node.exe" <script>`, the script quoted when
  // it holds a blank; the script must be the last argument, whole.
  std::string script = "$script = " + powershell_literal(script_path) + "; ";
  script +=
      "Get-CimInstance -ClassName Win32_Process -Filter 'Name = ''node.exe''' -ErrorAction SilentlyContinue | "
      "Where-Object { $line = ([string]$_.CommandLine).TrimEnd(); "
      "$line.EndsWith(' ' + $script, [System.StringComparison]::OrdinalIgnoreCase) -or "
      "$line.EndsWith(' \"' + $script + '\"', [System.StringComparison]::OrdinalIgnoreCase) } | "
      "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }; ";
  // What an engine's process tree left listening on the port: node.exe running
  // another script of the engine folder (the folder after a blank, quoted or not).
  script +=
      "$folder = [System.IO.Path]::GetDirectoryName($script) + '\\'; "
      "Get-NetTCPConnection -LocalPort " + std::to_string(port) + " -State Listen -ErrorAction SilentlyContinue | "
      "ForEach-Object { Get-CimInstance -ClassName Win32_Process -Filter ('ProcessId = ' + $_.OwningProcess) "
      "-ErrorAction SilentlyContinue } | "
      "Where-Object { $line = [string]$_.CommandLine; $_.Name -eq 'node.exe' -and "
      "($line.IndexOf(' ' + $folder, [System.StringComparison]::OrdinalIgnoreCase) -ge 0 -or "
      "$line.IndexOf(' \"' + $folder, [System.StringComparison]::OrdinalIgnoreCase) -ge 0) } | "
      "ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }";
  return script;
}

std::string encoded_command(std::string_view script) {
  std::string bytes;
  for (const char16_t unit : utf16_of(script)) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return base64(bytes);
}

namespace {

// The first argument that is no option is the script node runs, taken from
// the working folder when relative.
std::optional<std::filesystem::path> node_script(const std::vector<std::string>& argv,
                                                 const std::filesystem::path& working_folder) {
  if (argv.size() < 2 || std::filesystem::path(argv[0]).filename() != "node") return std::nullopt;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    if (argv[i].empty() || argv[i][0] == '-') continue;
    std::filesystem::path candidate(argv[i]);
    if (candidate.is_relative()) candidate = working_folder / candidate;
    return candidate;
  }
  return std::nullopt;
}

}  // namespace

bool runs_engine_script(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                        const std::filesystem::path& script) {
  const auto candidate = node_script(argv, working_folder);
  if (!candidate) return false;
  std::error_code error;
  if (std::filesystem::equivalent(*candidate, script, error)) return true;
  return candidate->lexically_normal() == std::filesystem::absolute(script, error).lexically_normal();
}

bool runs_script_in_folder(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                           const std::filesystem::path& folder) {
  const auto candidate = node_script(argv, working_folder);
  if (!candidate) return false;
  std::error_code error;
  // Through links too: the folder may be reached by another name.
  const auto real_script = std::filesystem::weakly_canonical(*candidate, error);
  const auto real_folder = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  const auto inside = real_script.lexically_relative(real_folder);
  return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

}  // namespace qs::sidecar
