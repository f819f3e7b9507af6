#pragma once
// Windows text as the rest of the program reads it: UTF-8. The system's error
// texts come in the user's language, so they are asked for in UTF-16 and
// converted here, never through the local ANSI code page.
#include <optional>
#include <string>
#include <string_view>

namespace qs::windows_text {

// Invalid sequences (a lone surrogate) become U+FFFD.
std::string utf8_lossy(std::wstring_view wide);

// nullopt when the text holds an invalid sequence.
std::optional<std::string> utf8_strict(std::wstring_view wide);

// The system's message text for an error code (a Win32 error, a Winsock error
// or an HRESULT), white space trimmed at both ends; "system error 0x{:08X}"
// when the system has none.
std::string system_error_text(unsigned long code);

}  // namespace qs::windows_text
