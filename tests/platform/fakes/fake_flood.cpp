// A tool whose output has no end: it writes to standard output without
// pause, from eight threads in large writes, so that the pipe always holds
// more than has been read.
//   fake_flood          writes until it is ended;
//   fake_flood BYTES    writes exactly that many bytes of 'f', then exits 0.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

const std::string kChunk(1 << 20, 'f');

void write_without_end() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD written = 0;
  while (WriteFile(out, kChunk.data(), static_cast<DWORD>(kChunk.size()), &written, nullptr)) {
  }
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (count > 1) {
    long long left = _wtoi64(args[1]);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    while (left > 0) {
      DWORD written = 0;
      const auto now = static_cast<DWORD>(left < static_cast<long long>(kChunk.size()) ? left : kChunk.size());
      if (!WriteFile(out, kChunk.data(), now, &written, nullptr)) return 1;
      left -= written;
    }
    return 0;
  }
  std::thread writers[7];
  for (auto& writer : writers) writer = std::thread(write_without_end);
  write_without_end();
  for (auto& writer : writers) writer.join();
  return 0;
}
