#pragma once
// What the program relies on of the two programs it supervises but does not
// ship: the PII engine and the ChatGPT desktop app. Kept in one place so the
// supervisors, the commands and the platform agree on every name and port.
#include <array>
#include <cstdint>
#include <string_view>

namespace qs::platform::engine {

inline constexpr std::string_view kHost = "127.0.0.1";
inline constexpr std::uint16_t kPort = 8787;
inline constexpr std::string_view kScript = "server.mjs";
inline constexpr std::string_view kRuntimeFolder = "runtime";

// The environment the engine is started with.
inline constexpr std::string_view kHostVariable = "RERIZIV_HOST";
inline constexpr std::string_view kPortVariable = "RERIZIV_PORT";
inline constexpr std::string_view kSettingsVariable = "QUILLSHADE_SETTINGS";
// "1" when the storage key follows on standard input as one line of hex digits.
inline constexpr std::string_view kKeyStdinVariable = "QUILLSHADE_KEY_STDIN";

// HTTP paths.
inline constexpr std::string_view kHealthPath = "/health";
inline constexpr std::string_view kCdpStatusPath = "/cdp-status";
inline constexpr std::string_view kCdpStartPath = "/cdp-start";
inline constexpr std::string_view kCdpConfigPath = "/cdp-config";
inline constexpr std::string_view kActivityPath = "/activity";
inline constexpr std::string_view kFeaturesPath = "/desktop/features";
inline constexpr std::string_view kModelTestPath = "/desktop/model-test";
inline constexpr std::string_view kModelStatusPath = "/desktop/model-status";
inline constexpr std::string_view kEntitiesPath = "/desktop/entities";
inline constexpr std::string_view kDetectionPath = "/desktop/detection";
inline constexpr std::string_view kSessionClearPath = "/session/clear";

}  // namespace qs::platform::engine

namespace qs::platform::chatgpt_app {

// The debugging endpoint the engine attaches to.
inline constexpr std::string_view kDebugHost = "127.0.0.1";
inline constexpr std::uint16_t kDebugPort = 9222;
inline constexpr std::string_view kDebugPortArgument = "--remote-debugging-port=";
inline constexpr std::string_view kTargetListPath = "/json/list";
inline constexpr std::string_view kVersionPath = "/json/version";
inline constexpr std::string_view kPageTargetType = "page";
inline constexpr std::string_view kPageUrlPrefix = "app://";
inline constexpr std::string_view kWebSocketUrlKey = "webSocketDebuggerUrl";

// The Store package and its processes.
inline constexpr std::string_view kPackageName = "OpenAI.Codex";
inline constexpr std::string_view kPackagePrefix = "OpenAI.Codex_";
inline constexpr std::string_view kAppFolder = "app";
inline constexpr std::string_view kImageName = "ChatGPT.exe";
inline constexpr std::string_view kAppId = "App";
inline constexpr std::string_view kStoreQuery =
    "Get-AppxPackage OpenAI.Codex | Select-Object -ExpandProperty InstallLocation";

// Installers only recognised in the process list: these exact names, and
// names beginning "chatgpt" that contain one of the words.
inline constexpr std::array<std::string_view, 4> kInstallerImages = {
    "winget.exe", "AppInstaller.exe", "AppInstallerCLI.exe", "DesktopAppInstaller.exe"};
inline constexpr std::string_view kInstallerPrefix = "chatgpt";
inline constexpr std::array<std::string_view, 3> kInstallerWords = {"setup", "install", "update"};

// The Linux stand-in: an executable of this name on PATH.
inline constexpr std::string_view kLinuxExecutable = "ChatGPT";

}  // namespace qs::platform::chatgpt_app
