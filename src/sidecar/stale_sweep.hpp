#pragma once
// Ending engine processes left over from earlier runs or crashes of this
// program: a node process whose script is this program's own engine script,
// and one whose script is another of the engine folder (what an engine's
// process tree started) while it listens on the engine port. Only the script
// node runs tells: nothing else that listens on the port, names the folder in
// another argument or loads a module from it is touched.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qs::sidecar {

// PowerShell in the system folder: started by its full path, never searched
// for by name (the search looks in the program's and the working folder
// first). Empty on Linux, whose sweep needs none.
std::filesystem::path system_powershell();

// How long the Windows sweep's PowerShell may run before it and whatever it
// started are ended (a warning then names it and the limit).
inline constexpr std::chrono::milliseconds kStaleSweepLimit{8000};

// Blocks until the ended processes are asked to go, or the limit passes.
// Failures are ignored.
void end_stale_engines(const std::filesystem::path& script, std::uint16_t port,
                       const std::filesystem::path& powershell, std::chrono::milliseconds limit);

// --- The rule both systems judge by, portable so that it is tested anywhere.

// The script node runs, as its arguments after the program name it: the first
// argument that is neither an option nor an option's value. nullopt when node
// runs no script file (-e, -p, standard input) and when it cannot be told
// which argument is the script (an option node does not document).
std::optional<std::string> node_script_argument(std::span<const std::string> args);

// --- Windows: PowerShell lists the node.exe processes; they are judged here.

// A node.exe process as the listing shows it.
struct ListedNode {
  std::uint32_t pid = 0;
  bool listens = false;  // on the engine port
  std::string command_line;
};

// The PowerShell script that lists every node.exe process, one line each:
// its id, 1 or 0 for whether it listens on the port, and its command line as
// base64 of UTF-8, so that neither the console's code page nor a line break
// in a command line can garble it.
std::string node_listing_script(std::uint16_t port);
// The processes of the listing's output; lines of another shape are skipped.
std::vector<ListedNode> read_node_listing(std::string_view output);
// A command line split into arguments as CommandLineToArgvW splits it.
std::vector<std::string> split_command_line(std::string_view line);
// The listed processes that are leftover engines of this script (its full
// Windows path as UTF-8).
std::vector<std::uint32_t> stale_engines_among(std::span<const ListedNode> listed, std::string_view script_path);
// The value of -EncodedCommand: base64 of the script's UTF-16LE bytes.
std::string encoded_command(std::string_view script);

// --- Linux: judged from /proc.

// Whether a command line (argv) with its working folder runs the script with node.
bool runs_engine_script(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                        const std::filesystem::path& script);
// Whether node runs a script that lies in the folder or below it.
bool runs_script_in_folder(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                           const std::filesystem::path& folder);

}  // namespace qs::sidecar
