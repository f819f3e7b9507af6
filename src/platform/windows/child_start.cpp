// A child gets exactly the handles listed for it (PROC_THREAD_ATTRIBUTE_HANDLE_LIST),
// and the end of a pipe that stays here is never inheritable, so no child,
// whichever thread starts it, holds the write end of another child's input
// and keeps it from seeing end of input.
#include "platform/windows/child_start.hpp"

#include <algorithm>
#include <cwctype>
#include <string>
#include <vector>

namespace qs::platform {
namespace {

using win32::UniqueHandle;

std::string last_error() { return win32::last_error_text(); }

// How long a child that could not be let run is waited for once ended (milliseconds).
constexpr DWORD kEndWait = 5000;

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
}  // namespace

Result<StartedChild> start_child(const SpawnOptions& options, const win32::JobObject* job, ResumeStep resume) {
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
  StartedChild child{
      .process = UniqueHandle(info.hProcess),
      .pid = info.dwProcessId,
      .stdin_write = std::move(input->ours),
      .stdout_read = std::move(output->ours),
      .stderr_read = std::move(errors->ours),
  };
  const UniqueHandle thread(info.hThread);
  if (job) {
    child.in_job = job->assign(child.process.get()).has_value();
    if (resume(thread.get()) == static_cast<DWORD>(-1)) {
      const std::string why = last_error();
      // Suspended, it ends at once; failures change nothing for the caller.
      TerminateProcess(child.process.get(), 1);
      WaitForSingleObject(child.process.get(), kEndWait);
      return fail("the started process could not be let run: " + why);
    }
  }
  return child;
}

}  // namespace qs::platform
