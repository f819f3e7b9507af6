// Key bytes from ProcessPrng, the generator Windows 10 and later export from
// bcryptprimitives.dll; where it is missing, from BCryptGenRandom.
#include <windows.h>
#include <bcrypt.h>

#include "platform/random_source.hpp"
#include "platform/windows/win32.hpp"

namespace qs::platform {
namespace {

using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction load_process_prng() {
  const HMODULE module = LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // The module stays loaded for the life of the process.
  return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

RandomSource system_random_source() {
  return [](std::span<std::uint8_t> bytes) -> Result<> {
    static const ProcessPrngFunction process_prng = load_process_prng();
    if (process_prng) {
      process_prng(bytes.data(), bytes.size());  // documented never to fail
      return ok();
    }
    const NTSTATUS status =
        BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return fail("BCryptGenRandom failed: " + win32::system_error_text(static_cast<DWORD>(status)));
    return ok();
  };
}

}  // namespace qs::platform
