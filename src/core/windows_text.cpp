/*
 * Converts UTF-16 text to UTF-8 and turns system error codes into readable messages. The lossy and
 * strict conversions share narrow and differ in the flags they pass and in how they read an empty
 * result.
 */
#include "core/windows_text.hpp"

#include <windows.h>

#include <cstdio>

namespace qs::windows_text {
namespace {

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Cuts the end first, so text of white space alone is already empty when the front is scanned.
std::string trimmed(std::string text) {
  while (!text.empty() && is_white_space(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && is_white_space(text[start])) ++start;
  return text.substr(start);
}

std::string narrow(std::wstring_view wide, DWORD flags) {
  if (wide.empty()) return {};
  // The first call only measures, the second fills. The length is passed explicitly, so no
  // terminator is counted: "é" is one UTF-16 unit and gives size 2.
  const int size =
      WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::string utf8_lossy(std::wstring_view wide) { return narrow(wide, 0); }

std::optional<std::string> utf8_strict(std::wstring_view wide) {
  // Answered up front because narrow returns an empty string for failure as well.
  if (wide.empty()) return std::string();
  auto out = narrow(wide, WC_ERR_INVALID_CHARS);
  if (out.empty()) return std::nullopt;
  return out;
}

std::string system_error_text(unsigned long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer) text = trimmed(utf8_lossy(std::wstring_view(buffer, length)));
  // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the buffer, which the caller must
  // release with LocalFree.
  if (buffer) LocalFree(buffer);
  // Also covers a message of white space alone. Code 5 without a text gives "system error
  // 0x00000005".
  if (text.empty()) {
    char fallback[48];
    std::snprintf(fallback, sizeof fallback, "system error 0x%08lX", code);
    text = fallback;
  }
  return text;
}

}  // namespace qs::windows_text
