#pragma once
// Creating a child process on Win32, for the process layer: its command line,
// environment and standard streams, and the job it joins before it runs.
#include <windows.h>

#include <cstdint>

#include "core/result.hpp"
#include "platform/process.hpp"
#include "platform/windows/job_object.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform {

struct StartedChild {
  win32::UniqueHandle process;
  std::uint32_t pid = 0;
  // The ends kept here of piped streams; empty for the others.
  win32::UniqueHandle stdin_write;
  win32::UniqueHandle stdout_read;
  win32::UniqueHandle stderr_read;
  // Whether the child joined the job it was given before it ran.
  bool in_job = false;
};

// Lets a child created suspended run, as ResumeThread does: (DWORD)-1, with
// the reason in the thread's last error, when it could not.
using ResumeStep = DWORD(WINAPI*)(HANDLE thread);

// With a job, the child is created suspended, assigned to it and only then
// let run, so whatever it starts belongs to the job too. Should the system
// refuse the job, the child runs outside it. Should it refuse to let the
// child run, the child is ended and the start fails: a child that never runs
// would be waited for in vain.
Result<StartedChild> start_child(const SpawnOptions& options, const win32::JobObject* job,
                                 ResumeStep resume = ::ResumeThread);

}  // namespace qs::platform
