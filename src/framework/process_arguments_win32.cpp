/*
 * Splits the process's wide command line into UTF-8 strings, with an empty list when the split
 * fails; LocalFree releases the split array.
 */
#include <windows.h>
#include <shellapi.h>

#include "core/windows_text.hpp"
#include "framework/builder.hpp"

namespace qs::fw {

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(windows_text::utf8_lossy(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace qs::fw
