#pragma once
// A job object: the one way on Windows to hold a process together with every
// process it starts, since a child may outlive its parent and nothing else
// ties it to the process that started it.
#include <windows.h>

#include <cstdint>
#include <optional>

#include "core/result.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform::win32 {

class JobObject {
 public:
  // Whatever still runs in the job ends when its last handle closes, which
  // this program's own end does too.
  static Result<JobObject> ending_with_its_handle();

  HANDLE get() const { return job_.get(); }
  Result<> assign(HANDLE process) const;
  // Whether the process with this id runs and belongs to the job. An id
  // whose process has ended reads as no, whatever still holds it open.
  bool holds_running(std::uint32_t pid) const;
  // How many processes of the job have not ended yet.
  Result<DWORD> active_processes() const;
  Result<> terminate(UINT exit_code) const;

 private:
  explicit JobObject(UniqueHandle job) : job_(std::move(job)) {}
  UniqueHandle job_;
};

}  // namespace qs::platform::win32
