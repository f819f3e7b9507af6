// Finding the ChatGPT Store package: package registry names created in the
// test prefix, a WindowsApps folder under ProgramFiles pointed at a temporary
// folder, and the Store query answered by a fake PowerShell.
#include <gtest/gtest.h>

#include "platform/windows/windows_platform.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "windows_support.hpp"

namespace qs::platform {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnvironment;
using test::TempFolder;
using testing::FakeTools;

// Each test sees its own ProgramFiles folder, fixed architecture, fake tools and hand-moved clock,
// so candidates come from what the test installs and registers, and cache ages change only when
// the clock is advanced.
class ChatGptDiscovery : public ::testing::Test {
 protected:
  std::filesystem::path windows_apps() const { return program_files_.path() / L"WindowsApps"; }

  // A package folder holding app\ChatGPT.exe.
  std::filesystem::path install(const std::wstring& package) {
    // Only the path matters to discovery, so a text file stands in for the program. It can be
    // found but not run.
    const auto exe = windows_apps() / package / L"app" / L"ChatGPT.exe";
    test::write_text(exe, "stub");
    return exe;
  }

  // The key objects are kept in the fixture so that the names stay registered until the test ends.
  void register_package(const std::wstring& name) { keys_.push_back(testing::register_package(name)); }

  std::unique_ptr<WindowsPlatform> make_platform() {
    // The platform shares the fixture's clock, so advancing it ages the platform's cached answers
    // without real waiting. Each call builds a new platform, which has no answers cached by an
    // earlier one.
    return std::make_unique<WindowsPlatform>(WindowsPlatformOptions{.clock = clock_, .tools = fakes_.tools()});
  }

  std::vector<std::filesystem::path> candidate_paths() {
    std::vector<std::filesystem::path> paths;
    for (const auto& candidate : find_chatgpt_candidates()) paths.push_back(candidate.path);
    return paths;
  }

  TempFolder program_files_{L"qs-program-files"};
  // Members are initialised in declaration order, so the folder above must stay before this line,
  // which reads its path.
  ScopedEnvironment program_files_variable_{L"ProgramFiles", program_files_.path().wstring()};
  // A fixed value keeps the ranking independent of the machine running the tests. A test that
  // needs another value covers it with a variable of its own.
  ScopedEnvironment architecture_{L"PROCESSOR_ARCHITECTURE", L"AMD64"};
  std::vector<std::unique_ptr<testing::ScopedUserKey>> keys_;
  FakeTools fakes_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(ChatGptDiscovery, RegistryNamesComeFirstThenFolderOnlyCopies) {
  const auto registry_x64 = install(L"OpenAI.Codex_1.2.30.4_x64__pub");
  const auto registry_arm = install(L"OpenAI.Codex_1.0.0.0_arm64__pub");
  // This is the highest version among the expected candidates, yet it ranks below both registered
  // ones: being registered counts before the version.
  const auto folder_newer = install(L"OpenAI.Codex_9.0.0.0_x64__pub");
  const auto bare_prefix = install(L"OpenAI.Codex_");
  install(L"openai.codex_9.9.9.9_x64__pub");   // another letter case
  install(L"Other.App_1.0.0.0_x64__pub");
  std::filesystem::create_directories(windows_apps() / L"OpenAI.Codex_7.0.0.0_x64__pub" / L"app");  // no exe
  // A plain file whose name carries the prefix must be passed over without an error.
  test::write_text(windows_apps() / L"OpenAI.Codex_file", "not a folder");

  register_package(L"OpenAI.Codex_1.2.30.4_x64__pub");
  register_package(L"OpenAI.Codex_1.0.0.0_arm64__pub");
  register_package(L"OpenAI.Codex_5.0.0.0_x64__pub");  // registered, but no folder
  register_package(L"Other.App_1.0.0.0_x64__pub");

  const auto candidates = find_chatgpt_candidates();
  // The size is asserted, not just expected, because the lines below index up to 3 and would read
  // past the end of a shorter list.
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(candidates[0].path, registry_x64);
  // The four expected values fit two for a registered name plus one for the machine's
  // architecture: 2+1 for registered x64, 2+0 for registered arm64, 0+1 for the folder-only x64
  // copy and 0+0 for the bare prefix.
  EXPECT_EQ(candidates[0].preference, 3u);
  EXPECT_EQ(candidates[0].version, (PackageVersion{1, 2, 30, 4}));
  EXPECT_EQ(candidates[1].path, registry_arm);
  EXPECT_EQ(candidates[1].preference, 2u);
  EXPECT_EQ(candidates[2].path, folder_newer);
  EXPECT_EQ(candidates[2].preference, 1u);
  EXPECT_EQ(candidates[3].path, bare_prefix);
  EXPECT_EQ(candidates[3].preference, 0u);
  EXPECT_EQ(candidates[3].version, (PackageVersion{0, 0, 0, 0}));
}

TEST_F(ChatGptDiscovery, MachineArchitectureDecidesBetweenEqualVersions) {
  const auto x64 = install(L"OpenAI.Codex_2.0.0.0_x64__pub");
  const auto arm64 = install(L"OpenAI.Codex_2.0.0.0_arm64__pub");
  // Both packages are registered and share a version, which leaves the architecture as the only
  // difference to rank by.
  register_package(L"OpenAI.Codex_2.0.0.0_arm64__pub");
  register_package(L"OpenAI.Codex_2.0.0.0_x64__pub");

  // The variable is matched without regard to letter case, and when it is unset (nullopt) x64 goes
  // first.
  const struct {
    std::optional<std::wstring> variable;
    std::filesystem::path first;
  } cases[] = {{L"AMD64", x64}, {L"ARM64", arm64}, {L"arm64", arm64}, {std::nullopt, x64}};
  for (const auto& c : cases) {
    ScopedEnvironment architecture(L"PROCESSOR_ARCHITECTURE", c.variable);
    const auto paths = candidate_paths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths.front(), c.first) << testing::narrow(c.variable.value_or(L"<unset>"));
  }
}

TEST_F(ChatGptDiscovery, NothingReadableGivesNoCandidates) {
  // A registered name alone is not enough: with the folder missing there is no ChatGPT.exe to
  // point at, and the listing must come back empty instead of throwing.
  ScopedEnvironment missing(L"ProgramFiles", (program_files_.path() / L"does-not-exist").wstring());
  register_package(L"OpenAI.Codex_1.0.0.0_x64__pub");
  EXPECT_TRUE(find_chatgpt_candidates().empty());
}

TEST_F(ChatGptDiscovery, InstalledAnswerIsKeptForThirtySeconds) {
  const auto exe = install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  // A failing Store query leaves the package folder as the only source of a positive answer.
  fakes_.set_exit_code(L"powershell", 1);
  auto platform = make_platform();

  EXPECT_TRUE(platform->chatgpt_installed());
  // With the file gone, only the cached answer can still say yes.
  std::filesystem::remove(exe);
  clock_->advance(30s - 1ns);
  EXPECT_TRUE(platform->chatgpt_installed());
  EXPECT_TRUE(fakes_.calls(L"powershell").empty());

  // The clock now stands at exactly 30s, and the answer has already expired: it holds for ages
  // below 30s, not at 30s.
  clock_->advance(1ns);
  EXPECT_FALSE(platform->chatgpt_installed());
  // With no candidate left the Store query was asked once.
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 1u);
}

TEST_F(ChatGptDiscovery, InvalidatingMakesTheNextAnswerFresh) {
  fakes_.set_exit_code(L"powershell", 1);
  auto platform = make_platform();
  EXPECT_FALSE(platform->chatgpt_installed());

  install(L"OpenAI.Codex_1.0.0.0_x64__pub");
  // A negative answer is cached too, so a copy installed a moment ago stays unseen until the cache
  // is dropped.
  EXPECT_FALSE(platform->chatgpt_installed());
  platform->invalidate_install_cache();
  EXPECT_TRUE(platform->chatgpt_installed());
}

TEST_F(ChatGptDiscovery, StoreQueryLocationCountsAsInstalled) {
  TempFolder package(L"qs-store-package");
  const auto exe = package.path() / L"app" / L"ChatGPT.exe";
  test::write_text(exe, "stub");
  // The blanks in front and the empty line behind check that the printed location is trimmed
  // before it is used as a path.
  fakes_.set_output(L"powershell", "  " + testing::narrow(package.path().wstring()) + "\r\n\r\n");
  auto platform = make_platform();

  EXPECT_TRUE(platform->chatgpt_installed());
  // The result is the executable inside the package, not the folder PowerShell printed. The single
  // recorded call below shows that both questions shared one query.
  EXPECT_EQ(platform->appx_install_location(), exe);
  const auto calls = fakes_.calls(L"powershell");
  ASSERT_EQ(calls.size(), 1u);
  // The fake joins the arguments it received with a bar. The bar before Select-Object is
  // different: it belongs to the command text itself.
  EXPECT_EQ(calls[0],
            "-NoProfile|-WindowStyle|Hidden|-Command|"
            "Get-AppxPackage OpenAI.Codex | Select-Object -ExpandProperty InstallLocation");
}

TEST_F(ChatGptDiscovery, StoreQueryAnswerIsKeptForSixtySeconds) {
  TempFolder package(L"qs-store-package");
  const auto exe = package.path() / L"app" / L"ChatGPT.exe";
  test::write_text(exe, "stub");
  fakes_.set_output(L"powershell", testing::narrow(package.path().wstring()));
  auto platform = make_platform();

  EXPECT_EQ(platform->appx_install_location(), exe);
  clock_->advance(59s + 999ms);
  EXPECT_EQ(platform->appx_install_location(), exe);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 1u);
  // This completes 60s, the first age at which the answer is too old. The new query starts another
  // period, so the check after the file's removal meets a fresh entry.
  clock_->advance(1ms);
  EXPECT_EQ(platform->appx_install_location(), exe);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 2u);

  // A cached location whose file went is asked again at once.
  std::filesystem::remove(exe);
  EXPECT_EQ(platform->appx_install_location(), std::nullopt);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 3u);
}

TEST_F(ChatGptDiscovery, StoreQueryWithoutAUsableLocationGivesNone) {
  TempFolder package(L"qs-store-package");
  test::write_text(package.path() / L"app" / L"ChatGPT.exe", "stub");
  // This folder would be accepted by itself, so the cases that use it fail only because it is
  // printed twice or because of the exit code.
  const auto folder = testing::narrow(package.path().wstring());
  const struct {
    const char* what;
    std::string output;
    int exit_code;
  } cases[] = {
      {"nothing printed", "", 0},
      {"only blanks", " \r\n\t", 0},
      {"two locations", folder + "\r\n" + folder + "\r\n", 0},
      {"failed", folder, 1},
      {"folder without ChatGPT.exe", testing::narrow(program_files_.path().wstring()), 0},
  };
  for (const auto& c : cases) {
    fakes_.set_output(L"powershell", c.output);
    fakes_.set_exit_code(L"powershell", c.exit_code);
    // A new platform for each case is needed, since a cached empty answer would otherwise hide the
    // cases after the first.
    EXPECT_EQ(make_platform()->appx_install_location(), std::nullopt) << c.what;
  }
  auto missing_tools = fakes_.tools();
  // Here PowerShell cannot be started at all, which must give the same empty answer as a failed
  // query.
  missing_tools.powershell = program_files_.path() / L"no-powershell.exe";
  WindowsPlatform without_powershell({.clock = clock_, .tools = missing_tools});
  EXPECT_EQ(without_powershell.appx_install_location(), std::nullopt);
}

TEST_F(ChatGptDiscovery, NoLocationIsAlsoKeptForSixtySeconds) {
  auto platform = make_platform();
  EXPECT_EQ(platform->appx_install_location(), std::nullopt);
  clock_->advance(59s);
  // An empty answer is cached like a found one, so a machine without the package is not queried
  // again on each call.
  EXPECT_EQ(platform->appx_install_location(), std::nullopt);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 1u);
  clock_->advance(1s);
  EXPECT_EQ(platform->appx_install_location(), std::nullopt);
  EXPECT_EQ(fakes_.calls(L"powershell").size(), 2u);
}

}  // namespace
}  // namespace qs::platform
