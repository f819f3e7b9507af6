// A library whose clean-up at the process's end says so on standard output:
// ExitProcess runs every library's clean-up, ending the process at once runs
// none.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) {
    static const char kText[] = "library clean-up ran\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kText, sizeof kText - 1, &written, nullptr);
  }
  return TRUE;
}
