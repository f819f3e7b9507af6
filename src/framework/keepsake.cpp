#include "framework/keepsake.hpp"

#include <fmt/format.h>

namespace qs::fw {
namespace {

constexpr std::string_view kKeep = "plugin:keepsake|keep";
constexpr std::string_view kTake = "plugin:keepsake|take";

}  // namespace

Result<> Keepsake::keep(const nlohmann::json& value) {
  auto text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (text.size() > largest_bytes_)
    return fail(fmt::format("the keepsake holds at most {} bytes, not {}", largest_bytes_, text.size()));
  kept_json_ = std::move(text);
  return {};
}

bool is_keepsake_command(std::string_view command) { return command == kKeep || command == kTake; }

void run_keepsake_command(Keepsake& keepsake, std::string_view command, const nlohmann::json& args,
                          Responder& responder) {
  if (command == kTake) return responder.resolve_json(keepsake.kept_json());
  if (!args.is_object() || !args.contains("value"))
    return responder.reject(
        fmt::format("invalid args `value` for command `{}`: command {} missing required key value", command, command));
  if (auto kept = keepsake.keep(args.at("value")); !kept) return responder.reject(kept.error().message);
  responder.resolve(nullptr);
}

}  // namespace qs::fw
