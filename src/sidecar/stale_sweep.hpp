#pragma once
// Ending engine processes left over from earlier runs or crashes of this
// program: a node process whose command line runs this program's own engine
// script, and one that runs another script of the engine folder (what an
// engine's process tree started) while it listens on the engine port.
// Nothing else that happens to listen on the port or to mention a
// server.mjs is touched.
#include <chrono>
#include <cstdint>
#include <filesystem>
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

// --- Windows: one PowerShell command, handed over encoded so that no command-line parsing touches it.

// A PowerShell single-quoted string literal holding the text as it is: every
// quote character PowerShell accepts as a single quote is doubled.
std::string powershell_literal(std::string_view text);
// The PowerShell script that ends node.exe processes running the script, and
// those running another script of its folder while they listen on the port.
std::string stale_sweep_script(std::string_view script_path, std::uint16_t port = 8787);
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
