// The Windows sweep's judgement of the node.exe processes PowerShell listed:
// each command line is split as the system's own C runtime splits it, the
// script is read from it as node reads it, and its path is compared as
// Windows compares paths. Portable, so that it is tested anywhere.
#include <optional>

#include "sidecar/stale_sweep.hpp"

namespace qs::sidecar {
namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// A full path's parts as Windows resolves it: "/" is "\", "." and ".." are
// taken away, trailing dots and blanks of a name dropped, ASCII letters in
// one case. nullopt for a path that depends on a working folder or drive
// ("server.mjs", "C:server.mjs", "\sidecar\server.mjs"), which the listing
// cannot show. Other letters are compared as they are: a path spelled in
// another case of them is not taken for ours.
std::optional<std::vector<std::string>> full_path_parts(std::string_view path) {
  std::string text(path);
  for (auto& c : text) {
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  std::vector<std::string> parts;
  std::size_t at = 0;
  if (text.size() >= 3 && text[0] >= 'a' && text[0] <= 'z' && text[1] == ':' && text[2] == '\\') {
    parts.push_back(text.substr(0, 2));
    at = 3;
  } else if (text.starts_with("\\\\") && !text.starts_with("\\\\?\\") && !text.starts_with("\\\\.\\")) {
    // \\server\share is the root.
    const auto server_end = text.find('\\', 2);
    if (server_end == std::string::npos) return std::nullopt;
    const auto share_end = text.find('\\', server_end + 1);
    parts.push_back(text.substr(0, share_end));
    at = share_end == std::string::npos ? text.size() : share_end + 1;
  } else {
    return std::nullopt;
  }
  const std::size_t root = parts.size();
  while (at <= text.size()) {
    auto end = text.find('\\', at);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(at, end - at);
    at = end + 1;
    if (part == "..") {
      if (parts.size() > root) parts.pop_back();
      continue;
    }
    while (!part.empty() && part != "." && (part.back() == '.' || part.back() == ' ')) part.pop_back();
    if (part.empty() || part == ".") continue;
    parts.push_back(std::move(part));
  }
  return parts;
}

}  // namespace

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  // The program's own name ends at the next quote when it starts with one,
  // else at the first blank; no backslash or quote inside it is special.
  std::string program;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !blank(line[i])) program += line[i++];
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string arg;
    // 1 inside quotes; counts on through a run of quotes, of which every
    // third gives a quote character.
    int quotes = 0;
    while (i < line.size() && (quotes == 1 || !blank(line[i]))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i >= line.size() || line[i] != '"') {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quotes == 1 || !blank(line[i]))) arg += line[i++];
        continue;
      }
      // 2n backslashes and a quote: n backslashes, and the quote opens or
      // closes; 2n+1: n backslashes and a quote character.
      arg.append(backslashes / 2, '\\');
      if (backslashes % 2 == 0) ++quotes;
      else arg += '"';
      ++i;
      while (i < line.size() && line[i] == '"') {
        if (++quotes == 3) {
          arg += '"';
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::vector<std::uint32_t> stale_engines_among(std::span<const ListedNode> listed, std::string_view script_path) {
  std::vector<std::uint32_t> stale;
  const auto script = full_path_parts(script_path);
  if (!script || script->size() < 2) return stale;
  const std::vector<std::string> folder(script->begin(), script->end() - 1);
  for (const auto& node : listed) {
    const auto argv = split_command_line(node.command_line);
    const auto argument = node_script_argument(std::span(argv).subspan(1));
    // Windows shows no process's working folder: a relative script is never taken for ours.
    const auto runs = argument ? full_path_parts(*argument) : std::nullopt;
    if (!runs) continue;
    const bool engine = *runs == *script;
    const bool in_folder = runs->size() > folder.size() && std::equal(folder.begin(), folder.end(), runs->begin());
    if (engine || (in_folder && node.listens)) stale.push_back(node.pid);
  }
  return stale;
}

}  // namespace qs::sidecar
