#pragma once
// The running application as the program sees it. Handles are shared; every
// operation may be called from any thread unless it says otherwise (the
// backend moves window work onto the user-interface thread itself).
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "framework/context.hpp"
#include "framework/runtime.hpp"
#include "framework/state_registry.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"

namespace qs::fw {

class App : public std::enable_shared_from_this<App> {
 public:
  virtual ~App() = default;

  // Windows, looked up by label.
  virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual Result<std::shared_ptr<Window>> build_window(const WindowSpec& blueprint) = 0;
  // The primary monitor, or nullopt when there is none.
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

  // Tray icons stay registered until the process ends.
  virtual Result<std::shared_ptr<TrayIcon>> create_tray_icon(TrayIconSpec blueprint) = 0;
  virtual std::shared_ptr<TrayIcon> tray_icon(std::string_view id) const = 0;

  // An event to every page that listens for it; the payload is JSON text, so
  // fixed records keep their field order.
  virtual void emit_json(std::string_view event, std::string payload_json) = 0;
  void emit(std::string_view event, const nlohmann::json& payload) { emit_json(event, dump_payload(payload)); }
  void emit(std::string_view event, const nlohmann::ordered_json& payload) {
    emit_json(event, dump_payload(payload));
  }

  // The folder the program's resources are installed in.
  virtual std::optional<std::filesystem::path> resource_folder() const = 0;
  // The per-user data folder joined with the application identifier.
  virtual std::optional<std::filesystem::path> user_data_folder() const = 0;

  // Hands a URL to the system's default handler.
  virtual Result<> open_url(std::string_view url) = 0;

  // Asks the event loop to end the application with this exit code.
  virtual void exit(int code) = 0;
  virtual void run_on_main_thread(std::function<void()> work) = 0;

  virtual const Context& context() const = 0;

  Runtime& runtime() { return runtime_; }
  StateRegistry& state() { return state_; }

  template <class T>
  bool manage(std::shared_ptr<T> value) {
    return state_.manage<T>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return state_.try_get<T>();
  }

 private:
  template <class Json>
  static std::string dump_payload(const Json& payload) {
    return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  }

  Runtime runtime_;
  StateRegistry state_;
};

using AppHandle = std::shared_ptr<App>;

}  // namespace qs::fw
