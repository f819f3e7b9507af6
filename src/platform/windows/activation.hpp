#pragma once
// Starting a Store app through the application activation manager.
#include <windows.h>

#include <string>
#include <string_view>

#include "core/result.hpp"

namespace qs::platform {

// "ActivateApplication({id}): {system text}"
std::string activate_application_error(std::string_view app_user_model_id, HRESULT error);

// Activates the app with one argument string; COM is set up and torn down
// around the call on the calling thread.
Result<> activate_application(std::string_view app_user_model_id, std::string_view arguments);

}  // namespace qs::platform
