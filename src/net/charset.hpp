#pragma once
// Reply bodies arrive as bytes; the program works with UTF-8 text.
#include <string>
#include <string_view>

namespace qs::net {

// The charset parameter of a Content-Type value, lower-cased; empty when absent.
std::string charset_of(std::string_view content_type);

// Decodes a body by its Content-Type. UTF-8 unless the type names another
// charset; bytes that do not decode become U+FFFD. Besides UTF-8 this knows
// windows-1252 under every label the web maps to it (iso-8859-1, latin1,
// us-ascii, cp1252, ...), so Latin-1 text reads as browsers read it. Unknown
// charsets are read as UTF-8.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace qs::net
