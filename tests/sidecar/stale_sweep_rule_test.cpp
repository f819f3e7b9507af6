// The text of the stale-engine sweep: whatever the engine folder is called,
// the PowerShell command stays the same command with the folder as one
// literal, and the Linux judgement picks only node running this script.
#include "sidecar/stale_sweep.hpp"

#include <gtest/gtest.h>

#include "sidecar/powershell_text.hpp"
#include "support/files.hpp"

namespace qs::sidecar {
namespace {

using testing::decoded_utf16le_base64;
using testing::read_literal;

const std::vector<std::string> kFolders = {
    "C:\\Program Files\\Quillshade Desktop\\sidecar\\server.mjs",
    "C:\\Users\\O'Neil\\sidecar\\server.mjs",
    "C:\\Users\\R\xE2\x80\x99my\\\xE2\x80\x98x\xE2\x80\x9A\xE2\x80\x9B\\server.mjs",
    "C:\\x'; Stop-Computer; '\\server.mjs",
    "C:\\x\xE2\x80\x99; Remove-Item C:\\ -Recurse; \xE2\x80\x98\\server.mjs",
    "C:\\$(Stop-Computer)\\`\"@{}\\server.mjs",
    "C:\\''\\'\\server.mjs'",
    "C:\\\xF0\x9F\x98\x80 emoji\\server.mjs",
};

TEST(PowerShellSweep, NoFolderNameChangesTheCommand) {
  const std::string prefix = "$script = ";
  const auto plain = stale_sweep_script("C:\\sidecar\\server.mjs");
  const auto plain_literal = read_literal(std::string_view(plain).substr(prefix.size()));
  ASSERT_TRUE(plain_literal);
  const auto command_tail = plain.substr(prefix.size() + plain_literal->second);
  EXPECT_NE(command_tail.find("Name = ''node.exe''"), std::string::npos) << "only node.exe processes are looked at";

  for (const auto& folder : kFolders) {
    const auto script = stale_sweep_script(folder);
    ASSERT_EQ(script.substr(0, prefix.size()), prefix);
    const auto literal = read_literal(std::string_view(script).substr(prefix.size()));
    ASSERT_TRUE(literal) << folder;
    EXPECT_EQ(literal->first, folder) << "the literal holds the path as it is";
    EXPECT_EQ(script.substr(prefix.size() + literal->second), command_tail) << folder;
  }
}

TEST(PowerShellSweep, EncodedCommandCarriesTheScriptExactly) {
  for (const auto& folder : kFolders) {
    const auto script = stale_sweep_script(folder);
    EXPECT_EQ(decoded_utf16le_base64(encoded_command(script)), script) << folder;
  }
  EXPECT_EQ(encoded_command("a"), "YQA=");
  EXPECT_EQ(encoded_command("ab"), "YQBiAA==");
  EXPECT_EQ(encoded_command("abc"), "YQBiAGMA");
}

// What an engine's process tree left listening on the port is ended too:
// node.exe running any script of the engine folder, and nothing else.
TEST(PowerShellSweep, EndsNodeRunningAScriptOfTheFolderWhileItListens) {
  const std::string script_path = "C:\\Program Files\\Quillshade Desktop\\sidecar\\server.mjs";
  const std::string node = "\"C:\\Program Files\\Quillshade Desktop\\sidecar\\runtime\\win-x64\\node.exe\"";
  struct Case {
    const char* name;
    std::string command_line;
    bool ended;
  };
  const std::vector<Case> cases = {
      {"node.exe", node + " \"C:\\Program Files\\Quillshade Desktop\\sidecar\\real.mjs\"", true},
      {"NODE.EXE", "node.exe C:\\PROGRAM FILES\\quillshade desktop\\SIDECAR\\lib\\worker.mjs", true},
      {"node.exe", node + " --inspect \"C:\\Program Files\\Quillshade Desktop\\sidecar\\handed.mjs\"", true},
      {"node.exe", node + " C:\\Users\\me\\other\\server.mjs", false},
      {"node.exe", "node.exe \"C:\\Program Files\\Quillshade Desktop\\sidecar2\\real.mjs\"", false},
      {"Code.exe", "Code.exe \"C:\\Program Files\\Quillshade Desktop\\sidecar\\real.mjs\"", false},
  };
  for (const std::uint16_t port : {8787, 9000}) {
    const auto script = stale_sweep_script(script_path, port);
    for (const auto& c : cases)
      EXPECT_EQ(testing::listener_rule_matches(script, port, c.name, c.command_line), c.ended)
          << port << ": " << c.name << " " << c.command_line;
  }
  EXPECT_EQ(testing::listener_rule_matches(stale_sweep_script(script_path), 8787, "node.exe",
                                           node + " C:\\Program Files\\Quillshade Desktop\\sidecar\\real.mjs"),
            true)
      << "the engine's port unless told otherwise";
}

#ifndef _WIN32
TEST(LinuxSweep, OnlyNodeRunningThisScriptIsAnEngine) {
  test::TempFolder root("qs-sweep");
  const auto folder = root.path() / "sidecar";
  std::filesystem::create_directories(folder / "lib");
  const auto script = folder / "server.mjs";
  test::write_text(script, "");
  const auto other = root.path() / "other" / "server.mjs";
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    bool engine;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/node", script.string()}, "/", true},
      {{"node", "--enable-source-maps", script.string()}, "/", true},
      {{"/opt/node/bin/node", "server.mjs"}, folder, true},
      {{"node", "lib/../server.mjs"}, folder, true},
      {{"node", script.string(), "--port", "8787"}, "/", true},
      {{"/usr/bin/node", other.string()}, "/", false},
      {{"/usr/bin/node", script.string() + ".bak"}, "/", false},
      {{"/usr/bin/python3", script.string()}, "/", false},
      {{"/usr/bin/code", script.string()}, "/", false},
      {{"node", "editor.mjs", script.string()}, folder, false},
      {{"node"}, folder, false},
      {{}, folder, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.argv) line += arg + " ";
    EXPECT_EQ(runs_engine_script(c.argv, c.cwd, script), c.engine) << line;
  }
}

TEST(LinuxSweep, AScriptOfTheEngineFolderIsOneBelowIt) {
  test::TempFolder root("qs-sweep");
  const auto folder = root.path() / "sidecar";
  std::filesystem::create_directories(folder / "lib");
  std::filesystem::create_directories(root.path() / "sidecar2");
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    bool inside;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/node", (folder / "real.mjs").string()}, "/", true},
      {{"node", "--enable-source-maps", "lib/worker.mjs"}, folder, true},
      {{"node", "../sidecar/handed.mjs"}, folder / "lib", true},
      {{"/usr/bin/node", (root.path() / "sidecar2" / "real.mjs").string()}, "/", false},
      {{"/usr/bin/node", (root.path() / "real.mjs").string()}, folder, false},
      {{"node", "../real.mjs"}, folder, false},
      {{"/usr/bin/python3", (folder / "real.mjs").string()}, "/", false},
      {{"node", folder.string()}, "/", false},
      {{"node"}, folder, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& arg : c.argv) line += arg + " ";
    EXPECT_EQ(runs_script_in_folder(c.argv, c.cwd, folder), c.inside) << line << "in " << c.cwd;
  }
}
#endif

}  // namespace
}  // namespace qs::sidecar
