/*
 * Parses, writes and reads JSON on top of nlohmann-json. Parsing watches the library's events to
 * catch repeated keys and turns its exceptions into Result errors. The four public writers share
 * one recursive template, which lays out containers itself, sends doubles through format_double
 * and leaves the other scalars to the library. RecordReader works on a value that is already
 * parsed: open checks its shape, find locates a field, and the typed readers build on find and
 * name the field in their errors.
 */
#include "core/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

namespace qs::json {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// nlohmann prefixes its messages with "[json.exception.parse_error.101] ".
std::string without_exception_tag(std::string_view message) {
  // Cuts up to and including the first "] ". A message without the tag or without that ending is
  // passed on whole.
  if (message.starts_with("[json.exception.")) {
    const auto end = message.find("] ");
    if (end != std::string_view::npos) message.remove_prefix(end + 2);
  }
  return std::string(message);
}

template <class J>
std::string quoted(const J& string_value) {
  // With the replace handler, invalid UTF-8 in a built string comes out as U+FFFD; the library's
  // default handler would throw from inside the writers. Text outside ASCII is kept as it is, not
  // escaped.
  return string_value.dump(-1, ' ', false, J::error_handler_t::replace);
}

void break_line(std::string& out, int indent, int depth) {
  // A negative indent means compact text. Returning here also keeps the product below from going
  // negative before its cast to size_t.
  if (indent < 0) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

// indent < 0 writes compact text.
template <class J>
void write_value(const J& value, std::string& out, int indent, int depth) {
  switch (value.type()) {
    case J::value_t::object: {
      // Empty containers are finished early; otherwise pretty text would put a line break between
      // the two braces.
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        break_line(out, indent, depth + 1);
        // The key is wrapped in a JSON string so that it gets the same quoting and escaping as a
        // string value.
        out += quoted(J(it.key()));
        out += indent < 0 ? ":" : ": ";
        write_value(it.value(), out, indent, depth + 1);
      }
      break_line(out, indent, depth);
      out += '}';
      return;
    }
    case J::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        break_line(out, indent, depth + 1);
        write_value(element, out, indent, depth + 1);
      }
      // The closing bracket goes one level less deep than the elements: with indent 2 at depth 1,
      // elements stand after 4 spaces and the bracket after 2.
      break_line(out, indent, depth);
      out += ']';
      return;
    }
    case J::value_t::number_float:
      out += format_double(value.template get<double>());
      return;
    default:
      // null, booleans, integers and strings: the library writes them as we want.
      out += quoted(value);
      return;
  }
}

template <class J>
std::string write(const J& value, int indent) {
  std::string out;
  write_value(value, out, indent, 0);
  return out;
}

// How a value reads in an error message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_double(value.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", quoted(value));
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

}  // namespace

Result<Json> parse_strict(std::string_view text) {
  // nlohmann skips a byte-order mark silently; to us it is a stray character.
  if (text.starts_with(kByteOrderMark)) return fail("expected value at line 1 column 1");

  // One set of seen keys per object still open, innermost last. A key may therefore recur at
  // another level: {"a":{"b":1},"b":2} passes, while {"a":1,"a":2} is refused.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  std::optional<std::string> repeated;
  const Json::parser_callback_t watch_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::key:
        if (!repeated && !open_objects.empty()) {
          const auto& key = parsed.get_ref<const std::string&>();
          // insert reports false for a key already in the set. Only the first repeat is kept, so
          // the error names the earliest one in the text.
          if (!open_objects.back().insert(key).second) repeated = key;
        }
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      default:
        break;
    }
    // Returning false would make the library drop the value, so the callback only watches.
    return true;
  };

  try {
    Json value = Json::parse(text.begin(), text.end(), watch_keys);
    // Checked once the whole text has parsed, so a syntax error further on is reported in place of
    // the repeated key.
    if (repeated) return fail(fmt::format("duplicate field `{}`", *repeated));
    return value;
  } catch (const Json::exception& error) {
    // Catching the base class also covers errors other than syntax, such as the out-of-range error
    // for 1e999, which no double can hold.
    return fail(without_exception_tag(error.what()));
  }
}

std::string write_compact(const Json& value) { return write(value, -1); }
std::string write_compact(const OrderedJson& value) { return write(value, -1); }
std::string write_pretty(const Json& value) { return write(value, 2); }
std::string write_pretty(const OrderedJson& value) { return write(value, 2); }

std::string format_double(double value) {
  // Must come first: to_chars would write "inf" or "nan", which are not JSON.
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (error != std::errc()) return "null";  // cannot happen: 64 bytes hold any double
  std::string text(buffer, end);
  // to_chars picks the shorter of plain and exponent form. So 3.0 gives "3" and becomes "3.0", 0.5
  // stays "0.5", and 100000.0 gives "1e+05", which already reads as floating point and gets no
  // suffix.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

Result<RecordReader> RecordReader::open(const Json& value, std::string_view record_name,
                                        std::initializer_list<std::string_view> fields) {
  // A shorter array is accepted, since its missing tail takes defaults. With three fields, an
  // array of four fails with "invalid length 4, expected struct ... with 3 elements".
  if (value.is_array() && value.size() > fields.size()) {
    return fail(fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record_name,
                            fields.size()));
  }
  if (!value.is_object() && !value.is_array())
    return fail(fmt::format("invalid type: {}, expected struct {}", describe(value), record_name));
  // The reader copies the names but keeps only a pointer to the value, so the value must outlive
  // it and must not change meanwhile.
  return RecordReader(value, std::string(record_name), std::vector<std::string>(fields.begin(), fields.end()));
}

const Json* RecordReader::find(std::string_view field) const {
  const auto position = std::find(fields_.begin(), fields_.end(), field);
  if (position == fields_.end()) return nullptr;
  if (value_->is_object()) {
    const auto found = value_->find(*position);
    return found == value_->end() ? nullptr : &*found;
  }
  // In array form the field's place in the list given to open is its index, so reordering that
  // list changes which element each field reads.
  const auto index = static_cast<std::size_t>(position - fields_.begin());
  return index < value_->size() ? &(*value_)[index] : nullptr;
}

Result<bool> RecordReader::read_bool(std::string_view field, bool fallback) const {
  const Json* value = find(field);
  // Only a missing field takes the fallback. An explicit null is found as a value and fails the
  // type check below; the same holds in read_u32.
  if (!value) return fallback;
  if (!value->is_boolean())
    return fail(fmt::format("field `{}`: invalid type: {}, expected a boolean", field, describe(*value)));
  return value->get<bool>();
}

Result<std::uint32_t> RecordReader::read_u32(std::string_view field, std::uint32_t fallback) const {
  const Json* value = find(field);
  if (!value) return fallback;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  const auto out_of_range = [&] {
    return fail(fmt::format("field `{}`: invalid value: {}, expected u32", field, describe(*value)));
  };
  switch (value->type()) {
    case Json::value_t::number_unsigned: {
      const auto number = value->get<std::uint64_t>();
      if (number > kMax) return out_of_range();
      return static_cast<std::uint32_t>(number);
    }
    case Json::value_t::number_integer: {
      // Parsed text gives only negative numbers this type; built values may be any.
      const auto number = value->get<std::int64_t>();
      // The sign is tested before the cast to unsigned. A parsed -1 ends here with "invalid value:
      // integer `-1`, expected u32".
      if (number < 0 || static_cast<std::uint64_t>(number) > kMax) return out_of_range();
      return static_cast<std::uint32_t>(number);
    }
    // Floating-point values land here even when integral: 5.0 is refused as an invalid type, not
    // read as 5.
    default:
      return fail(fmt::format("field `{}`: invalid type: {}, expected u32", field, describe(*value)));
  }
}

Result<std::optional<std::string>> RecordReader::read_optional_string(std::string_view field) const {
  const Json* value = find(field);
  // Null and missing are the same here, but an empty string is a value and gives an optional that
  // holds "".
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string())
    return fail(fmt::format("field `{}`: invalid type: {}, expected a string", field, describe(*value)));
  return std::optional<std::string>(value->get<std::string>());
}

}  // namespace qs::json
