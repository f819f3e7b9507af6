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

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  return build_application(std::move(parts_), std::move(context));
}

}  // namespace qs::fw
