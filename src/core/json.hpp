#pragma once
// The program's JSON layer on top of nlohmann-json. It adds what the library
// lacks for our formats: a parser that rejects a key repeated within one
// object, readers for fixed records (object or array form, strict types,
// unsigned 32-bit counters), and writers whose doubles come out in their
// shortest round-trip form. Objects assembled at run time use Json (keys
// sorted); fixed records use OrderedJson (fields in declaration order).
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"

namespace qs::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// One JSON text, optionally surrounded by blanks, tabs, carriage returns and
// line feeds. Anything after the value, a byte-order mark, invalid UTF-8 or a
// key that occurs twice in one object is an error.
Result<Json> parse_strict(std::string_view text);

// No whitespace at all.
std::string write_compact(const Json& value);
std::string write_compact(const OrderedJson& value);

// "{" then one "key": value line per member indented by two spaces per level,
// "}" on its own line; no newline after the last brace.
std::string write_pretty(const Json& value);
std::string write_pretty(const OrderedJson& value);

// Shortest text that reads back as the same double; integral values keep a
// ".0" so they still read as floating point. NaN and infinities become null.
std::string format_double(double value);

// Reads one fixed record from a parsed value: from an object (keys matched
// exactly and case-sensitively, unknown keys skipped, a missing key takes the
// caller's default) or from an array holding at most one value per field in
// declaration order (values missing at the end take their defaults).
class RecordReader {
 public:
  // Fails for any other value and for an array longer than the field list.
  static Result<RecordReader> open(const Json& value, std::string_view record_name,
                                   std::initializer_list<std::string_view> fields);

  // The field's value, or nullptr when the record does not have it (or the
  // name is not one of the fields given to open).
  const Json* find(std::string_view field) const;

  Result<bool> read_bool(std::string_view field, bool fallback) const;
  // A non-negative integer up to 4294967295, written without fraction or exponent.
  Result<std::uint32_t> read_u32(std::string_view field, std::uint32_t fallback) const;
  // A string; null or a missing key gives nullopt.
  Result<std::optional<std::string>> read_optional_string(std::string_view field) const;

 private:
  RecordReader(const Json& value, std::string record_name, std::vector<std::string> fields)
      : value_(&value), record_name_(std::move(record_name)), fields_(std::move(fields)) {}

  const Json* value_;
  std::string record_name_;
  std::vector<std::string> fields_;
};

}  // namespace qs::json
