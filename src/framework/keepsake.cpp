/*
 * Holds a page's state as compact JSON text in one of two forms, a whole non-object value or a map
 * of named parts, with at most one form filled at a time. Both writers serialise and check sizes
 * before they change anything, so a refusal leaves the old content intact. The command runner
 * checks the arguments, picks a writer and answers the responder once on each path.
 */
#include "framework/keepsake.hpp"

#include <fmt/format.h>

namespace qs::fw {
namespace {

using nlohmann::json;

constexpr std::string_view kKeep = "plugin:keepsake|keep";
constexpr std::string_view kTake = "plugin:keepsake|take";

// Invalid UTF-8 is replaced instead of making dump throw.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

Result<> Keepsake::keep(const json& value) {
  auto text = compact(value);
  if (text.size() > largest_bytes_)
    return fail(fmt::format("the keepsake holds at most {} bytes, not {}", largest_bytes_, text.size()));
  parts_.clear();
  whole_.reset();
  if (!value.is_object()) {
    whole_ = std::move(text);
    return {};
  }
  // A null member is stored as the text null here, whereas keep_part drops the part.
  for (const auto& [part, part_value] : value.items()) parts_[part] = compact(part_value);
  return {};
}

Result<> Keepsake::keep_part(const std::string& part, const json& value) {
  // Dropping an unknown name succeeds, and a value kept whole stays.
  if (value.is_null()) {
    parts_.erase(part);
    return {};
  }
  auto text = compact(value);
  if (text.size() > largest_bytes_)
    return fail(fmt::format("the keepsake's part {} holds at most {} bytes, not {}", part, largest_bytes_, text.size()));
  // The part's old text is not counted, as it is about to be replaced: with limit 32, parts of 16
  // and 12, growing the 12 to 14 counts 16 + 14 = 30 and fits.
  if (total_bytes_without(part) + text.size() > largest_total_bytes_)
    return fail(fmt::format("the keepsake's parts hold at most {} bytes together; {} does not fit", largest_total_bytes_,
                            part));
  // A part turns a value kept whole into a record.
  whole_.reset();
  parts_[part] = std::move(text);
  return {};
}

std::size_t Keepsake::total_bytes_without(const std::string& part) const {
  std::size_t total = 0;
  for (const auto& [name, text] : parts_)
    if (name != part) total += text.size();
  return total;
}

std::size_t Keepsake::bytes() const {
  std::size_t total = whole_ ? whole_->size() : 0;
  for (const auto& [name, text] : parts_) total += text.size();
  return total;
}

std::string Keepsake::kept_json() const {
  if (whole_) return *whole_;
  if (parts_.empty()) return "null";
  // The parts in the order of their names, as the record was handed over.
  std::string record = "{";
  for (const auto& [part, text] : parts_) {
    if (record.size() > 1) record += ',';
    // The name needs quoting and escaping; the text is JSON already, so part a holding [2] gives
    // {"a":[2]}.
    record += compact(json(part));
    record += ':';
    record += text;
  }
  record += '}';
  return record;
}

bool is_keepsake_command(std::string_view command) { return command == kKeep || command == kTake; }

void run_keepsake_command(Keepsake& keepsake, std::string_view command, const json& args, Responder& responder) {
  if (command == kTake) return responder.resolve_json(keepsake.kept_json());
  if (!args.is_object() || !args.contains("value"))
    return responder.reject(
        fmt::format("invalid args `value` for command `{}`: command {} missing required key value", command, command));
  if (args.contains("part") && !args.at("part").is_string())
    return responder.reject(fmt::format("invalid args `part` for command `{}`: expected a string", command));
  auto kept = args.contains("part") ? keepsake.keep_part(args.at("part").get<std::string>(), args.at("value"))
                                    : keepsake.keep(args.at("value"));
  if (!kept) return responder.reject(kept.error().message);
  responder.resolve(nullptr);
}

}  // namespace qs::fw
