#include "platform/windows/activation.hpp"

#include <objbase.h>
#include <shobjidl.h>

#include "platform/windows/win32.hpp"

namespace qs::platform {
namespace {

// As the Windows SDK publishes them; defined here so no GUID library is needed.
constexpr CLSID kApplicationActivationManager = {
    0x45ba127d, 0x10a8, 0x46ea, {0x8a, 0xb7, 0x56, 0xea, 0x90, 0x78, 0x94, 0x3c}};
constexpr IID kIApplicationActivationManager = {
    0x2e941141, 0x7f97, 0x4756, {0xba, 0x1d, 0x9d, 0xec, 0xde, 0x89, 0x4a, 0x3d}};

// Balances a successful CoInitializeEx on this thread, and only that.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ~ComApartment() {
    if (initialised_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

struct ComReleaser {
  void operator()(IUnknown* object) const { object->Release(); }
};

}  // namespace

std::string activate_application_error(std::string_view app_user_model_id, HRESULT error) {
  std::string text = "ActivateApplication(";
  text += app_user_model_id;
  text += "): ";
  text += win32::system_error_text(static_cast<DWORD>(error));
  return text;
}

Result<> activate_application(std::string_view app_user_model_id, std::string_view arguments) {
  const ComApartment apartment;
  IApplicationActivationManager* raw = nullptr;
  HRESULT result = CoCreateInstance(kApplicationActivationManager, nullptr, CLSCTX_LOCAL_SERVER,
                                    kIApplicationActivationManager, reinterpret_cast<void**>(&raw));
  if (FAILED(result) || !raw) return fail(activate_application_error(app_user_model_id, FAILED(result) ? result : E_NOINTERFACE));
  const std::unique_ptr<IApplicationActivationManager, ComReleaser> manager(raw);

  const auto id = win32::to_wide(app_user_model_id);
  const auto wide_arguments = win32::to_wide(arguments);
  DWORD process_id = 0;
  result = manager->ActivateApplication(id.c_str(), wide_arguments.c_str(), AO_NONE, &process_id);
  if (FAILED(result)) return fail(activate_application_error(app_user_model_id, result));
  return ok();
}

}  // namespace qs::platform
