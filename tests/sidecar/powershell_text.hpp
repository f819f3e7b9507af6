/*
 * Converts test text in two directions that are not inverses of each other: one way takes base64
 * of UTF-16LE to UTF-8, the other takes bytes as they are to base64. Both move bits through a
 * small buffer and keep no state between calls.
 */
#pragma once
// Reading back what the Windows sweep hands PowerShell (the -EncodedCommand
// value), and writing what PowerShell's listing prints (base64 of UTF-8).
#include <cstdint>
#include <string>

namespace qs::sidecar::testing {

// Expects plain base64 digits without line breaks and stops at the first "=". "QQA=" gives the
// bytes 41 00, which are one unit, "A".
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
      // Bits already used stay in the buffer above the wanted byte; the mask cuts them off.
      bytes += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8));
  std::string text;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::uint32_t code = units[i];
    // A surrogate pair is one code point: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex).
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

inline std::string base64_of(const std::string& bytes) {
  static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : bytes) {
    // Without the unsigned cast, a byte from 0x80 up could extend its sign over the bits still
    // waiting.
    buffer = (buffer << 8) | static_cast<unsigned char>(c);
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += digits[(buffer >> bits) & 63];
    }
  }
  // One leftover byte leaves 2 bits, two leave 4; they are filled up with zeros to a last digit,
  // so "A" becomes "QQ==".
  if (bits > 0) out += digits[(buffer << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

}  // namespace qs::sidecar::testing
