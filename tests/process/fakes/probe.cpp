// A small stand-in program for the process tests. It writes what it was given
// (arguments, working folder, environment, every byte of standard input up to
// its end) to a record file, so a test can see exactly what a child received.
//
// On Windows the record also holds the command line exactly as the process
// got it (GetCommandLineW), which is what the system shows of a process.
//
// By the name it is run under:
//   node[.exe]        records into "<own folder>/node-<pid>.record", then waits
//                     to be ended (an engine that never answers);
//   powershell[.exe], tasklist[.exe], taskkill[.exe]
//                     records into "<own folder>/<name>-<pid>.record" without
//                     reading standard input, then exits 0 (a planted tool
//                     that shows whether it was started);
// otherwise by its first argument:
//   record FILE [wait]  records into FILE, then exits 0 or waits to be ended;
//   exit CODE           exits with CODE;
//   print OUT ERR       writes OUT bytes to standard output and ERR to standard error;
//   sleep               waits to be ended.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
extern "C" char** environ;
#endif

namespace {

#ifdef _WIN32
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
  return text;
}

std::vector<std::string> arguments(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrow(wide[i]));
  LocalFree(wide);
  return args;
}

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) entries.push_back(narrow(entry));
  FreeEnvironmentStringsW(block);
  return entries;
}

std::filesystem::path own_path() {
  wchar_t buffer[32768];
  const DWORD size = GetModuleFileNameW(nullptr, buffer, 32768);
  return std::filesystem::path(std::wstring(buffer, size));
}

std::string read_all_input() {
  std::string bytes;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(input, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

unsigned long own_pid() { return GetCurrentProcessId(); }
std::string working_folder() { return narrow(std::filesystem::current_path().native()); }
std::string text_of(const std::filesystem::path& path) { return narrow(path.native()); }
FILE* open_for_writing(const std::filesystem::path& path) { return _wfopen(path.c_str(), L"wb"); }
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::vector<std::string> environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::filesystem::path own_path() { return std::filesystem::read_symlink("/proc/self/exe"); }

std::string read_all_input() {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(0, buffer, sizeof buffer);
    if (got > 0) bytes.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  return bytes;
}

unsigned long own_pid() { return static_cast<unsigned long>(::getpid()); }
std::string working_folder() { return std::filesystem::current_path().string(); }
std::string text_of(const std::filesystem::path& path) { return path.string(); }
FILE* open_for_writing(const std::filesystem::path& path) { return std::fopen(path.c_str(), "wb"); }
#endif

// Line breaks and backslashes escaped, so every value stays on one line.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Written under a temporary name, then renamed, so a reader never sees half a record.
void write_record(const std::filesystem::path& file, const std::vector<std::string>& args, bool with_input) {
  std::string text = "pid=" + std::to_string(own_pid()) + "\n";
  text += "cwd=" + escaped(working_folder()) + "\n";
#ifdef _WIN32
  text += "cmdline=" + escaped(narrow(GetCommandLineW())) + "\n";
#endif
  for (std::size_t i = 1; i < args.size(); ++i) text += "arg=" + escaped(args[i]) + "\n";
  for (const auto& entry : environment()) text += "env=" + escaped(entry) + "\n";
  if (with_input) text += "stdin=" + hex(read_all_input()) + "\n";
  text += "end\n";
  auto temporary = file;
  temporary += ".tmp";
  FILE* out = open_for_writing(temporary);
  if (!out) std::exit(90);
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) std::exit(91);
}

[[noreturn]] void wait_to_be_ended() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

void write_repeated(FILE* stream, char c, long count) {
  const std::string chunk(4096, c);
  while (count > 0) {
    const long now = count < 4096 ? count : 4096;
    std::fwrite(chunk.data(), 1, static_cast<std::size_t>(now), stream);
    count -= now;
  }
  std::fflush(stream);
}

std::string lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = arguments(argc, argv);
  const auto self = own_path();
  const auto role = lower(text_of(self.stem()));
  const auto own_folder = self.parent_path();
  if (role == "node") {
    write_record(own_folder / ("node-" + std::to_string(own_pid()) + ".record"), args, true);
    wait_to_be_ended();
  }
  if (role == "powershell" || role == "tasklist" || role == "taskkill") {
    write_record(own_folder / (role + "-" + std::to_string(own_pid()) + ".record"), args, false);
    return 0;
  }
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "record" && args.size() > 2) {
    write_record(std::filesystem::path(std::u8string(args[2].begin(), args[2].end())), args, true);
    if (args.size() > 3 && args[3] == "wait") wait_to_be_ended();
    return 0;
  }
  if (mode == "exit" && args.size() > 2) return std::atoi(args[2].c_str());
  if (mode == "print" && args.size() > 3) {
    write_repeated(stdout, 'o', std::atol(args[2].c_str()));
    write_repeated(stderr, 'e', std::atol(args[3].c_str()));
    return 0;
  }
  if (mode == "sleep") wait_to_be_ended();
  return 64;
}
