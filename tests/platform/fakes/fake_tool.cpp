// Stands in for tasklist, taskkill and powershell under Wine, whose own
// tasklist and powershell print nothing useful. Copied into a test folder
// under the tool's name, it appends its arguments to "{name}.log" beside it,
// then prints "{name}.out" and exits with the number in "{name}.exit" when
// those files exist. A tasklist without a recorded output lists the real
// processes, in the formats the program asks for. With "{name}.forward"
// holding a program's path, the call goes on to that program (the system's
// own taskkill) without "/T", the tree option Wine's taskkill lacks. With
// "{name}.hang" present it starts a child of its own that never ends, writes
// both process ids to "{name}.pids" and never ends either: a tool whose
// system service is stuck.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring own_path() {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
  return std::wstring(buffer, length);
}

bool read_file(const std::wstring& path, std::string& text) {
  std::ifstream file(path.c_str(), std::ios::binary);
  if (!file) return false;
  text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

void write_out(const std::string& text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// tasklist /NH [/FO CSV] [/FI "IMAGENAME eq name"] over the live process list.
void list_processes(const std::vector<std::string>& args) {
  bool csv = false;
  std::string only;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (lower(args[i]) == "/fo" && lower(args[i + 1]) == "csv") csv = true;
    if (lower(args[i]) == "/fi" && lower(args[i + 1]).rfind("imagename eq ", 0) == 0) only = lower(args[i + 1].substr(13));
  }
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return;
  std::ostringstream out;
  bool any = false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    const auto name = narrow(entry.szExeFile);
    if (!only.empty() && lower(name) != only) continue;
    any = true;
    if (csv)
      out << '"' << name << "\",\"" << entry.th32ProcessID << "\",\"Console\",\"1\",\"10,000 K\"\r\n";
    else
      out << name << "    " << entry.th32ProcessID << " Console                    1     10,000 K\r\n";
  }
  CloseHandle(snapshot);
  if (!any) out << "INFO: No tasks are running which match the specified criteria.\r\n";
  write_out(out.str());
}

std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  return L"\"" + arg + L"\"";
}

int forward(const std::wstring& program, int count, LPWSTR* args) {
  std::wstring line = quoted(program);
  for (int i = 1; i < count; ++i)
    if (lower(narrow(args[i])) != "/t") line += L" " + quoted(args[i]);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info))
    return 9009;
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  return static_cast<int>(code);
}

constexpr wchar_t kStuckChild[] = L"--stuck-child";

[[noreturn]] void hang_with_a_child(const std::wstring& own, const std::wstring& stem) {
  std::wstring line = quoted(own) + L" " + kStuckChild;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::ofstream pids((stem + L".pids").c_str(), std::ios::binary | std::ios::app);
  pids << GetCurrentProcessId() << "\n";
  if (CreateProcessW(own.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                     &info))
    pids << info.dwProcessId << "\n";
  pids.close();
  for (;;) Sleep(INFINITE);
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 1; i < count; ++i) args.push_back(narrow(wide_args[i]));

  if (count > 1 && std::wstring(wide_args[1]) == kStuckChild)
    for (;;) Sleep(INFINITE);

  const auto path = own_path();
  const auto dot = path.rfind(L'.');
  const auto stem = path.substr(0, dot);

  {
    std::ofstream log((stem + L".log").c_str(), std::ios::binary | std::ios::app);
    for (std::size_t i = 0; i < args.size(); ++i) log << (i ? "|" : "") << args[i];
    log << "\n";
  }

  std::string text;
  if (read_file(stem + L".hang", text)) hang_with_a_child(path, stem);
  if (read_file(stem + L".forward", text)) {
    const int code = forward(std::wstring(text.begin(), text.end()), count, wide_args);
    LocalFree(wide_args);
    return code;
  }
  LocalFree(wide_args);
  if (read_file(stem + L".out", text))
    write_out(text);
  else if (lower(narrow(path.substr(path.rfind(L'\\') + 1))) == "tasklist.exe")
    list_processes(args);

  std::string exit_code;
  if (read_file(stem + L".exit", exit_code)) return std::atoi(exit_code.c_str());
  return 0;
}
