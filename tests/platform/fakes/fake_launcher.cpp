// A launcher as package-manager shims are: Windows has no exec, so it starts
// the real program as its child and waits for it.
//   fake_launcher [--own-job] PIDFILE PROGRAM [ARGS...]
//       starts PROGRAM (with --own-job inside a job of the launcher's own,
//       as some shims do), writes the child's process id to PIDFILE, waits
//       for it and exits with its code;
//   fake_launcher --sleep       waits to be ended;
//   fake_launcher --exit CODE   exits with CODE.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  return L"\"" + arg + L"\"";
}

// Written under another name first, so a reader never sees half an id.
void write_pid(const std::wstring& file, DWORD pid) {
  {
    std::ofstream out((file + L".tmp").c_str(), std::ios::binary);
    out << pid;
  }
  MoveFileExW((file + L".tmp").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int launch(int count, wchar_t** args, int first, bool own_job) {
  if (count < first + 2) return 64;
  std::wstring line = quoted(args[first + 1]);
  for (int i = first + 2; i < count; ++i) line += L" " + quoted(args[i]);
  HANDLE job = nullptr;
  if (own_job) {
    // No limits: the child may outlive this launcher, as with a plain one.
    job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return 65;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(args[first + 1], line.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW | (own_job ? CREATE_SUSPENDED : 0), nullptr, nullptr, &startup, &info))
    return 66;
  if (own_job) {
    // Inside the job this launcher itself was started in: the jobs nest.
    if (!AssignProcessToJobObject(job, info.hProcess)) {
      TerminateProcess(info.hProcess, 1);
      return 67;
    }
    ResumeThread(info.hThread);
  }
  write_pid(args[first], info.dwProcessId);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  return static_cast<int>(code);
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count < 2) return 64;
  const std::wstring mode = args[1];
  if (mode == L"--sleep")
    for (;;) Sleep(INFINITE);
  if (mode == L"--exit" && count > 2) return _wtoi(args[2]);
  if (mode == L"--own-job") return launch(count, args, 2, true);
  return launch(count, args, 1, false);
}
