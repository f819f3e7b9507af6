#pragma once
// Assembles the application: facilities in registration order, the hooks and
// the command handler; build() hands everything to the backend.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/invoke.hpp"

namespace qs::fw {

struct RunEvent {
  // DisplayLost: the connection to the display is gone (Linux). It is raised
  // on the thread that found out, and the window layer must not be touched
  // any more; the handler should end the process, which otherwise ends with
  // a failure status when the handler returns.
  enum class Kind { Ready, ExitRequested, Exit, DisplayLost, Other };
  Kind kind = Kind::Other;
  std::optional<int> exit_code;  // with ExitRequested
};

using SecondInstanceCallback =
    std::function<void(const AppHandle&, const std::vector<std::string>& args, const std::string& cwd)>;
using SetupHook = std::function<Result<>(const AppHandle&)>;
using WindowEventHook = std::function<void(Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(const AppHandle&, RunEvent&)>;

enum class Facility { SingleInstance, Shell, Opener };

struct BuilderParts {
  std::vector<Facility> facilities;  // in registration order
  SecondInstanceCallback on_second_instance;
  SetupHook setup;
  WindowEventHook on_window_event;
  InvokeHandler invoke_handler;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual AppHandle handle() const = 0;
  // Runs the event loop; "Ready" runs the set-up hook first. Ends the process.
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
  // The same loop, answering the exit code instead of ending the process
  // (a failed set-up hook answers a nonzero code).
  virtual int run_return(RunEventHandler on_run_event) = 0;
};

class Builder {
 public:
  Builder& single_instance(SecondInstanceCallback callback);
  Builder& shell_facility();
  Builder& opener_facility();
  Builder& setup(SetupHook hook);
  Builder& on_window_event(WindowEventHook hook);
  Builder& invoke_handler(InvokeHandler handler);

  // On a second launch the single-instance facility hands its arguments to
  // the running instance and ends this process here, with exit code 0.
  Result<std::unique_ptr<Application>> build(Context context);

  const BuilderParts& parts() const { return parts_; }

 private:
  BuilderParts parts_;
};

// Provided by the backend (framework/gtk on Linux), together with Builder::build.
Result<std::unique_ptr<Application>> build_application(BuilderParts parts, Context context);

// The process's own command-line arguments, the program path first.
std::vector<std::string> process_arguments();

}  // namespace qs::fw
