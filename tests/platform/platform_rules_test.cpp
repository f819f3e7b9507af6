// The pure rules of the platform code: package names, versions,
// architectures, candidate order, activation ids, tasklist lines and PATH.
#include <gtest/gtest.h>

#include "platform/chatgpt_candidates.hpp"
#include "platform/process_names.hpp"
#include "platform/search_path.hpp"

namespace qs::platform {
namespace {

// Only x86 and arm64 are picked out by name. Every other value in the table, including IA64, an
// empty string and an unset variable, falls back to x64. The whole value has to match: x86_64
// begins with x86 but still gives x64.
TEST(ArchitectureName, FollowsProcessorArchitectureInAnyCase) {
  const struct {
    std::optional<std::string> variable;
    std::string expected;
  } cases[] = {
      {"x86", "x86"},     {"X86", "x86"},     {"ARM64", "arm64"}, {"arm64", "arm64"},     {"AMD64", "x64"},
      {"amd64", "x64"},   {"x86_64", "x64"},  {"X86_64", "x64"},  {"IA64", "x64"},        {"", "x64"},
      {std::nullopt, "x64"},
  };
  // The substitute text keeps a failure on the unset row distinct from one on the empty-string
  // row.
  for (const auto& c : cases) EXPECT_EQ(architecture_name(c.variable), c.expected) << c.variable.value_or("<unset>");
}

// The underscore is the thirteenth byte, and it is what turns away OpenAI.CodexBeta. Case counts,
// the prefix must stand at the very start, and nothing has to follow it.
TEST(PackageNameFilter, NeedsTheExactPrefixOfThirteenBytes) {
  const struct {
    std::string_view name;
    bool accepted;
  } cases[] = {
      {"OpenAI.Codex_1.2.3.4_x64__pub", true},
      {"OpenAI.Codex_", true},
      {"OpenAI.Codex", false},
      {"openai.codex_1.2.3.4_x64__pub", false},
      {"OPENAI.CODEX_1.0.0.0_x64__pub", false},
      {"OpenAI.CodexBeta_1.0.0.0_x64__pub", false},
      {"Microsoft.OpenAI.Codex_1", false},
      {"", false},
  };
  // One table drives both filters, so registry keys and folder names are held to the same rule.
  for (const auto& c : cases) {
    EXPECT_EQ(is_chatgpt_package_key(c.name), c.accepted) << c.name;
    EXPECT_EQ(is_chatgpt_package_dir(c.name), c.accepted) << c.name;
  }
}

// Each piece between dots is read on its own, so a bad one becomes 0 without spoiling those after
// it: "1.a.3.4" gives 1, 0, 3, 4. A leading plus is accepted; a minus sign, a lone plus or a
// trailing space makes the piece 0. A number one above the 64-bit maximum also becomes 0 instead
// of wrapping or stopping at the maximum. A fifth piece is ignored.
TEST(PackageVersion, ParsesFourUnsignedNumbersAndZeroesTheRest) {
  const struct {
    std::string_view piece;
    PackageVersion expected;
  } cases[] = {
      {"1.2.30.4", {1, 2, 30, 4}},
      {"1.2", {1, 2, 0, 0}},
      {"1.a.3.4", {1, 0, 3, 4}},
      {"+7.0.0.0", {7, 0, 0, 0}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"", {0, 0, 0, 0}},
      {"-1.+.1 .2", {0, 0, 0, 2}},
      {"18446744073709551615.18446744073709551616", {UINT64_MAX, 0, 0, 0}},
      {"..9", {0, 0, 9, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_package_version(c.piece), c.expected) << c.piece;
}

TEST(CandidateForPackage, PrefersTheRegistryAndTheMachinesArchitecture) {
  const struct {
    std::string_view name;
    bool from_registry;
    std::string_view arch;
    // Works out as 2 for coming from the registry plus 1 for a matching architecture, compared
    // without regard to case. A registry name with no architecture piece therefore gets 2 + 0 = 2.
    std::uint32_t preference;
    PackageVersion version;
  } cases[] = {
      {"OpenAI.Codex_1.2.30.4_x64__pub", true, "x64", 3, {1, 2, 30, 4}},
      {"OpenAI.Codex_1.2.30.4_X64__pub", true, "x64", 3, {1, 2, 30, 4}},
      {"OpenAI.Codex_1.2.30.4_arm64__pub", true, "x64", 2, {1, 2, 30, 4}},
      {"OpenAI.Codex_1.2.30.4_x64__pub", false, "x64", 1, {1, 2, 30, 4}},
      {"OpenAI.Codex_1.2.30.4_x64__pub", false, "arm64", 0, {1, 2, 30, 4}},
      {"OpenAI.Codex_1.2.30.4", true, "x64", 2, {1, 2, 30, 4}},
      {"OpenAI.Codex_", false, "x64", 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto candidate = candidate_for_package(c.name, c.from_registry, c.arch, "ChatGPT.exe");
    EXPECT_EQ(candidate.preference, c.preference) << c.name;
    EXPECT_EQ(candidate.version, c.version) << c.name;
  }
}

TEST(CandidateOrder, PreferenceFirstThenVersionAsNumbersAndStable) {
  std::vector<ChatGptCandidate> candidates = {
      {{9, 0, 0, 0}, 1, "folder-only-newer"},
      {{1, 9, 0, 0}, 3, "registry-1.9"},
      {{1, 10, 0, 0}, 3, "registry-1.10"},
      {{1, 10, 0, 0}, 3, "registry-1.10-second"},
      {{1, 0, 0, 0}, 2, "registry-other-arch"},
      {kStoreLocationVersion, kStoreLocationPreference, "store"},
      {{1, 10, 0, 1}, 3, "registry-1.10.0.1"},
  };
  sort_in_candidate_order(candidates);
  std::vector<std::string> order;
  for (const auto& c : candidates) order.push_back(c.path.string());
  EXPECT_EQ(order, (std::vector<std::string>{"store", "registry-1.10.0.1", "registry-1.10", "registry-1.10-second",
                                             "registry-1.9", "registry-other-arch", "folder-only-newer"}));
}

// Splitting at underscores gives OpenAI.Codex first and pub last, joined as OpenAI.Codex_pub!App.
// With only two pieces the version itself is the last one and ends up in the id. An empty last
// piece or a wrong prefix gives no id.
TEST(PackageAppUserModelId, JoinsTheFirstAndLastPiecesOfTheFolderName) {
  const struct {
    std::string_view folder;
    std::optional<std::string> id;
  } cases[] = {
      {"OpenAI.Codex_1.2.3.4_x64__pub", "OpenAI.Codex_pub!App"},
      {"OpenAI.Codex_2.0.0.0_arm64__pub", "OpenAI.Codex_pub!App"},
      {"OpenAI.Codex_1.2.3.4", "OpenAI.Codex_1.2.3.4!App"},
      {"OpenAI.Codex_1.2.3.4_x64__", std::nullopt},
      {"OpenAI.Codex_", std::nullopt},
      {"ChatGPTStub", std::nullopt},
      {"openai.codex_1_x64__pub", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(package_app_user_model_id(c.folder), c.id) << c.folder;
}

TEST(TasklistCsvFields, TakesTheTextBetweenTheFirstTwoQuotes) {
  EXPECT_EQ(tasklist_csv_fields(R"("ChatGPT.exe","1234","Console","1","95,120 K")"), "ChatGPT.exe");
  // Without a closing quote, the rest of the line is taken.
  EXPECT_EQ(tasklist_csv_fields(R"(  "unterminated.exe)"), "unterminated.exe");
  // An empty quoted field is an empty name, which differs from a line with no quotes at all.
  EXPECT_EQ(tasklist_csv_fields(R"("","1")"), "");
  EXPECT_EQ(tasklist_csv_fields("INFO: No tasks are running"), std::nullopt);
  EXPECT_EQ(tasklist_csv_fields(""), std::nullopt);
}

// Case is ignored. A ChatGPT name must begin with chatgpt and also carry a setup, install or
// updater word, so the app and its helper do not count. The winget name has to match to its end,
// while appinstaller may stand anywhere in the name.
TEST(InstallerImage, RecognisesStoreInstallersAndChatGptSetupPrograms) {
  const struct {
    std::string_view image;
    bool installer;
  } cases[] = {
      {"ChatGPTSetup.exe", true},     {"chatgpt-updater.exe", true},      {"WinGet.exe", true},
      {"winget.exe", true},           {"APPINSTALLER.EXE", true},         {"AppInstallerCLI.exe", true},
      {"DesktopAppInstaller.exe", true}, {"ChatGPT_Install.msi", true},   {"chatgpt-updater", true},
      {"ChatGPT.exe", false},         {"ChatGPTHelper.exe", false},       {"chatgpt.exe", false},
      {"MySetup.exe", false},         {"winget.exe.bak", false},          {"Updater-chatgpt.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_installer_image(c.image), c.installer) << c.image;
}

TEST(TasklistShowsInstaller, ReadsEveryCsvLineWithCrLfEndings) {
  EXPECT_TRUE(tasklist_shows_installer("\"explorer.exe\",\"1\"\r\n\"ChatGPTSetup.exe\",\"2\"\r\n"));
  // The last line counts even without a line ending.
  EXPECT_TRUE(tasklist_shows_installer("\"explorer.exe\",\"1\"\n\"WinGet.exe\",\"2\""));
  EXPECT_FALSE(tasklist_shows_installer("\"ChatGPT.exe\",\"1\"\r\n\"ChatGPTHelper.exe\",\"2\"\r\n"));
  EXPECT_FALSE(tasklist_shows_installer("INFO: No tasks are running which match the specified criteria.\r\n"));
  EXPECT_FALSE(tasklist_shows_installer(""));
}

// Quotes may cover just part of a folder, and the text on either side is joined. Empty entries are
// kept: two semicolons in a row and one at the end turn two folders into four entries, and empty
// text gives one empty entry.
TEST(WindowsSearchPath, SplitsAtSemicolonsOutsideQuotesAndDropsTheQuotes) {
  using Folders = std::vector<std::string>;
  const struct {
    std::string_view text;
    Folders folders;
  } cases[] = {
      {R"(C:\a;C:\b)", {R"(C:\a)", R"(C:\b)"}},
      {R"("C:\with;semicolon";C:\b)", {R"(C:\with;semicolon)", R"(C:\b)"}},
      {R"(C:\Program Files\node;"C:\quoted part"\rest)", {R"(C:\Program Files\node)", R"(C:\quoted part\rest)"}},
      {R"(C:\a;;C:\b;)", {R"(C:\a)", "", R"(C:\b)", ""}},
      {"", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_windows_search_path(c.text), c.folders) << c.text;
}

}  // namespace
}  // namespace qs::platform
