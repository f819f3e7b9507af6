#pragma once
// The engine status the main page shows: one of five states, the "error"
// state with its message. Its JSON form is the payload of "sidecar-status"
// and the `sidecar` field of the state reply.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qs::sidecar {

struct SidecarStatus {
  enum class State { Stopped, Starting, LoadingModel, Ready, Error };

  State state = State::Stopped;
  std::string message;  // "error" only

  static SidecarStatus stopped() { return {State::Stopped, {}}; }
  static SidecarStatus starting() { return {State::Starting, {}}; }
  static SidecarStatus loading_model() { return {State::LoadingModel, {}}; }
  static SidecarStatus ready() { return {State::Ready, {}}; }
  static SidecarStatus error(std::string message) { return {State::Error, std::move(message)}; }

  bool is(State which) const { return state == which; }

  friend bool operator==(const SidecarStatus&, const SidecarStatus&) = default;
};

// "stopped", "starting", "loadingModel", "ready" or "error".
std::string_view wire_name(SidecarStatus::State state);

// {"status":"ready"}, or {"status":"error","message":"..."}.
json::OrderedJson sidecar_status_json(const SidecarStatus& status);
void to_json(json::OrderedJson& out, const SidecarStatus& status);

}  // namespace qs::sidecar
