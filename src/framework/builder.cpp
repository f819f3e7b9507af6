#include "framework/builder.hpp"

namespace qs::fw {

Builder& Builder::single_instance(SecondInstanceCallback callback) {
  parts_.facilities.push_back(Facility::SingleInstance);
  parts_.on_second_instance = std::move(callback);
  return *this;
}

Builder& Builder::shell_facility() {
  parts_.facilities.push_back(Facility::Shell);
  return *this;
}

Builder& Builder::opener_facility() {
  parts_.facilities.push_back(Facility::Opener);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_.setup = std::move(hook);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
  parts_.on_window_event = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_.invoke_handler = std::move(handler);
  return *this;
}

// Builder::build is defined by the backend beside build_application, so a
// program links the backend library first and the interfaces after it.

}  // namespace qs::fw
