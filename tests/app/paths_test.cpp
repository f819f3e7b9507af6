/*
 * Pins down the exact results of small start-up helpers: bytes to hex text, flag matching, the
 * choice of data and engine folders, Windows path shortening and the parsing of a release delay.
 * Three of the tests run a table of inputs against expected values. The engine folder test instead
 * changes one temporary folder step by step, so its checks depend on their order.
 */
#include <gtest/gtest.h>

#include <array>

#include "app/flags.hpp"
#include "app/page_release.hpp"
#include "app/paths.hpp"
#include "support/files.hpp"

namespace qs::app {
namespace {

TEST(HexLower, WritesTwoLowerCaseDigitsPerByte) {
  const std::array<std::uint8_t, 4> bytes{0x00, 0x0f, 0xa0, 0xff};
  // Small bytes keep their leading zero (0x0f gives "0f"), so the text is twice as long as the
  // input.
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower(std::array<std::uint8_t, 1>{0x0a}), "0a");
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>{}), "");
  std::array<std::uint8_t, 32> key{};
  key.fill(0xab);
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "ab";
  EXPECT_EQ(hex_lower(key), expected);
}

TEST(Flags, MatchOnlyWholeExactArguments) {
  struct Case {
    std::vector<std::string> args;
    bool quit;
    bool background;
  } cases[] = {
      {{"/opt/qs/quillshade-desktop"}, false, false},
      {{"prog", "--quit"}, true, false},
      {{"prog", "x", "--background", "--quit"}, true, true},
      {{"prog", "--QUIT", "--Background"}, false, false},
      {{"prog", "--quitting", "--background=1", " --quit"}, false, false},
      {{"--quit"}, true, false},
  };
  // The first argument is searched too, so a lone "--quit" counts; case, a suffix or a leading
  // space defeats the match.
  for (const auto& c : cases) {
    EXPECT_EQ(has_flag(c.args, kQuitFlag), c.quit);
    EXPECT_EQ(has_flag(c.args, kBackgroundFlag), c.background);
  }
}

TEST(DataFolder, FallsBackToTheTemporaryFolder) {
  EXPECT_EQ(resolve_data_folder(std::filesystem::path("/home/u/.local/share/x")), "/home/u/.local/share/x");
  EXPECT_EQ(resolve_data_folder(std::nullopt), std::filesystem::temp_directory_path() / "Quillshade Desktop");
}

TEST(EngineFolder, PrefersTheInstalledScriptElseTheFallback) {
  const test::TempFolder folder("qs-engine-folder");
  const auto& root = folder.path();
  std::filesystem::create_directories(root / "sidecar");
  // Paths compare by their text, so the ".." must come back unresolved.
  const std::filesystem::path fallback = "/src/app/../sidecar";

  // No script yet: the fallback, or the installed location in a build without one.
  EXPECT_EQ(resolve_engine_folder(root, fallback), fallback);
  EXPECT_EQ(resolve_engine_folder(root, std::nullopt), root / "sidecar");
  EXPECT_EQ(resolve_engine_folder(std::nullopt, fallback), fallback);

  // A folder named server.mjs is not the script.
  std::filesystem::create_directories(root / "sidecar" / "server.mjs");
  EXPECT_EQ(resolve_engine_folder(root, fallback), fallback);
  // The folder has to go first, as a file cannot be written under a name a folder holds.
  std::filesystem::remove_all(root / "sidecar" / "server.mjs");

  test::write_text(root / "sidecar" / "server.mjs", "// engine");
  EXPECT_EQ(resolve_engine_folder(root, fallback), root / "sidecar");
}

TEST(WindowsPaths, DropTheExtendedPrefixOnlyForOrdinaryDrivePaths) {
  // The prefix stays where the rest does not start with a drive, and where a name holds a
  // character such as "|" that ordinary Windows paths forbid.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(\\?\C:\Program Files\Quillshade\sidecar)", R"(C:\Program Files\Quillshade\sidecar)"},
      {R"(C:\plain\sidecar)", R"(C:\plain\sidecar)"},
      {R"(\\?\UNC\server\share\sidecar)", R"(\\?\UNC\server\share\sidecar)"},
      {R"(\\?\C:\bad|name\sidecar)", R"(\\?\C:\bad|name\sidecar)"},
      {R"(\\?\Volume{123}\sidecar)", R"(\\?\Volume{123}\sidecar)"},
  };
  for (const auto& c : cases) EXPECT_EQ(simplified_windows_path(c.in), c.out) << c.in;
}

TEST(PageRelease, TakesWholeOrDecimalSecondsAndRefusesTheRest) {
  using std::chrono::milliseconds;
  // Zero is a valid delay, distinct from no value. The upper bound is inclusive: 86400 passes,
  // 86401 does not.
  struct Case {
    const char* text;
    std::optional<milliseconds> delay;
  } cases[] = {
      {"120", milliseconds(120000)}, {"1", milliseconds(1000)},    {"0", milliseconds(0)},
      {"0.25", milliseconds(250)},   {"86400", milliseconds(86400000)},
      {"", std::nullopt},            {"-1", std::nullopt},         {"1s", std::nullopt},
      {" 5", std::nullopt},          {"abc", std::nullopt},        {"86401", std::nullopt},
      {"1e3", std::nullopt},         {"nan", std::nullopt},
  };
  // The quotes make an empty text or a leading space visible in a failure message.
  for (const auto& c : cases) EXPECT_EQ(parse_release_seconds(c.text), c.delay) << '"' << c.text << '"';
}

}  // namespace
}  // namespace qs::app
