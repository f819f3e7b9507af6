/*
 * Pulls one named input out of a page's call and checks its JSON type, or builds the error text
 * the page gets instead. The argument readers share one key lookup, then test the type without
 * converting, so a number never passes as a boolean or a string. Failures are returned, not
 * thrown, and name the command they belong to. The Backend comes from the application behind the
 * call, not from its payload.
 */
#include "commands/arguments.hpp"

#include <fmt/format.h>

namespace qs::commands {
namespace {

// Words a value of the wrong type for the message. Signed and unsigned whole numbers are separate
// types in the library; both read as "integer", and each is fetched with its own signedness so
// large unsigned values stay intact.
std::string describe(const json::Json& value) {
  switch (value.type()) {
    case json::Json::value_t::null: return "null";
    case json::Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::Json::value_t::number_float:
      return fmt::format("floating point `{}`", json::format_double(value.get<double>()));
    case json::Json::value_t::string: return fmt::format("string {}", json::write_compact(value));
    case json::Json::value_t::array: return "sequence";
    case json::Json::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_args(const fw::Invoke& call, std::string_view key, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason));
}

// The raw argument by key, before any conversion.
Result<json::Json> find_argument(const fw::Invoke& call, std::string_view key) {
  const auto* arguments = std::get_if<json::Json>(&call.payload);
  if (!arguments) {
    return fail(invalid_args(
        call, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", call.command, key)));
  }
  // JSON that is not an object has no keys, so it ends in the same missing-key error. A key
  // present with null counts as found.
  if (arguments->is_object()) {
    const auto found = arguments->find(key);
    if (found != arguments->end()) return *found;
  }
  return fail(invalid_args(call, key, fmt::format("command {} missing required key {}", call.command, key)));
}

}  // namespace

Result<bool> read_bool(const fw::Invoke& call, std::string_view key) {
  auto value = find_argument(call, key);
  if (!value) return fail(value.error());
  // Sending 1 for `enabled` gives: invalid type: integer `1`, expected a boolean.
  if (!value->is_boolean()) {
    return fail(invalid_args(call, key, fmt::format("invalid type: {}, expected a boolean", describe(*value))));
  }
  return value->get<bool>();
}

Result<std::string> read_string(const fw::Invoke& call, std::string_view key) {
  auto value = find_argument(call, key);
  if (!value) return fail(value.error());
  if (!value->is_string()) {
    return fail(invalid_args(call, key, fmt::format("invalid type: {}, expected a string", describe(*value))));
  }
  return value->get<std::string>();
}

Result<json::Json> read_value(const fw::Invoke& call, std::string_view key) { return find_argument(call, key); }

Result<std::shared_ptr<state::Backend>> read_backend(const fw::Invoke& call) {
  // A call without an application is answered like one whose Backend was never registered.
  auto backend = call.app ? state::backend_state(*call.app) : nullptr;
  if (!backend) {
    return fail(fmt::format(
        "state not managed for field `backend` on command `{}`. You must call `.manage()` before using this command",
        call.command));
  }
  return backend;
}

}  // namespace qs::commands
