// The engine's one in-memory JSON tree.
//
// A number keeps the exact token text it was written with; an object keeps
// its entries sorted by the unsigned bytes of their keys, so every object the
// engine writes lists its keys in one deterministic order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/json_object.h"

namespace quelt {

// The text of one JSON number token, never re-normalised once made.
class Number {
 public:
  // The canonical decimal text of an integer.
  static Number from_int(std::int64_t value);
  static Number from_uint(std::uint64_t value);
  static Number from_int128(__int128 value);
  // The shortest round-trip text of a finite double (internal error otherwise).
  static Number from_double(double value);
  // A text that is one whole JSON number token; nullopt otherwise.
  static std::optional<Number> parse(std::string_view text);

  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const Number&, const Number&) = default;

 private:
  explicit Number(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

using JsonArray = std::vector<JsonValue>;

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// The special members are defined out of line, so that a translation unit
// that copies or moves values does not instantiate them over every kind.
class JsonValue {
 public:
  JsonValue() noexcept;  // Null
  JsonValue(const JsonValue&);
  JsonValue(JsonValue&&) noexcept;
  JsonValue& operator=(const JsonValue&);
  JsonValue& operator=(JsonValue&&) noexcept;
  ~JsonValue();
  static JsonValue null();
  static JsonValue boolean(bool value);
  static JsonValue number(Number value);
  static JsonValue integer(std::int64_t value);
  static JsonValue string(std::string value);
  static JsonValue array();  // empty
  static JsonValue array(JsonArray value);
  static JsonValue object();  // empty
  static JsonValue object(JsonObject value);

  JsonKind kind() const noexcept { return static_cast<JsonKind>(data_.index()); }
  bool is_null() const noexcept { return kind() == JsonKind::Null; }
  bool is_bool() const noexcept { return kind() == JsonKind::Bool; }
  bool is_number() const noexcept { return kind() == JsonKind::Number; }
  bool is_string() const noexcept { return kind() == JsonKind::String; }
  bool is_array() const noexcept { return kind() == JsonKind::Array; }
  bool is_object() const noexcept { return kind() == JsonKind::Object; }

  // Typed access; a wrong variant is an internal error.
  bool as_bool() const;
  const Number& as_number() const;
  const std::string& as_string() const;
  const JsonArray& as_array() const;
  JsonArray& as_array();
  const JsonObject& as_object() const;
  JsonObject& as_object();

  friend bool operator==(const JsonValue&, const JsonValue&);

 private:
  std::variant<std::monostate, bool, Number, std::string, JsonArray, JsonObject> data_;
};

struct JsonEntry {
  std::string key;
  JsonValue value;
  friend bool operator==(const JsonEntry&, const JsonEntry&) = default;
};

// Defined here, where JsonEntry is complete: clang instantiates the container
// members these use as soon as it sees them.
inline JsonValue JsonValue::null() { return JsonValue(); }
inline JsonValue JsonValue::array() { return array(JsonArray()); }
inline JsonValue JsonValue::object() { return object(JsonObject()); }

// Named operations over the tree.
std::optional<JsonValue> insert_json_object_entry(JsonObject& object, std::string key,
                                                  JsonValue value);
// Null becomes an empty object first; any other non-object is the internal
// error "JSON object index".
JsonValue& json_object_entry_mut(JsonValue& value, std::string_view key);
// Internal error "JSON array index" for a non-array; out-of-range positions
// are internal errors too.
const JsonValue& json_array_index(const JsonValue& value, std::size_t position);
JsonValue& json_array_index(JsonValue& value, std::size_t position);
const JsonValue* lookup_json_member(std::string_view name, const JsonValue& value);
const JsonValue* find_sorted_map_entry(const JsonObject& object, std::string_view name);
std::optional<std::string> parse_json_number_text(std::string_view text);
// The decimal text of a 128-bit integer: "-" before a negative value, no
// plus sign and no leading zeros; exact down to the smallest value.
std::string signed_decimal_text(__int128 value);

// Builders: one insert per entry in input order, so a repeated key keeps the
// last value.
JsonObject json_object_from_entries(std::vector<std::pair<std::string, JsonValue>> entries);
JsonObject json_object_from_entries(
    std::initializer_list<std::pair<std::string_view, JsonValue>> entries);
JsonObject clone_json_object_without_artifacts(const JsonObject& object);
JsonArray json_string_array_from_texts(const std::vector<std::string>& texts);
JsonArray json_string_array_from_texts(std::initializer_list<std::string_view> texts);

// Compact JSON text: no whitespace, numbers as stored, keys in stored order,
// strings escaped (quote, backslash, \b \f \n \r \t, other controls as
// \u00xx; everything else, including '/' and non-ASCII, as its bytes).
void write_compact_json(const JsonValue& value, std::string& out);
std::string to_compact_json(const JsonValue& value);
void write_json_string(std::string_view text, std::string& out);

// The debug form used in internal error texts and logs: Null, Bool(true),
// String("text"), Array([...]), Object({"key": ...}). Json shows texts as
// JSON strings and numbers as Number(Number("1.5")); Record shows texts as a
// record's quoted texts and numbers as Number(1.5).
enum class JsonDebugStyle : std::uint8_t { Json, Record };
void append_json_debug_form(std::string& out, const JsonValue& value, JsonDebugStyle style);
// An object's entries alone, between braces.
void append_json_debug_object(std::string& out, const JsonObject& object, JsonDebugStyle style);
std::string json_debug_form(const JsonValue& value);

}  // namespace quelt
