/*
 * Turns reply bytes into UTF-8 text. The charset parameter is cut out of the Content-Type and
 * lower-cased, then matched against a fixed list of labels: a match decodes byte by byte as
 * windows-1252, anything else, including no charset, goes through the UTF-8 check that replaces
 * invalid sequences. The functions keep no state between calls, and malformed input yields
 * replacement characters, not an error.
 */
#include "net/charset.hpp"

#include <array>
#include <cstdint>

namespace qs::net {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = lower(c);
  return out;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Stops at the three-byte form, so code points must stay below 0x10000; the largest one passed
// here is 0x2122. For example, 0x20AC becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// windows-1252 bytes 0x80..0x9F; the rest of the range is Latin-1 itself.
constexpr std::array<std::uint16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string windows1252(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte <= 0x9F) {
      append_utf8(out, kWindows1252High[byte - 0x80]);
    } else {
      append_utf8(out, byte);
    }
  }
  return out;
}

// The comparison is exact, so the label must already be lower-case, as charset_of returns it.
bool is_windows1252_label(std::string_view label) {
  static constexpr std::array<std::string_view, 17> kLabels = {
      "ansi_x3.4-1968", "ascii",      "cp1252",    "cp819",          "csisolatin1", "ibm819",
      "iso-8859-1",     "iso-ir-100", "iso8859-1", "iso88591",       "iso_8859-1",  "iso_8859-1:1987",
      "l1",             "latin1",     "us-ascii",  "windows-1252",   "x-cp1252"};
  for (const auto known : kLabels) {
    if (known == label) return true;
  }
  return false;
}

}  // namespace

// The first charset parameter wins, and its name matches in any case: `text/html; Charset="UTF-8"`
// gives `utf-8`.
std::string charset_of(std::string_view content_type) {
  auto rest = content_type;
  const auto first = rest.find(';');
  if (first == std::string_view::npos) return {};
  rest.remove_prefix(first + 1);
  while (!rest.empty()) {
    const auto end = rest.find(';');
    auto parameter = trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (lowered(trimmed(parameter.substr(0, equals))) != "charset") continue;
    auto value = trimmed(parameter.substr(equals + 1));
    // The size check keeps a single quote character from counting as both the opening and the
    // closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return lowered(trimmed(value));
  }
  return {};
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const auto size = bytes.size();
  const auto at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  while (i < size) {
    const auto lead = at(i);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Continuation count and the bounds of the first continuation byte,
    // which rule out overlong forms, surrogates and code points past U+10FFFF.
    int needed = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead == 0xE0) {
      needed = 2, low = 0xA0;
    } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
      needed = 2;
    } else if (lead == 0xED) {
      needed = 2, high = 0x9F;
    } else if (lead == 0xF0) {
      needed = 3, low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      needed = 3;
    } else if (lead == 0xF4) {
      needed = 3, high = 0x8F;
    } else {
      // Bytes 80 to C1 and F5 to FF cannot start a sequence; each one is replaced by itself.
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    bool complete = true;
    for (int k = 0; k < needed; ++k, ++next) {
      if (next >= size || at(next) < low || at(next) > high) {
        complete = false;
        break;
      }
      // Only the first continuation byte has narrowed bounds; later ones may be anything from 80
      // to BF.
      low = 0x80;
      high = 0xBF;
    }
    if (complete) {
      out.append(bytes.substr(i, next - i));
    } else {
      // One replacement for the longest valid prefix of the sequence.
      out += kReplacement;
    }
    // After a failure, next still points at the byte that did not fit, so that byte is read again
    // as a possible lead: E2 82 41 gives one U+FFFD and then "A", and no valid character is
    // swallowed.
    i = next;
  }
  return out;
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
  // ASCII and Latin-1 labels take this branch too, so byte 0x80 under `us-ascii` becomes U+20AC
  // instead of U+FFFD.
  if (is_windows1252_label(charset_of(content_type))) return windows1252(bytes);
  return utf8_lossy(bytes);
}

}  // namespace qs::net
