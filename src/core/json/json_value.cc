/*
 * Builds, searches, edits and prints the JSON tree. Number texts are either made from machine
 * numbers or checked against the JSON token grammar, and are then stored as they stand. Object
 * operations rest on the binary search in locate, which works only while the entries are sorted;
 * each insertion therefore goes in at the position the search gives, or at the end when the key
 * sorts after the last one. The free functions add kind checks and bulk building on top of these
 * methods. The debug writers call each other for nested values and append to one string owned by
 * the caller.
 */
#include "core/json/json_value.h"

#include <charconv>
#include <cstring>

#include "core/internal_error.h"
#include "core/text_escape/text_escape.h"
#include "core/value/number_text.h"

namespace quelt {

namespace {

// Unsigned byte order: the first differing byte decides, a proper prefix
// sorts first. std::string_view::compare uses char_traits<char>, whose
// compare is memcmp-based and therefore unsigned.
int compare_keys(std::string_view a, std::string_view b) { return a.compare(b); }

bool is_json_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- Number ---------------------------------------------------------------

Number Number::from_int(std::int64_t value) { return Number(std::to_string(value)); }

Number Number::from_uint(std::uint64_t value) { return Number(std::to_string(value)); }

Number Number::from_int128(__int128 value) { return Number(signed_decimal_text(value)); }

// Digits are collected lowest first and the sign last, then the text is copied in reverse: -120
// collects "021-" and returns "-120". Zero returns early because the loop would leave it without a
// digit.
std::string signed_decimal_text(__int128 value) {
  if (value == 0) return "0";
  bool negative = value < 0;
  // Negating the smallest value directly would overflow, so one is added before the negation and
  // again after it in unsigned arithmetic: -5 becomes -4, then 4, then 5.
  unsigned __int128 magnitude = negative ? static_cast<unsigned __int128>(-(value + 1)) + 1
                                         : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  if (negative) digits.push_back('-');
  return std::string(digits.rbegin(), digits.rend());
}

Number Number::from_double(double value) { return Number(shortest_float_text(value)); }

// The token is kept as written, so "1.50" and "1.5" both parse but give numbers that compare
// unequal.
std::optional<Number> Number::parse(std::string_view text) {
  auto parsed = parse_json_number_text(text);
  if (!parsed) return std::nullopt;
  return Number(std::move(*parsed));
}

// One scan from left to right: optional minus, integer part, optional fraction, optional exponent.
// Each part moves i past what it accepts, so "-0.5e+3" passes through all four and ends with i
// equal to n.
std::optional<std::string> parse_json_number_text(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (i < n && text[i] == '-') ++i;
  if (i >= n) return std::nullopt;
  // A leading zero is the whole integer part. For "012" the scan stops at i = 1, neither later
  // part matches "1", and the final length test refuses the text.
  if (text[i] == '0') {
    ++i;
  } else if (text[i] >= '1' && text[i] <= '9') {
    while (i < n && is_json_digit(text[i])) ++i;
  } else {
    return std::nullopt;
  }
  if (i < n && text[i] == '.') {
    ++i;
    // A point needs at least one digit after it, so "1." and "1.e5" fail here.
    if (i >= n || !is_json_digit(text[i])) return std::nullopt;
    while (i < n && is_json_digit(text[i])) ++i;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    if (i >= n || !is_json_digit(text[i])) return std::nullopt;
    while (i < n && is_json_digit(text[i])) ++i;
  }
  // Leftover bytes mean the text is more than one token, as in "1 " or "1x".
  if (i != n) return std::nullopt;
  return std::string(text);
}

// ---- JsonValue ------------------------------------------------------------

JsonValue::JsonValue() noexcept = default;
JsonValue::JsonValue(const JsonValue&) = default;
JsonValue::JsonValue(JsonValue&&) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue&) = default;
JsonValue& JsonValue::operator=(JsonValue&&) noexcept = default;
JsonValue::~JsonValue() = default;

JsonValue JsonValue::boolean(bool value) {
  JsonValue v;
  v.data_ = value;
  return v;
}
JsonValue JsonValue::number(Number value) {
  JsonValue v;
  v.data_ = std::move(value);
  return v;
}
JsonValue JsonValue::integer(std::int64_t value) { return number(Number::from_int(value)); }
JsonValue JsonValue::string(std::string value) {
  JsonValue v;
  v.data_ = std::move(value);
  return v;
}
JsonValue JsonValue::array(JsonArray value) {
  JsonValue v;
  v.data_ = std::move(value);
  return v;
}
JsonValue JsonValue::object(JsonObject value) {
  JsonValue v;
  v.data_ = std::move(value);
  return v;
}

// Like the other typed accessors, this checks the kind before std::get, so that a mismatch is
// reported with the engine's own text and not as std::bad_variant_access.
bool JsonValue::as_bool() const {
  QUELT_CHECK(is_bool(), "JSON value is a bool");
  return std::get<bool>(data_);
}
const Number& JsonValue::as_number() const {
  QUELT_CHECK(is_number(), "JSON value is a number");
  return std::get<Number>(data_);
}
const std::string& JsonValue::as_string() const {
  QUELT_CHECK(is_string(), "JSON value is a string");
  return std::get<std::string>(data_);
}
const JsonArray& JsonValue::as_array() const {
  QUELT_CHECK(is_array(), "JSON array index");
  return std::get<JsonArray>(data_);
}
JsonArray& JsonValue::as_array() {
  QUELT_CHECK(is_array(), "JSON array index");
  return std::get<JsonArray>(data_);
}
const JsonObject& JsonValue::as_object() const {
  QUELT_CHECK(is_object(), "JSON object index");
  return std::get<JsonObject>(data_);
}
JsonObject& JsonValue::as_object() {
  QUELT_CHECK(is_object(), "JSON object index");
  return std::get<JsonObject>(data_);
}

// Values are equal when they hold the same kind and equal contents. Numbers compare by token text,
// so 1 and 1.0 differ.
bool operator==(const JsonValue& a, const JsonValue& b) { return a.data_ == b.data_; }

// ---- JsonObject -----------------------------------------------------------

JsonObject::JsonObject() noexcept = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject::JsonObject(JsonObject&&) noexcept = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;
JsonObject& JsonObject::operator=(JsonObject&&) noexcept = default;
JsonObject::~JsonObject() = default;

std::size_t JsonObject::size() const noexcept { return entries_.size(); }
bool JsonObject::empty() const noexcept { return entries_.empty(); }
std::vector<JsonEntry>::const_iterator JsonObject::begin() const { return entries_.begin(); }
std::vector<JsonEntry>::const_iterator JsonObject::end() const { return entries_.end(); }

// Entries are compared pairwise; as both sides are sorted, the order in which keys were inserted
// has no effect.
bool operator==(const JsonObject& a, const JsonObject& b) { return a.entries_ == b.entries_; }

// Entries before lo sort before the key and entries from hi on do not, so lo ends at the first key
// not less than the one sought. With keys a, c, e and the key d, mid 1 sets lo to 2, mid 2 sets hi
// to 2, and the result is vacant at position 2.
JsonObject::Slot JsonObject::locate(std::string_view key) const {
  // Halve the range down to one candidate, then compare once more.
  std::size_t lo = 0;
  std::size_t hi = entries_.size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (compare_keys(entries_[mid].key, key) < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // When every key sorts before the one sought, or the object is empty, lo equals the size; the
  // bound must be tested before the entry is read.
  bool occupied = lo < entries_.size() && compare_keys(entries_[lo].key, key) == 0;
  return Slot{occupied, lo};
}

std::optional<JsonValue> JsonObject::insert(std::string key, JsonValue value) {
  // A key beyond the last one is appended without a search, so input already in key order costs
  // one comparison per entry. An equal key fails the strict test and goes on to the replacement
  // below.
  if (entries_.empty() || compare_keys(entries_.back().key, key) < 0) {
    entries_.push_back(JsonEntry{std::move(key), std::move(value)});
    return std::nullopt;
  }
  Slot slot = locate(key);
  if (slot.occupied) {
    // After the swap the parameter holds the previous value, which is what the caller gets back.
    std::swap(entries_[slot.position].value, value);
    return value;
  }
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(slot.position),
                  JsonEntry{std::move(key), std::move(value)});
  return std::nullopt;
}

const JsonValue* JsonObject::find(std::string_view key) const {
  Slot slot = locate(key);
  return slot.occupied ? &entries_[slot.position].value : nullptr;
}

// The pointer allows the value to be changed but gives no access to the key, which would break the
// order. It must not be kept across an insertion or erasure, as either can move the entries.
JsonValue* JsonObject::find(std::string_view key) {
  Slot slot = locate(key);
  return slot.occupied ? &entries_[slot.position].value : nullptr;
}

JsonValue& JsonObject::entry_mut(std::string_view key) {
  Slot slot = locate(key);
  if (!slot.occupied) {
    entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(slot.position),
                    JsonEntry{std::string(key), JsonValue()});
  }
  // The position is right in both cases: a new entry has just been placed exactly there.
  return entries_[slot.position].value;
}

bool JsonObject::erase(std::string_view key) {
  Slot slot = locate(key);
  if (!slot.occupied) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(slot.position));
  return true;
}

// The slot is a bare position, so it must come from locate on this object for the same key, with
// no entry added or removed in between. The checks here cover the range of the position, not the
// order of the keys.
JsonValue& JsonObject::insert_vacant(const Slot& slot, std::string key, std::string_view text) {
  if (slot.occupied) {
    QUELT_CHECK_LT(slot.position, entries_.size(), "occupied JSON entry position");
    return entries_[slot.position].value;
  }
  // A position equal to the size is valid and means insertion at the end.
  QUELT_CHECK_LE(slot.position, entries_.size(), "vacant JSON entry position");
  auto it = entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(slot.position),
                            JsonEntry{std::move(key), JsonValue::string(std::string(text))});
  return it->value;
}

// ---- Named operations -----------------------------------------------------

std::optional<JsonValue> insert_json_object_entry(JsonObject& object, std::string key,
                                                  JsonValue value) {
  return object.insert(std::move(key), std::move(value));
}

// Calls can be chained to build a nested path: a missing key yields a Null slot, and passing that
// slot to the next call turns it into an object.
JsonValue& json_object_entry_mut(JsonValue& value, std::string_view key) {
  if (value.is_null()) value = JsonValue::object();
  QUELT_CHECK(value.is_object(), "JSON object index");
  return value.as_object().entry_mut(key);
}

const JsonValue& json_array_index(const JsonValue& value, std::size_t position) {
  QUELT_CHECK(value.is_array(), "JSON array index");
  const JsonArray& array = value.as_array();
  QUELT_CHECK_LT(position, array.size(), "JSON array position in range");
  return array[position];
}

JsonValue& json_array_index(JsonValue& value, std::size_t position) {
  QUELT_CHECK(value.is_array(), "JSON array index");
  JsonArray& array = value.as_array();
  QUELT_CHECK_LT(position, array.size(), "JSON array position in range");
  return array[position];
}

// A null pointer covers both a non-object and a missing key. A member whose value is JSON null
// still gives a pointer, to a Null value.
const JsonValue* lookup_json_member(std::string_view name, const JsonValue& value) {
  if (!value.is_object()) return nullptr;
  return value.as_object().find(name);
}

const JsonValue* find_sorted_map_entry(const JsonObject& object, std::string_view name) {
  return object.find(name);
}

JsonObject json_object_from_entries(std::vector<std::pair<std::string, JsonValue>> entries) {
  JsonObject object;
  for (auto& [key, value] : entries) object.insert(std::move(key), std::move(value));
  return object;
}

// The elements of an initializer_list are const, so keys and values are copied here, where the
// vector overload moves them.
JsonObject json_object_from_entries(
    std::initializer_list<std::pair<std::string_view, JsonValue>> entries) {
  JsonObject object;
  for (const auto& [key, value] : entries) object.insert(std::string(key), value);
  return object;
}

// Only the top level is filtered; an "artifacts" key inside a nested object is copied along with
// its parent value.
JsonObject clone_json_object_without_artifacts(const JsonObject& object) {
  JsonObject copy;
  for (const JsonEntry& entry : object) {
    if (entry.key == "artifacts") continue;
    copy.insert(entry.key, entry.value);
  }
  return copy;
}

JsonArray json_string_array_from_texts(const std::vector<std::string>& texts) {
  JsonArray array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.push_back(JsonValue::string(text));
  return array;
}

JsonArray json_string_array_from_texts(std::initializer_list<std::string_view> texts) {
  JsonArray array;
  array.reserve(texts.size());
  for (std::string_view text : texts) array.push_back(JsonValue::string(std::string(text)));
  return array;
}

namespace {

void append_debug_text(std::string& out, std::string_view text, JsonDebugStyle style) {
  append_quoted_text(out, text,
                     style == JsonDebugStyle::Json ? EscapeGrammar::Json : EscapeGrammar::RecordText);
}

}  // namespace

// Entries appear in stored key order, and an empty object gives "{}". In Json style, a = 1 and b =
// null give {"a": Number(Number("1")), "b": Null}.
void append_json_debug_object(std::string& out, const JsonObject& object, JsonDebugStyle style) {
  out += '{';
  bool first = true;
  for (const JsonEntry& entry : object) {
    if (!first) out += ", ";
    first = false;
    append_debug_text(out, entry.key, style);
    out += ": ";
    append_json_debug_form(out, entry.value, style);
  }
  out += '}';
}

void append_json_debug_form(std::string& out, const JsonValue& value, JsonDebugStyle style) {
  // The kind is the index of the variant's alternative, so the enumerators of JsonKind must stay
  // in the order of those alternatives, or a case would call the wrong accessor.
  switch (value.kind()) {
    case JsonKind::Null:
      out += "Null";
      return;
    case JsonKind::Bool:
      out += value.as_bool() ? "Bool(true)" : "Bool(false)";
      return;
    case JsonKind::Number:
      // Json style quotes the token inside a second Number(...), while Record style appends it
      // bare. Both use the stored text, so 1.50 keeps its final zero.
      if (style == JsonDebugStyle::Json) {
        out += "Number(Number(";
        append_debug_text(out, value.as_number().text(), style);
        out += "))";
      } else {
        out += "Number(";
        out += value.as_number().text();
        out += ')';
      }
      return;
    case JsonKind::String:
      out += "String(";
      append_debug_text(out, value.as_string(), style);
      out += ')';
      return;
    case JsonKind::Array: {
      out += "Array([";
      bool first = true;
      for (const JsonValue& element : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_json_debug_form(out, element, style);
      }
      out += "])";
      return;
    }
    case JsonKind::Object:
      out += "Object(";
      append_json_debug_object(out, value.as_object(), style);
      out += ')';
      return;
  }
}

std::string json_debug_form(const JsonValue& value) {
  std::string out;
  append_json_debug_form(out, value, JsonDebugStyle::Json);
  return out;
}

}  // namespace quelt
