// Child processes on Win32. A child gets exactly the handles listed for it
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST), and the end of a pipe that stays here
// is never inheritable, so no child, whichever thread starts it, holds the
// write end of another child's input and keeps it from seeing end of input.
#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "platform/process.hpp"
#include "platform/windows/limited_run.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform {
namespace {

using win32::UniqueHandle;

std::string last_error() { return win32::last_error_text(); }

// One argument as CommandLineToArgvW and the C runtime read it back.
void append_quoted(std::wstring& line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring command_line(const SpawnOptions& options) {
  std::wstring line;
  append_quoted(line, options.program.native());
  for (const auto& arg : options.args) {
    line += L' ';
    append_quoted(line, win32::to_wide(arg));
  }
  return line;
}

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// The name of an entry "NAME=value"; the hidden per-drive entries ("=C:=C:\")
// keep their leading "=".
std::wstring_view name_of(std::wstring_view entry) {
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

Result<std::wstring> environment_block(const SpawnOptions& options) {
  std::vector<std::pair<std::wstring, std::wstring>> added;
  for (const auto& [name, value] : options.env) {
    if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos)
      return fail("invalid environment variable " + name);
    added.emplace_back(win32::to_wide(name), win32::to_wide(value));
  }
  std::vector<std::wstring> removed;
  for (const auto& name : options.env_removed) removed.push_back(win32::to_wide(name));
  std::wstring block;
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      const bool replaced =
          std::any_of(added.begin(), added.end(), [&](const auto& pair) { return same_name(name_of(text), pair.first); }) ||
          std::any_of(removed.begin(), removed.end(), [&](const auto& name) { return same_name(name_of(text), name); });
      if (replaced) continue;
      block += text;
      block += L'\0';
    }
    FreeEnvironmentStringsW(inherited);
  }
  for (const auto& [name, value] : added) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

SECURITY_ATTRIBUTES inheritable() { return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE}; }

Result<UniqueHandle> open_null_device(DWORD access) {
  auto attributes = inheritable();
  HANDLE handle = CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_error());
  return UniqueHandle(handle);
}

struct PipeEnds {
  UniqueHandle ours;    // never inheritable
  UniqueHandle childs;  // inheritable, handed to the child only through its handle list
};

Result<PipeEnds> make_pipe(bool child_reads) {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, nullptr, 0)) return fail(last_error());
  UniqueHandle read_end(read);
  UniqueHandle write_end(write);
  HANDLE childs = child_reads ? read : write;
  if (!SetHandleInformation(childs, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return fail(last_error());
  if (child_reads) return PipeEnds{std::move(write_end), std::move(read_end)};
  return PipeEnds{std::move(read_end), std::move(write_end)};
}

// This program's own stream, as an inheritable copy; the null device when the
// program has none (a program without a console).
Result<UniqueHandle> inherited_stream(DWORD which, DWORD access) {
  HANDLE own = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (own && own != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return UniqueHandle(copy);
  return open_null_device(access);
}

class AttributeList {
 public:
  explicit AttributeList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialised_ = true;
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~AttributeList() {
    if (initialised_) DeleteProcThreadAttributeList(get());
  }
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<HANDLE> handles_;  // must outlive the list
  std::vector<char> storage_;
  bool initialised_ = false;
  bool ok_ = false;
};

// Reads what the pipe holds without blocking; false once the writer has gone.
bool read_available(UniqueHandle& pipe, std::string& into) {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
      pipe.reset();
      return false;
    }
    if (available == 0) return true;
    std::string buffer(std::min<DWORD>(available, 65536), '\0');
    DWORD got = 0;
    if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      pipe.reset();
      return false;
    }
    into.append(buffer.data(), got);
  }
}

class Win32Child final : public ChildProcess {
 public:
  Win32Child(UniqueHandle process, std::uint32_t pid, UniqueHandle stdin_write, UniqueHandle stdout_read,
             UniqueHandle stderr_read)
      : process_(std::move(process)),
        pid_(pid),
        stdin_(std::move(stdin_write)),
        stdout_(std::move(stdout_read)),
        stderr_(std::move(stderr_read)) {}

  std::uint32_t pid() const override { return pid_; }

  Result<> write_stdin(std::string_view bytes) override {
    if (!stdin_) return fail("standard input is not a pipe");
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
      if (!WriteFile(stdin_.get(), bytes.data(), chunk, &written, nullptr)) return fail(last_error());
      bytes.remove_prefix(written);
    }
    return ok();
  }

  void close_stdin() override { stdin_.reset(); }

  Result<std::optional<int>> try_wait() override {
    if (exit_code_) return exit_code_;
    const DWORD state = WaitForSingleObject(process_.get(), 0);
    if (state == WAIT_TIMEOUT) return std::optional<int>();
    if (state != WAIT_OBJECT_0) return fail(last_error());
    return record_exit_code();
  }

  Result<int> wait() override {
    auto code = wait_for(INFINITE);
    if (!code) return fail(code.error());
    return **code;
  }

  // Waits up to the time given (INFINITE: for good), reading captured output
  // meanwhile so that a full pipe never holds the child up; nullopt when it
  // still runs.
  Result<std::optional<int>> wait_for(DWORD milliseconds) {
    if (exit_code_) return exit_code_;
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (;;) {
      const bool capturing = stdout_ || stderr_;
      const ULONGLONG now = GetTickCount64();
      const DWORD left = milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(deadline > now ? deadline - now : 0);
      const DWORD state = WaitForSingleObject(process_.get(), capturing ? std::min<DWORD>(left, 10) : left);
      if (stdout_) read_available(stdout_, stdout_text_);
      if (stderr_) read_available(stderr_, stderr_text_);
      if (state == WAIT_TIMEOUT) {
        if (left == 0) return std::optional<int>();
        continue;
      }
      if (state != WAIT_OBJECT_0) return fail(last_error());
      return record_exit_code();
    }
  }

  Result<> kill() override {
    if (exit_code_) return ok();
    if (TerminateProcess(process_.get(), 1)) return ok();
    const auto error = last_error();
    // Ending a process that has just ended is no failure.
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return ok();
    return fail(error);
  }

  // A tree of one until the job-object support lands.
  bool in_tree(std::uint32_t pid) override { return pid == pid_; }
  Result<> kill_tree() override { return kill(); }
  bool wait_tree(std::chrono::milliseconds limit) override {
    auto ended = wait_for(static_cast<DWORD>(limit.count()));
    return ended && ended->has_value();
  }

  std::string take_stdout() override { return take(stdout_, stdout_text_); }
  std::string take_stderr() override { return take(stderr_, stderr_text_); }

 private:
  Result<std::optional<int>> record_exit_code() {
    DWORD code = 0;
    if (!GetExitCodeProcess(process_.get(), &code)) return fail(last_error());
    exit_code_ = static_cast<int>(code);
    return exit_code_;
  }

  static std::string take(UniqueHandle& pipe, std::string& text) {
    if (pipe) read_available(pipe, text);
    return std::exchange(text, std::string());
  }

  UniqueHandle process_;
  std::uint32_t pid_;
  UniqueHandle stdin_;
  UniqueHandle stdout_;
  UniqueHandle stderr_;
  std::string stdout_text_;
  std::string stderr_text_;
  std::optional<int> exit_code_;
};

// One standard stream of the child: its handle, and the end kept here for a pipe.
struct Stream {
  UniqueHandle childs;
  UniqueHandle ours;
};

Result<Stream> output_stream(OutputMode mode, DWORD which) {
  switch (mode) {
    case OutputMode::Null: {
      auto device = open_null_device(GENERIC_WRITE);
      if (!device) return fail(device.error());
      return Stream{std::move(*device), {}};
    }
    case OutputMode::Inherit: {
      auto own = inherited_stream(which, GENERIC_WRITE);
      if (!own) return fail(own.error());
      return Stream{std::move(*own), {}};
    }
    case OutputMode::Capture: {
      auto pipe = make_pipe(false);
      if (!pipe) return fail(pipe.error());
      return Stream{std::move(pipe->childs), std::move(pipe->ours)};
    }
  }
  return fail("unknown output mode");
}

Result<Stream> input_stream(StdinMode mode) {
  if (mode == StdinMode::Null) {
    auto device = open_null_device(GENERIC_READ);
    if (!device) return fail(device.error());
    return Stream{std::move(*device), {}};
  }
  auto pipe = make_pipe(true);
  if (!pipe) return fail(pipe.error());
  return Stream{std::move(pipe->childs), std::move(pipe->ours)};
}

// Starts the child; with a job, the child joins it before it runs, so that
// whatever it starts belongs to the job too.
Result<std::unique_ptr<Win32Child>> start_child(const SpawnOptions& options, HANDLE job) {
  auto environment = environment_block(options);
  if (!environment) return fail(environment.error());
  auto input = input_stream(options.stdin_mode);
  if (!input) return fail(input.error());
  auto output = output_stream(options.stdout_mode, STD_OUTPUT_HANDLE);
  if (!output) return fail(output.error());
  auto errors = output_stream(options.stderr_mode, STD_ERROR_HANDLE);
  if (!errors) return fail(errors.error());

  AttributeList attributes({input->childs.get(), output->childs.get(), errors->childs.get()});
  if (!attributes.ok()) return fail(last_error());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->childs.get();
  startup.StartupInfo.hStdOutput = output->childs.get();
  startup.StartupInfo.hStdError = errors->childs.get();
  startup.lpAttributeList = attributes.get();

  auto line = command_line(options);
  // A bare name is searched for the way the system does; a path is taken as it is.
  const bool bare_name = !options.program.has_parent_path();
  const std::wstring working_dir = options.working_dir ? options.working_dir->native() : std::wstring();
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                      (job ? CREATE_SUSPENDED : 0);
  const BOOL created = CreateProcessW(bare_name ? nullptr : options.program.c_str(), line.data(), nullptr, nullptr,
                                      TRUE, flags, environment->data(),
                                      options.working_dir ? working_dir.c_str() : nullptr, &startup.StartupInfo, &info);
  if (!created) return fail(last_error());
  UniqueHandle process(info.hProcess);
  const UniqueHandle thread(info.hThread);
  if (job) {
    // Should the system refuse (an old one, inside a job that allows no
    // other), the child still runs; only the tool itself can then be ended.
    (void)AssignProcessToJobObject(job, process.get());
    ResumeThread(thread.get());
  }
  return std::make_unique<Win32Child>(std::move(process), info.dwProcessId, std::move(input->ours),
                                      std::move(output->ours), std::move(errors->ours));
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options) {
  auto child = start_child(options, nullptr);
  if (!child) return fail(child.error());
  return std::unique_ptr<ChildProcess>(std::move(*child));
}

Result<std::optional<Completed>> run_within(SpawnOptions options, std::chrono::milliseconds limit) {
  options.stdin_mode = StdinMode::Null;
  // Closing the job's last handle ends whatever still runs in it, so nothing
  // the tool started outlives this call.
  const UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(last_error());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(last_error());

  auto child = start_child(options, job.get());
  if (!child) return fail(child.error());
  const auto milliseconds = static_cast<DWORD>(std::clamp<long long>(limit.count(), 0, INFINITE - 1));
  auto code = (*child)->wait_for(milliseconds);
  if (!code) return fail(code.error());
  if (!*code) {
    TerminateJobObject(job.get(), 1);
    (void)(*child)->kill();
    // The tool is gone a moment later; its end is not waited for longer.
    (void)(*child)->wait_for(1000);
    return std::optional<Completed>();
  }
  return std::optional<Completed>(Completed{**code, (*child)->take_stdout(), (*child)->take_stderr()});
}

}  // namespace qs::platform
