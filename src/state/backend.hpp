#pragma once
// The shared application state: registered once by set-up, never replaced.
// Handlers and tasks fetch it by type and skip their work while it is absent.
#include <memory>

#include "framework/app.hpp"

namespace qs::settings { class SettingsStore; }
namespace qs::sidecar { class SidecarSupervisor; }
namespace qs::chatgpt { class ChatGptSupervisor; }
namespace qs::platform { class Platform; }

namespace qs::state {

struct Backend {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<sidecar::SidecarSupervisor> sidecar;
  std::shared_ptr<chatgpt::ChatGptSupervisor> chatgpt;
  std::shared_ptr<platform::Platform> platform;
};

// Nothing until set-up has registered the record.
inline std::shared_ptr<Backend> backend_state(const fw::App& app) { return app.try_state<Backend>(); }

}  // namespace qs::state
