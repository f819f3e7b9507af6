#pragma once
// Reading back what the Windows sweep hands PowerShell: the -EncodedCommand
// value, a single-quoted literal the way PowerShell's tokenizer reads it, and
// the rule that picks the engine's processes by their command line.
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qs::sidecar::testing {

inline constexpr std::string_view kQuotes[] = {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"};

inline std::size_t quote_at(std::string_view text, std::size_t at) {
  for (const auto quote : kQuotes)
    if (text.substr(at, quote.size()) == quote) return quote.size();
  return 0;
}

// How PowerShell reads a single-quoted literal at the start of the text: any
// of its single quotes ends it, unless another one follows, which is then
// taken as a character. Gives the value and the length of the literal.
inline std::optional<std::pair<std::string, std::size_t>> read_literal(std::string_view text) {
  std::size_t at = quote_at(text, 0);
  if (at == 0) return std::nullopt;
  std::string value;
  while (at < text.size()) {
    if (const auto quote = quote_at(text, at)) {
      const auto next = quote_at(text, at + quote);
      if (next == 0) return std::pair(value, at + quote);
      value += text.substr(at + quote, next);
      at += quote + next;
      continue;
    }
    value += text[at++];
  }
  return std::nullopt;
}

inline std::string decoded_utf16le_base64(const std::string& encoded) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : encoded) {
    if (c == '=') break;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(digits.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < units.size())
      code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00);
    if (code < 0x80) {
      text += static_cast<char>(code);
    } else if (code < 0x800) {
      text += static_cast<char>(0xC0 | (code >> 6));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      text += static_cast<char>(0xE0 | (code >> 12));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      text += static_cast<char>(0xF0 | (code >> 18));
      text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return text;
}

// What the sweep's Where-Object rule answers for a process with this command
// line, read from the script the way PowerShell runs it: the script path from
// `$script = '...'`, `$line` the command line with its end trimmed, and a
// chain of `$line.EndsWith(<sum>, [System.StringComparison]::OrdinalIgnoreCase)`
// joined by -or, each <sum> made of single-quoted literals and $script.
// nullopt when the script has any other shape: a changed rule is read anew
// here before it can pass.
inline std::optional<bool> sweep_rule_matches(std::string_view script, std::string_view command_line) {
  const std::string_view assignment = "$script = ";
  if (!script.starts_with(assignment)) return std::nullopt;
  const auto path = read_literal(script.substr(assignment.size()));
  if (!path) return std::nullopt;
  const std::string_view open = "Where-Object { $line = ([string]$_.CommandLine).TrimEnd(); ";
  const auto block = script.find(open);
  if (block == std::string_view::npos) return std::nullopt;
  auto rest = script.substr(block + open.size());
  rest = rest.substr(0, rest.find(" } |"));

  auto trimmed = command_line;
  while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.remove_suffix(1);
  const auto folded = [](std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string_view call = "$line.EndsWith(";
  const std::string_view comparison = ", [System.StringComparison]::OrdinalIgnoreCase)";
  bool any = false;
  for (;;) {
    if (!rest.starts_with(call)) return std::nullopt;
    rest.remove_prefix(call.size());
    std::string suffix;
    for (;;) {
      if (rest.starts_with("$script")) {
        suffix += path->first;
        rest.remove_prefix(7);
      } else if (const auto literal = read_literal(rest)) {
        suffix += literal->first;
        rest.remove_prefix(literal->second);
      } else {
        return std::nullopt;
      }
      if (!rest.starts_with(" + ")) break;
      rest.remove_prefix(3);
    }
    if (!rest.starts_with(comparison)) return std::nullopt;
    rest.remove_prefix(comparison.size());
    any = any || folded(trimmed).ends_with(folded(suffix));
    if (rest.empty()) return any;
    if (!rest.starts_with(" -or ")) return std::nullopt;
    rest.remove_prefix(5);
  }
}

// What the sweep's second rule answers for a process (its image name and
// command line) that listens on `port`: `$folder` is the script's folder with
// a backslash, the listeners come from Get-NetTCPConnection on that port, and
// the Where-Object asks for node.exe and a chain of
// `$line.IndexOf(<sum>, [System.StringComparison]::OrdinalIgnoreCase) -ge 0`
// joined by -or, each <sum> made of single-quoted literals and $folder.
// nullopt when the script has any other shape.
inline std::optional<bool> listener_rule_matches(std::string_view script, std::uint16_t port, std::string_view name,
                                                 std::string_view command_line) {
  const std::string_view assignment = "$script = ";
  if (!script.starts_with(assignment)) return std::nullopt;
  const auto path = read_literal(script.substr(assignment.size()));
  if (!path) return std::nullopt;
  const std::string_view folder_line = "$folder = [System.IO.Path]::GetDirectoryName($script) + '\\'; ";
  const auto folder_at = script.find(folder_line);
  if (folder_at == std::string_view::npos) return std::nullopt;
  const auto folder = path->first.substr(0, path->first.rfind('\\') + 1);
  auto rest = script.substr(folder_at + folder_line.size());
  const auto listeners = "Get-NetTCPConnection -LocalPort " + std::to_string(port) + " -State Listen ";
  if (!rest.starts_with(listeners)) return std::nullopt;
  const std::string_view open =
      "Where-Object { $line = [string]$_.CommandLine; $_.Name -eq 'node.exe' -and (";
  const auto block = rest.find(open);
  if (block == std::string_view::npos) return std::nullopt;
  rest = rest.substr(block + open.size());
  const auto close = rest.find(") } |");
  if (close == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, close);

  const auto folded = [](std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string_view call = "$line.IndexOf(";
  const std::string_view comparison = ", [System.StringComparison]::OrdinalIgnoreCase) -ge 0";
  bool any = false;
  for (;;) {
    if (!rest.starts_with(call)) return std::nullopt;
    rest.remove_prefix(call.size());
    std::string part;
    for (;;) {
      if (rest.starts_with("$folder")) {
        part += folder;
        rest.remove_prefix(7);
      } else if (const auto literal = read_literal(rest)) {
        part += literal->first;
        rest.remove_prefix(literal->second);
      } else {
        return std::nullopt;
      }
      if (!rest.starts_with(" + ")) break;
      rest.remove_prefix(3);
    }
    if (!rest.starts_with(comparison)) return std::nullopt;
    rest.remove_prefix(comparison.size());
    any = any || folded(command_line).find(folded(part)) != std::string::npos;
    if (rest.empty()) return folded(name) == "NODE.EXE" && any;
    if (!rest.starts_with(" -or ")) return std::nullopt;
    rest.remove_prefix(5);
  }
}

}  // namespace qs::sidecar::testing
