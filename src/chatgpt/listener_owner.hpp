#pragma once
// Who serves a local TCP port. The debugging endpoint is trusted only when the
// program listening on it is ChatGPT itself: any other program could list an
// "app://" page and have the engine attach to it while the real app runs
// unprotected.
#include <cstdint>
#include <string_view>

namespace qs::chatgpt {

// The image name of ChatGPT's processes on this system.
#ifdef _WIN32
inline constexpr std::string_view CHATGPT_IMAGE = "ChatGPT.exe";
#else
inline constexpr std::string_view CHATGPT_IMAGE = "ChatGPT";
#endif

// True when something listens on the port for connections to 127.0.0.1 and
// every such listener belongs to a running process with this image name
// (letter case ignored on Windows). A listener whose owner cannot be read
// counts as someone else's.
bool listener_belongs_to(std::uint16_t port, std::string_view image_name);

}  // namespace qs::chatgpt
