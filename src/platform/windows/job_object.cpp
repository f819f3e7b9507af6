#include "platform/windows/job_object.hpp"

namespace qs::platform::win32 {

Result<JobObject> JobObject::ending_with_its_handle() {
  UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return fail(last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
    return fail(last_error_text());
  return JobObject(std::move(job));
}

Result<> JobObject::assign(HANDLE process) const {
  if (!AssignProcessToJobObject(job_.get(), process)) return fail(last_error_text());
  return ok();
}

bool JobObject::holds_running(std::uint32_t pid) const {
  // Wine asks for the full query right where Windows makes do with the
  // limited one, which is all a protected process of another program gives.
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) process.reset(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!process) return false;
  // An ended process keeps its job; only a running one can be doing anything.
  if (WaitForSingleObject(process.get(), 0) != WAIT_TIMEOUT) return false;
  BOOL in_job = FALSE;
  return IsProcessInJob(process.get(), job_.get(), &in_job) && in_job;
}

Result<DWORD> JobObject::active_processes() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting,
                                 nullptr))
    return fail(last_error_text());
  return accounting.ActiveProcesses;
}

Result<> JobObject::terminate(UINT exit_code) const {
  if (!TerminateJobObject(job_.get(), exit_code)) return fail(last_error_text());
  return ok();
}

}  // namespace qs::platform::win32
