#include "framework/test_support.hpp"

#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <set>

#include "support/files.hpp"

namespace qs::fw::test {
namespace {

using qs::test::read_text;
using qs::test::write_text;

// Private XDG folders for the whole run, set before GTK or GIO read them.
class FolderEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    // Comes first, because root() gives an empty path until the folder is set.
    folder() = std::make_unique<qs::test::TempFolder>("qs-framework-tests");
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root() / "cache").c_str(), 1);

    // The system's default handler for links, standing in for a browser and a mail program.
    const auto browser = root() / "fake-browser.sh";
    // Appends, so that several openings each keep their line. The address is an argument of printf
    // and not its format, so a % in it is written as it is.
    write_text(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (root() / "opened.txt").string() + "'\n",
               std::filesystem::perms(0755));
    // GIO looks for desktop entries in `applications` under XDG_DATA_HOME. %u passes one address,
    // which the script sees as $1.
    write_text(root() / "data" / "applications" / "qs-fake-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Fake browser\nExec=" + browser.string() +
                   " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;"
                   "x-scheme-handler/tel;\n");
    write_text(root() / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=qs-fake-browser.desktop\n"
               "x-scheme-handler/https=qs-fake-browser.desktop\nx-scheme-handler/mailto=qs-fake-browser.desktop\n"
               "x-scheme-handler/tel=qs-fake-browser.desktop\n");
  }
  void TearDown() override { folder().reset(); }
  static std::filesystem::path root() { return folder() ? folder()->path() : std::filesystem::path(); }

 private:
  // A local static is built on first use, so root() works whatever the order in which static
  // objects are set up.
  static std::unique_ptr<qs::test::TempFolder>& folder() {
    static std::unique_ptr<qs::test::TempFolder> instance;
    return instance;
  }
};

// GoogleTest takes ownership of the environment and deletes it. Registering during static
// initialization puts it in place before the tests run.
[[maybe_unused]] auto* const folder_environment = ::testing::AddGlobalTestEnvironment(new FolderEnvironment);

std::string identifier_of_current_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = "qs.fwtest.";
  name += info ? std::string(info->test_suite_name()) + "." + info->name() : "outside";
  // Parameterized tests have slashes in their names: suite `Sizes/Window` with test `Opens/0`
  // gives `qs.fwtest.Sizes_Window.Opens_0`.
  for (auto& c : name)
    if (c == '/') c = '_';
  return name;
}

}  // namespace

std::filesystem::path test_root() { return FolderEnvironment::root(); }
std::filesystem::path opened_file() { return test_root() / "opened.txt"; }

std::vector<std::string> opened_addresses() {
  auto lines = qs::test::read_lines(opened_file());
  std::erase(lines, std::string());
  return lines;
}

namespace {

// Our processes (descendants, not only children) whose names start with one of these.
std::vector<int> our_processes_named(std::initializer_list<std::string_view> name_starts) {
  struct Entry {
    int parent = 0;
    std::string name;
    char state = '?';
  };
  std::map<int, Entry> processes;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text(entry.path() / "stat");
    // A process name may itself hold spaces and brackets, so it reaches from the first '(' to the
    // last ')'. `42 (a) b) S 7` gives the name `a) b`, the state S two places after the last
    // bracket and the parent 7 four places after it.
    const auto open = stat.find('('), close = stat.rfind(')');
    // Also keeps the two reads below inside the text; at the very end atoi meets the terminator
    // and gives 0.
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    Entry process;
    process.name = stat.substr(open + 1, close - open - 1);
    process.state = stat[close + 2];
    process.parent = std::atoi(stat.c_str() + close + 4);
    processes.emplace(std::stoi(name), process);
  }
  // Descendants, not only children: a sandbox may stand in between.
  std::set<int> ours{static_cast<int>(::getpid())};
  // The map is ordered by process number, not by descent, so one pass can miss some. If we are
  // 100, our child 300 and its child 200, the first pass adds 300, the second 200, and the third
  // adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, process] : processes)
      if (ours.contains(process.parent) && ours.insert(pid).second) grew = true;
  }
  std::vector<int> named;
  for (const int pid : ours) {
    const auto found = processes.find(pid);
    // A zombie has ended and only waits to be reaped, so it does not count as running.
    if (found == processes.end() || found->second.state == 'Z') continue;
    for (const auto start : name_starts)
      if (found->second.name.starts_with(start)) named.push_back(pid);
  }
  return named;
}

}  // namespace

// The kernel cuts names to 15 characters.
std::size_t web_processes() { return our_processes_named({"WebKitWebProces"}).size(); }
// Neither name is the start of the other, so no process is counted twice.
std::size_t page_engine_processes() { return our_processes_named({"WebKitWebProces", "WebKitNetworkPr"}).size(); }

bool end_web_processes() {
  const auto pids = our_processes_named({"WebKitWebProces"});
  // Does not wait for the processes to go, so they may still be listed for a moment after the
  // return.
  for (const int pid : pids) ::kill(pid, SIGKILL);
  return !pids.empty();
}

std::vector<std::string> web_process_threads() {
  std::vector<std::string> names;
  for (const int pid : our_processes_named({"WebKitWebProces"})) {
    std::error_code error;
    // With the error code, a process that ended since the listing gives an empty range instead of
    // an exception.
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      auto name = read_text(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(std::move(name));
    }
  }
  return names;
}

TestAssets::TestAssets() { add("/bridge.js", read_text(std::filesystem::path(QS_TESTS_DIR) / ".." / "web" / "src" / "framework" / "bridge.js")); }

void TestAssets::add(std::string key, std::string_view content) {
  std::lock_guard lock(mutex_);
  files_[std::move(key)] = std::vector<std::uint8_t>(content.begin(), content.end());
}

void TestAssets::add_page(const std::string& name, std::string_view module_source) {
  // The script is a file of its own because kPolicy's `script-src 'self'` blocks inline scripts.
  // The name goes into the markup unescaped, so it should be a plain word.
  add("/" + name + ".html", "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + name +
                                "</title><script type=\"module\" src=\"./" + name +
                                ".js\"></script></head><body></body></html>");
  add("/" + name + ".js", module_source);
}

std::optional<std::vector<std::uint8_t>> TestAssets::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(key);
  if (found == files_.end()) return std::nullopt;
  // A copy made under the lock, so a later add() cannot change what the caller holds.
  return found->second;
}

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> TestAssets::entries() const {
  std::lock_guard lock(mutex_);
  return {files_.begin(), files_.end()};
}

void Reports::add(Report report) {
  std::lock_guard lock(mutex_);
  reports_.push_back(std::move(report));
  // Wakes every waiter, since each may be looking for another kind or window.
  arrived_.notify_all();
}

std::optional<Report> Reports::take(std::string_view kind, std::string_view window, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<Report> found;
  // The condition itself takes the report out of the list, which works because wait_for does not
  // call it again once it has answered true. It is tried before any waiting, so an earlier report
  // is found at once. Reports that do not match stay for later calls; when the limit passes,
  // `found` stays empty.
  arrived_.wait_for(lock, limit, [&] {
    for (auto it = reports_.begin(); it != reports_.end(); ++it) {
      if (it->kind() == kind && (window.empty() || it->window == window)) {
        found = std::move(*it);
        reports_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

AppRun::AppRun() {
  context.config.product_name = "Framework test";
  context.config.identifier = identifier_of_current_test();
  context.config.version = "0.0.1";
  context.config.content_security_policy = std::string(kPolicy);
  context.assets = assets;
  // Captures `this`, so an AppRun must stay where it was built. `commands` is looked up at each
  // call and may be set at any time before the run.
  parts.invoke_handler = [this](Invoke& call) {
    if (call.command == "report") {
      reports.add(Report{call.window_label, std::get<nlohmann::json>(call.payload)});
      call.responder->resolve(nullptr);
      return true;
    }
    return commands && commands(call);
  };
}

WindowSpec AppRun::window(std::string label, std::string page) {
  WindowSpec blueprint;
  blueprint.label = std::move(label);
  blueprint.page = std::move(page);
  // Read from the blueprint, as the parameter has been moved from by now.
  blueprint.title = blueprint.label;
  blueprint.width = 320;
  blueprint.height = 240;
  return blueprint;
}

int AppRun::run(const std::function<void(const AppHandle&)>& driver) {
  auto built = build_application(parts, context);
  if (!built) {
    ADD_FAILURE() << "could not build the application: " << built.error().message;
    return -1;
  }
  auto application = std::move(*built);
  const auto handle = application->handle();

  // The driver starts once the loop is ready; its final exit request is only
  // made while the loop still takes it.
  std::mutex ended_mutex;
  // Guarded by `ended_mutex`. The driver holds the same lock from its check to its exit request,
  // so Exit cannot be recorded between the two.
  bool ended = false;
  std::thread driving;
  const int code = application->run_return([&](const AppHandle&, RunEvent& event) {
    std::lock_guard lock(ended_mutex);
    run_events.push_back(event);
    if (event.kind == RunEvent::Kind::Exit) ended = true;
    if (event.kind == RunEvent::Kind::Ready) {
      driving = std::thread([&] {
        // Runs without the lock: the driver's calls can raise run events, and their callback needs
        // it.
        driver(handle);
        std::lock_guard lock(ended_mutex);
        if (!ended) handle->exit(0);
      });
    }
  });
  // The thread uses this function's locals by reference, so it must end before they do. It was
  // never started if Ready did not come.
  if (driving.joinable()) driving.join();
  return code;
}

}  // namespace qs::fw::test

// Under LeakSanitizer: GTK, WebKit and the libraries below them keep
// process-lifetime allocations that LSan reports as leaks. Our own
// allocations do not pass through these libraries and stay checked.
extern "C" const char* __lsan_default_suppressions() {
  // Each entry is matched as a part of the names in an allocation's stack, so `libpango` also
  // covers libpangocairo.
  return "leak:libdbus-1.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libgdk_pixbuf-2.0.so\n"
         "leak:libwebkit2gtk-4.1.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libsoup-3.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libcairo\n"
         "leak:libharfbuzz.so\n"
         "leak:libatk\n"
         "leak:libatspi.so\n"
         "leak:libX11.so\n"
         "leak:libEGL\n"
         "leak:libGL\n";
}
