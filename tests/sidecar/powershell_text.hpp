#pragma once
// Reading back what the Windows sweep hands PowerShell: the -EncodedCommand
// value, and a single-quoted literal the way PowerShell's tokenizer reads it.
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

}  // namespace qs::sidecar::testing
