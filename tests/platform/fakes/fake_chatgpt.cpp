// Stands in for ChatGPT.exe: records its arguments in "ChatGPT.args" beside
// it, then runs until it is killed (at most a minute, so a failed test leaves
// nothing behind for long). With "exit-at-once" beside it, it ends at once.
#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <string>

int main() {
  wchar_t buffer[MAX_PATH * 4];
  const std::wstring path(buffer, GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4));
  const auto folder = path.substr(0, path.rfind(L'\\') + 1);

  int count = 0;
  LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
  {
    std::wofstream record((folder + L"ChatGPT.args").c_str(), std::ios::app);
    for (int i = 1; i < count; ++i) record << args[i] << L"\n";
  }
  LocalFree(args);

  if (GetFileAttributesW((folder + L"exit-at-once").c_str()) != INVALID_FILE_ATTRIBUTES) return 1;
  Sleep(60 * 1000);
  return 0;
}
