// The stale-engine sweep's rule on both systems: a node process is a leftover
// engine by the script it runs (the first argument that is neither an option
// nor an option's value), never by a folder named in another argument, a
// module it loads or code it evaluates; another script of the engine folder
// only while it listens on the engine port.
#include "sidecar/stale_sweep.hpp"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "sidecar/powershell_text.hpp"
#include "support/files.hpp"

namespace qs::sidecar {
namespace {

using Args = std::vector<std::string>;

// Brackets mark where each argument begins and ends in a failure message: {"a b", "c"} prints as
// [a b][c], an empty argument as [], and an empty list prints nothing.
std::string joined(const Args& args) {
  std::string line;
  for (const auto& arg : args) line += "[" + arg + "]";
  return line;
}

TEST(NodeScript, IsTheFirstArgumentThatIsNeitherAnOptionNorItsValue) {
  struct Case {
    Args args;
    // Empty when no script can be told from the arguments. The sweeps tested below then leave the
    // process running.
    std::optional<std::string> script;
  };
  // The arguments start after the program's name. In {"--title", "server.mjs", "app.js"} the
  // option takes server.mjs as its value, so app.js is the script. In {"--require=hook.cjs",
  // "app.js"} the value is already joined to the option, so the next argument is the script. An
  // option still waiting for its value at the end leaves no script.
  const std::vector<Case> cases = {
      {{"server.mjs"}, "server.mjs"},
      {{"server.mjs", "--port", "8787"}, "server.mjs"},
      {{"--enable-source-maps", "--inspect", "server.mjs"}, "server.mjs"},
      {{"--inspect=127.0.0.1:9229", "server.mjs"}, "server.mjs"},
      {{"--no-warnings", "--no-experimental-fetch", "server.mjs"}, "server.mjs"},
      {{"--enable_source_maps", "server.mjs"}, "server.mjs"},
      // Options whose value comes as the next argument.
      {{"--require", "hook.cjs", "app.js"}, "app.js"},
      {{"-r", "hook.cjs", "app.js"}, "app.js"},
      {{"--import", "hook.mjs", "app.js"}, "app.js"},
      {{"--loader", "l.mjs", "app.js"}, "app.js"},
      {{"--experimental-loader", "l.mjs", "app.js"}, "app.js"},
      {{"-C", "development", "app.js"}, "app.js"},
      {{"--conditions", "development", "app.js"}, "app.js"},
      {{"--input-type", "module", "app.js"}, "app.js"},
      {{"--inspect-port", "9230", "app.js"}, "app.js"},
      {{"--title", "server.mjs", "app.js"}, "app.js"},
      {{"--env-file", "settings.env", "app.js"}, "app.js"},
      {{"--require=hook.cjs", "app.js"}, "app.js"},
      {{"--max-old-space-size=4096", "app.js"}, "app.js"},
      // "--" ends the options.
      {{"--", "--weird-name.mjs"}, "--weird-name.mjs"},
      {{"--require", "hook.cjs", "--", "app.js"}, "app.js"},
      // No script file at all.
      {{"-e", "require('./server.mjs')"}, std::nullopt},
      {{"--eval=1", "server.mjs"}, std::nullopt},
      {{"-p", "1"}, std::nullopt},
      {{"--print", "1"}, std::nullopt},
      {{"-pe", "1"}, std::nullopt},
      {{"-"}, std::nullopt},
      {{"--require", "hook.cjs"}, std::nullopt},
      {{}, std::nullopt},
      {{"--"}, std::nullopt},
      // An option node does not document may take the next argument as its
      // value: no script can be told, and nothing is ended on a guess.
      {{"--some-new-option", "server.mjs"}, std::nullopt},
      {{"--stack-size", "900", "server.mjs"}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(node_script_argument(c.args), c.script) << joined(c.args);
}

TEST(WindowsCommandLine, IsSplitAsTheSystemSplitsIt) {
  struct Case {
    std::string line;
    Args args;
  };
  // Backslashes count only in front of a quote. In a\\\"b the first two give one backslash and the
  // third escapes the quote, so the argument is a\"b, while c\\d keeps both. In "C:\app\sidecar\\"
  // the pair gives one backslash and the quote still closes the argument, so next stands alone.
  const std::vector<Case> cases = {
      {R"(node.exe C:\app\sidecar\server.mjs)", {"node.exe", R"(C:\app\sidecar\server.mjs)"}},
      {R"("C:\Program Files\node\node.exe" "C:\Program Files\Q D\sidecar\server.mjs")",
       {R"(C:\Program Files\node\node.exe)", R"(C:\Program Files\Q D\sidecar\server.mjs)"}},
      {"node.exe \t a   b ", {"node.exe", "a", "b"}},
      // A backslash before a quote escapes it: the folder argument runs on.
      {R"(node.exe C:\Users\me\serve.js "C:\app\sidecar\")", {"node.exe", R"(C:\Users\me\serve.js)", R"(C:\app\sidecar")"}},
      {R"(node.exe "C:\app\sidecar\\" next)", {"node.exe", R"(C:\app\sidecar\)", "next"}},
      {R"(node.exe a\\\"b c\\d)", {"node.exe", R"(a\"b)", R"(c\\d)"}},
      {R"(node.exe "a b"c d)", {"node.exe", "a bc", "d"}},
      {R"(node.exe "" x)", {"node.exe", "", "x"}},
      // Two quotes inside quotes: a quote character, and the quotes are closed.
      {R"(node.exe "a""b" c)", {"node.exe", R"(a"b c)"}},
      {R"(node.exe """a b""" c)", {"node.exe", R"("a)", R"(b")", "c"}},
      {R"(node.exe "a)", {"node.exe", "a"}},
      // The program's name ends at its closing quote, backslashes and all.
      {R"("C:\odd\"x y)", {R"(C:\odd\)", "x", "y"}},
      {"node.exe", {"node.exe"}},
  };
  for (const auto& c : cases) {
    // The splitter works on plain text, so this check runs on both systems. The comparison with
    // the system's own answer needs Windows.
    EXPECT_EQ(split_command_line(c.line), c.args) << c.line;
#ifdef _WIN32
    // And as the system itself splits it.
    const auto wide = test::path_from_utf8(c.line).wstring();
    int count = 0;
    // The result is one block that holds both the pointers and the strings. They are copied into
    // UTF-8 text first, and a single LocalFree then releases the whole block.
    LPWSTR* argv = CommandLineToArgvW(wide.c_str(), &count);
    ASSERT_NE(argv, nullptr) << c.line;
    Args system;
    for (int i = 0; i < count; ++i) system.push_back(test::utf8(std::filesystem::path(argv[i])));
    LocalFree(argv);
    EXPECT_EQ(split_command_line(c.line), system) << c.line;
#endif
  }
}

// The listed node.exe processes against the engine C:\app\sidecar\server.mjs:
// which of them the sweep ends.
TEST(WindowsSweep, EndsOnlyNodeWhoseScriptIsOurs) {
  const std::string script = R"(C:\app\sidecar\server.mjs)";
  // The flag listens says whether the process holds the engine port, ended whether the sweep
  // should name it. Nearly all rows for processes that must live on set listens to true, so that
  // it is the script, not a missing listener, that spares them.
  struct Case {
    std::string command_line;
    bool listens;
    bool ended;
  };
  // Paths are compared after tidying, without regard to case or slash direction:
  // lib\..\.\server.mjs comes down to server.mjs and matches, while sidecar\..\other\server.mjs
  // comes down to C:\app\other\server.mjs and lies outside. The folder sidecar2 begins with the
  // same letters as sidecar, so a plain prefix test would wrongly take it for the engine's folder.
  const std::vector<Case> cases = {
      // The engine itself, listening or not.
      {R"(node.exe C:\app\sidecar\server.mjs)", false, true},
      {R"("C:\app\sidecar\runtime\win-x64\node.exe" "C:\app\sidecar\server.mjs")", true, true},
      {R"(NODE.EXE c:\APP\Sidecar\SERVER.MJS)", false, true},
      {R"(node.exe C:/app/sidecar/server.mjs)", false, true},
      {R"(node.exe C:\app\sidecar\lib\..\.\server.mjs)", false, true},
      {R"(node.exe --enable-source-maps --require C:\hooks\trace.cjs C:\app\sidecar\server.mjs)", false, true},
      {R"(node.exe -- C:\app\sidecar\server.mjs)", false, true},
      // Another script of the folder: only while it listens on the port.
      {R"(node.exe "C:\app\sidecar\lib\worker.mjs")", true, true},
      {R"(node.exe "C:\app\sidecar\lib\worker.mjs")", false, false},
      {R"(node.exe C:\app\sidecar\server.mjs.bak)", false, false},
      // The folder named anywhere but as the script.
      {R"(node.exe C:\Users\me\serve.js "C:\app\sidecar\")", true, false},
      {R"(node.exe app.js --config "C:\app\sidecar\settings.json")", true, false},
      {R"(node.exe --require "C:\app\sidecar\hook.cjs" app.js)", true, false},
      {R"(node.exe -r C:\app\sidecar\hook.cjs C:\Users\me\app.js)", true, false},
      {R"(node.exe --import=C:\app\sidecar\hook.mjs C:\Users\me\app.js)", true, false},
      {R"(node.exe --title C:\app\sidecar\server.mjs C:\Users\me\app.js)", true, false},
      {R"x(node.exe -e "import('C:/app/sidecar/server.mjs')")x", true, false},
      {R"(node.exe -p C:\app\sidecar\server.mjs)", true, false},
      {R"(node.exe C:\app\sidecar)", true, false},
      {R"(node.exe C:\app\sidecar2\real.mjs)", true, false},
      {R"(node.exe C:\app\sidecar\..\other\server.mjs)", true, false},
      // Nothing is ended on a guess: an option node does not document, and a
      // relative script, whose working folder the listing does not show.
      {R"(node.exe --some-new-option C:\app\sidecar\server.mjs)", true, false},
      {R"(node.exe server.mjs)", true, false},
      {R"(node.exe sidecar\server.mjs)", true, false},
      {R"(node.exe \app\sidecar\server.mjs)", true, false},
      {R"(node.exe)", true, false},
      {"", true, false},
  };
  for (const auto& c : cases) {
    // Each row is judged as a listing of one process, so no row can influence another. The pid is
    // arbitrary and only has to come back unchanged.
    const ListedNode node{.pid = 4242, .listens = c.listens, .command_line = c.command_line};
    EXPECT_EQ(stale_engines_among(std::span(&node, 1), script), c.ended ? std::vector<std::uint32_t>{4242} : std::vector<std::uint32_t>{})
        << c.command_line << (c.listens ? " (listening)" : "");
  }
}

TEST(WindowsSweep, OurScriptInAFolderWithBlanksAndQuotes) {
  // The folder name holds blanks, a straight apostrophe and the curly one (U+2019, three bytes in
  // UTF-8), so both quoting and character handling are put to the test.
  const std::string script = "C:\\Program Files\\O'Neil\xE2\x80\x99s Desktop\\sidecar\\server.mjs";
  // Process 3 runs another script of the folder and listens, so it counts. Process 4 differs only
  // in having a straight apostrophe where the folder has the curly one. That names a different
  // folder, so it is spared although it listens.
  const std::vector<ListedNode> listed = {
      {1, false, "\"C:\\Program Files\\node\\node.exe\" \"" + script + "\""},
      {2, false, "node.exe " + script},  // unquoted, node runs C:\Program
      {3, true, "node.exe \"C:\\Program Files\\O'Neil\xE2\x80\x99s Desktop\\sidecar\\worker.mjs\""},
      {4, true, "node.exe \"C:\\Program Files\\O'Neil's Desktop\\sidecar\\worker.mjs\""},
  };
  EXPECT_EQ(stale_engines_among(listed, script), (std::vector<std::uint32_t>{1, 3}));
}

TEST(WindowsSweep, ReadsTheListingLineByLine) {
  // "node.exe C:\app\sidecar\server.mjs", "node.exe C:\Ünï\x.js" and "" in base64 of UTF-8.
  const std::string output =
      "120 1 bm9kZS5leGUgQzpcYXBwXHNpZGVjYXJcc2VydmVyLm1qcw==\r\n"
      "7 0 bm9kZS5leGUgQzpcw5xuw69ceC5qcw==\n"
      "8 0 \n"
      "garbage line\n"
      "9 2 bm9kZQ==\n"
      "10 1 not*base64\n"
      "11 1 bm9kZS5leGUgQzpcYXBwXHNpZGVjYXJcc2VydmVyLm1qcw==";
  // A line holds the pid, 1 or 0 for listening or not, and the command line in base64. Lines may
  // end in CRLF or in a bare newline.
  const auto listed = read_node_listing(output);
  // Seven lines give three entries. Dropped are the line without a pid, the one whose flag is 2,
  // the one that is not base64, and the last one: it carries the same text as the first line, but
  // no newline ends it, so it is not taken as complete.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].pid, 120u);
  EXPECT_TRUE(listed[0].listens);
  EXPECT_EQ(listed[0].command_line, "node.exe C:\\app\\sidecar\\server.mjs");
  EXPECT_EQ(listed[1].pid, 7u);
  EXPECT_FALSE(listed[1].listens);
  // The bytes C3 9C and C3 AF are the UTF-8 forms of the two accented letters, so the command line
  // has to come through as UTF-8 and not in a local code page.
  EXPECT_EQ(listed[1].command_line, "node.exe C:\\\xC3\x9Cn\xC3\xAF\\x.js");
  EXPECT_EQ(listed[2].pid, 8u);
  // An empty command line still makes an entry. The sweep then finds no script in it and leaves
  // the process alone, as the last row of the table above checks.
  EXPECT_EQ(listed[2].command_line, "");
}

TEST(WindowsSweep, TheListingAsksForTheEnginePortsListeners) {
  // Two different ports, so a port number fixed in the script's text would fail one of the rounds.
  for (const std::uint16_t port : {8787, 9000}) {
    const auto script = node_listing_script(port);
    EXPECT_NE(script.find("Get-NetTCPConnection -LocalPort " + std::to_string(port) + " -State Listen"),
              std::string::npos)
        << script;
    // The quotes are doubled because the filter sits inside a single-quoted PowerShell string,
    // where two quotes stand for one.
    EXPECT_NE(script.find("Name = ''node.exe''"), std::string::npos) << "only node.exe processes are listed";
  }
}

TEST(WindowsSweep, EncodedCommandCarriesTheScriptExactly) {
  // Texts that would suffer if pasted into a PowerShell command line: blanks, curly quotes, which
  // PowerShell also accepts as string quotes, a $( ) expression that would be run, and an emoji
  // that takes two UTF-16 units. Encoding the whole script avoids any quoting.
  const std::vector<std::string> texts = {
      "C:\\Program Files\\Quillshade Desktop\\sidecar\\server.mjs",
      "C:\\Users\\R\xE2\x80\x99my\\\xE2\x80\x98x\xE2\x80\x9A\xE2\x80\x9B\\server.mjs",
      "C:\\$(Stop-Computer)\\`\"@{}\\server.mjs",
      "C:\\\xF0\x9F\x98\x80 emoji\\server.mjs",
      node_listing_script(8787),
  };
  for (const auto& text : texts) EXPECT_EQ(testing::decoded_utf16le_base64(encoded_command(text)), text) << text;
  // These fix the byte order and the padding. The letter a is 61 00 in UTF-16LE, two bytes, so the
  // base64 ends in one "="; two letters make four bytes and end in two; three letters make six
  // bytes and need none.
  EXPECT_EQ(encoded_command("a"), "YQA=");
  EXPECT_EQ(encoded_command("ab"), "YQBiAA==");
  EXPECT_EQ(encoded_command("abc"), "YQBiAGMA");
}

#ifndef _WIN32
// Here the arguments come already split and the working folder is known, so a relative script can
// be resolved and recognised, which the Windows listing does not allow.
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
  // The first argument must name node itself: python3 or code given the same script is no engine.
  // In {"node", "editor.mjs", script} the engine's path is only an argument to editor.mjs, so that
  // process is not one either.
  const std::vector<Case> cases = {
      {{"/usr/bin/node", script.string()}, "/", true},
      {{"node", "--enable-source-maps", script.string()}, "/", true},
      {{"/opt/node/bin/node", "server.mjs"}, folder, true},
      {{"node", "lib/../server.mjs"}, folder, true},
      {{"node", script.string(), "--port", "8787"}, "/", true},
      {{"node", "--require", (root.path() / "hook.cjs").string(), script.string()}, "/", true},
      {{"node", "--title", "engine", "--", "server.mjs"}, folder, true},
      {{"/usr/bin/node", other.string()}, "/", false},
      {{"/usr/bin/node", script.string() + ".bak"}, "/", false},
      {{"/usr/bin/python3", script.string()}, "/", false},
      {{"/usr/bin/code", script.string()}, "/", false},
      {{"node", "editor.mjs", script.string()}, folder, false},
      {{"node", "--title", script.string(), "editor.mjs"}, folder, false},
      {{"node", "-e", "import('./server.mjs')", script.string()}, folder, false},
      {{"node", "--some-new-option", script.string()}, "/", false},
      {{"node"}, folder, false},
      {{}, folder, false},
  };
  for (const auto& c : cases) EXPECT_EQ(runs_engine_script(c.argv, c.cwd, script), c.engine) << joined(c.argv);
}

TEST(LinuxSweep, AScriptOfTheEngineFolderIsOneBelowIt) {
  test::TempFolder root("qs-sweep");
  const auto folder = root.path() / "sidecar";
  std::filesystem::create_directories(folder / "lib");
  std::filesystem::create_directories(root.path() / "sidecar2");
  const auto home = root.path() / "home";
  struct Case {
    std::vector<std::string> argv;
    std::filesystem::path cwd;
    bool inside;
  };
  // Relative scripts are resolved against cwd. From sidecar/lib, ../sidecar/handed.mjs leads to
  // sidecar/sidecar/handed.mjs, which is still below the folder; from sidecar, ../real.mjs leads
  // out of it. The folder itself is not below itself. The scripts are not created on disk, so the
  // path alone decides.
  const std::vector<Case> cases = {
      {{"/usr/bin/node", (folder / "real.mjs").string()}, "/", true},
      {{"node", "--enable-source-maps", "lib/worker.mjs"}, folder, true},
      {{"node", "../sidecar/handed.mjs"}, folder / "lib", true},
      {{"node", "--import", (home / "hook.mjs").string(), "lib/worker.mjs"}, folder, true},
      {{"/usr/bin/node", (root.path() / "sidecar2" / "real.mjs").string()}, "/", false},
      {{"/usr/bin/node", (root.path() / "real.mjs").string()}, folder, false},
      {{"node", "../real.mjs"}, folder, false},
      {{"/usr/bin/python3", (folder / "real.mjs").string()}, "/", false},
      {{"node", folder.string()}, "/", false},
      // The folder named anywhere but as the script.
      {{"node", (home / "serve.js").string(), folder.string() + "/"}, "/", false},
      {{"node", "app.js", "--config", (folder / "settings.json").string()}, home, false},
      {{"node", "--require", (folder / "hook.cjs").string(), "app.js"}, home, false},
      {{"node", "-r", (folder / "hook.cjs").string(), "app.js"}, home, false},
      {{"node", "--loader", (folder / "loader.mjs").string(), "app.js"}, home, false},
      {{"node", "--eval", "1", "lib/worker.mjs"}, folder, false},
      {{"node", "--unknown-option", "lib/worker.mjs"}, folder, false},
      {{"node"}, folder, false},
  };
  // This function answers only whether the script lies in the folder. Whether the process also
  // listens on the engine port is a separate condition of the sweep.
  for (const auto& c : cases)
    EXPECT_EQ(runs_script_in_folder(c.argv, c.cwd, folder), c.inside) << joined(c.argv) << " in " << c.cwd;
}
#endif

}  // namespace
}  // namespace qs::sidecar
