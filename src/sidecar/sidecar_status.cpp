/*
 * Turns a status into JSON: wire_name gives the state's text, sidecar_status_json builds the
 * object around it, and to_json hands that same object to JSON conversions.
 */
#include "sidecar/sidecar_status.hpp"

namespace qs::sidecar {

std::string_view wire_name(SidecarStatus::State state) {
  switch (state) {
    case SidecarStatus::State::Stopped:
      return "stopped";
    case SidecarStatus::State::Starting:
      return "starting";
    case SidecarStatus::State::LoadingModel:
      return "loadingModel";
    case SidecarStatus::State::Ready:
      return "ready";
    case SidecarStatus::State::Error:
      return "error";
  }
  // Reached only by a value outside the enum, as each named state returns above.
  return "stopped";
}

json::OrderedJson sidecar_status_json(const SidecarStatus& status) {
  json::OrderedJson out = json::OrderedJson::object();
  out["status"] = wire_name(status.state);
  // A message held in any other state is left out.
  if (status.is(SidecarStatus::State::Error)) out["message"] = status.message;
  return out;
}

void to_json(json::OrderedJson& out, const SidecarStatus& status) { out = sidecar_status_json(status); }

}  // namespace qs::sidecar
