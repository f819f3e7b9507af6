// build_application for GTK: single-instance forwarding comes first, before
// anything touches the display, so a second launch ends quickly and quietly.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/log.hpp"
#include "framework/builder.hpp"
#include "framework/gtk/gtk_app.hpp"
#include "framework/gtk/single_instance.hpp"

namespace qs::fw {
namespace {

class GtkApplication final : public Application {
 public:
  GtkApplication(std::shared_ptr<gtk::GtkApp> app, std::unique_ptr<gtk::SingleInstance> instance)
      : app_(std::move(app)), instance_(std::move(instance)) {}

  AppHandle handle() const override { return app_; }

  int run_return(RunEventHandler on_run_event) override {
    const int code = app_->run_until_exit(std::move(on_run_event));
    instance_.reset();  // stops listening and removes the socket
    return code;
  }

  [[noreturn]] void run(RunEventHandler on_run_event) override {
    const int code = run_return(std::move(on_run_event));
    // Runtime tasks may still be running: no static destructors under them.
    // (Every record is flushed as it is written.)
    std::fflush(nullptr);
    std::_Exit(code);
  }

 private:
  std::shared_ptr<gtk::GtkApp> app_;
  std::unique_ptr<gtk::SingleInstance> instance_;
};

bool wants(const BuilderParts& parts, Facility facility) {
  for (const auto entry : parts.facilities)
    if (entry == facility) return true;
  return false;
}

// Hands this launch to the running instance and ends the process, or answers
// the instance claim of this process.
Result<std::unique_ptr<gtk::SingleInstance>> claim_or_hand_over(std::string_view identifier) {
  auto folder = gtk::single_instance_folder();
  if (!folder) return fail(folder.error().wrapped("single instance"));
  auto instance = gtk::SingleInstance::claim(identifier, *folder);
  if (!instance) return fail(instance.error().wrapped("single instance"));
  if ((*instance)->is_primary()) return instance;

  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  auto sent = (*instance)->forward(gtk::Launch{process_arguments(), error ? std::string() : cwd.string()});
  if (!sent) return fail(sent.error().wrapped("single instance"));
  std::exit(0);
}

}  // namespace

Result<std::unique_ptr<Application>> build_application(BuilderParts parts, Context context) {
  // Once a first page has been made, WebKit watches the machine's free
  // memory for the rest of the program's life, hidden or not: it reads
  // /proc/meminfo and the cgroup's files a byte at a time every few seconds.
  // Our pages are small local ones, released while hidden, and each web
  // process keeps its own memory limit. Set while this is the only thread
  // (setenv is not safe beside another thread's getenv); a value the user
  // set is kept.
  ::setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  std::unique_ptr<gtk::SingleInstance> instance;
  if (wants(parts, Facility::SingleInstance)) {
    auto claimed = claim_or_hand_over(context.config.identifier);
    if (!claimed) return fail(claimed.error());
    instance = std::move(*claimed);
  }
  if (!gtk_init_check(nullptr, nullptr)) return fail("could not open the display");
  auto app = std::make_shared<gtk::GtkApp>(std::move(context), std::move(parts));
  if (instance) {
    std::weak_ptr<gtk::GtkApp> target = app;
    instance->listen([target](gtk::Launch launch) {
      if (auto alive = target.lock()) alive->receive_second_launch(std::move(launch));
    });
  }
  return std::make_unique<GtkApplication>(std::move(app), std::move(instance));
}

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  return build_application(std::move(parts_), std::move(context));
}

}  // namespace qs::fw
