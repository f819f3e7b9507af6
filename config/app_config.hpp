#pragma once
// The program's compiled-in configuration: nothing is read at run time.
#include <memory>
#include <string_view>

#include "framework/context.hpp"

namespace qs::config {

inline constexpr std::string_view kProductName = "Quillshade Desktop";
inline constexpr std::string_view kIdentifier = "com.halvorind.quillshade.desktop";
inline constexpr std::string_view kVersion = "1.0.2";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' asset: data:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost";

// The whole application context around the embedded assets.
fw::Context build_generated_context(std::shared_ptr<fw::Assets> assets);

// The built-in commands each window may call.
fw::RuntimeAcl build_runtime_acl();

// The 32 by 32 shield logo, rows from the top, RGBA.
fw::Icon default_window_icon();

}  // namespace qs::config
