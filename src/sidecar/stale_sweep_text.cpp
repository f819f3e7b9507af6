// The Windows sweep's PowerShell text, portable so that it is tested
// anywhere: the listing command, how it is handed over, and its output read.
#include <charconv>
#include <cstdint>
#include <optional>

#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {
namespace {

// Decodes UTF-8; a byte that starts no valid sequence becomes U+FFFD.
std::u16string utf16_of(std::string_view text) {
  std::u16string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
    // such as 0x80 fits no pattern and gets 0.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    std::uint32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Checked before the loop, so that text[i + k] never reads past the end.
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each further byte adds six bits: 0xC3 0xA9 gives (3 << 6) | 0x29, which is 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. It turns down overlong
    // forms, such as 0xC0 0xAF for "/"; the next line also rejects surrogates and codes past the
    // Unicode range.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && code >= kSmallest[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (!valid) {
      out += u'\xFFFD';
      // Only one byte is passed over, so a good character after a broken lead survives: 0xC3 0x41
      // gives U+FFFD and then "A".
      ++i;
      continue;
    }
    if (code >= 0x10000) {
      // A surrogate pair carries the 20 bits left: U+1F600 becomes 0xF600, so 0xD83D and 0xDE00.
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
  // Written as i + 2 because size() - 2 would wrap round for input shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Without the casts to unsigned char, a byte from 0x80 up could be sign-extended and spoil the
    // other digits.
    const std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  // One byte left over gives two digits and "==", two give three digits and "=": "M" becomes
  // "TQ==".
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

// nullopt when the text is not base64.
std::optional<std::string> from_base64(std::string_view text) {
  static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Empty text passes and decodes to an empty string, not nullopt.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '=') {
      // Padding only at the end, one or two of it.
      if (i + 2 < text.size() || (i + 2 == text.size() && text[i + 1] != '=')) return std::nullopt;
      break;
    }
    const auto digit = kDigits.find(text[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    // The buffer is never cleared: older bits shift out at the top, and only the lowest "bits" of
    // it are still to be used.
    buffer = (buffer << 6) | static_cast<std::uint32_t>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return bytes;
}

}  // namespace

std::string node_listing_script(std::uint16_t port) {
  // @( ) keeps the result an array even with no listener or just one, for -contains below.
  std::string script = "$listening = @(Get-NetTCPConnection -LocalPort " + std::to_string(port) +
                       " -State Listen -ErrorAction SilentlyContinue | ForEach-Object { [uint32]$_.OwningProcess }); ";
  // Inside PowerShell's single quotes a doubled quote stands for one, so the filter reads Name =
  // 'node.exe'.
  script +=
      "Get-CimInstance -ClassName Win32_Process -Filter 'Name = ''node.exe''' -ErrorAction SilentlyContinue | "
      "ForEach-Object { [Console]::Out.Write([string]$_.ProcessId + ' ' + "
      "[int]($listening -contains [uint32]$_.ProcessId) + ' ' + "
      "[Convert]::ToBase64String([System.Text.Encoding]::UTF8.GetBytes([string]$_.CommandLine)) + \"`n\") }";
  return script;
}

std::vector<ListedNode> read_node_listing(std::string_view output) {
  std::vector<ListedNode> listed;
  // A line cut short (PowerShell ended at its limit) has no line break and is not read.
  for (auto end = output.find('\n'); end != std::string_view::npos; end = output.find('\n')) {
    auto line = output.substr(0, end);
    output.remove_prefix(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ListedNode node;
    // from_chars takes no leading blank and fails on an id too large for 32 bits.
    const auto [after_pid, failed] = std::from_chars(line.data(), line.data() + line.size(), node.pid);
    const auto rest = line.substr(static_cast<std::size_t>(after_pid - line.data()));
    // For "12 1 bm9kZQ==" the rest is " 1 bm9kZQ==". The size test comes first, as it guards the
    // three indexed reads.
    if (failed != std::errc() || rest.size() < 3 || rest[0] != ' ' || (rest[1] != '0' && rest[1] != '1') ||
        rest[2] != ' ')
      continue;
    node.listens = rest[1] == '1';
    auto command_line = from_base64(rest.substr(3));
    if (!command_line) continue;
    node.command_line = std::move(*command_line);
    listed.push_back(std::move(node));
  }
  return listed;
}

std::string encoded_command(std::string_view script) {
  std::string bytes;
  for (const char16_t unit : utf16_of(script)) {
    // Low byte first, whatever the machine's own byte order: "A" gives 0x41 0x00, which is "QQA="
    // in base64.
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return base64(bytes);
}

}  // namespace qs::sidecar
