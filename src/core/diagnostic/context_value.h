// Diagnostic context values before they become JSON.
//
// Producers that gather particulars row by row (verification results,
// codelist failures) build a map of these values first and turn it into a
// diagnostic's JSON context once, when the diagnostic is drafted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/diagnostic/diagnostic_kind_fwd.h"

namespace quelt {

class JsonValue;
class JsonObject;
struct Diagnostic;

class ContextValue;
using ContextList = std::vector<ContextValue>;
// Keys sorted by their unsigned bytes (a proper prefix first); inserting an
// existing key replaces its value.
using ContextMap = std::map<std::string, ContextValue, std::less<>>;

class ContextValue {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Signed,
    Unsigned,
    // An integer wider than 64 bits, such as the exact sum of a column.
    Wide,
    Float,
    Text,
    List,
    Map,
    // The canonical decimal text of an integer of any size.
    IntegerText,
  };

  ContextValue() = default;  // Null
  static ContextValue null() { return ContextValue(); }
  static ContextValue boolean(bool value) { return ContextValue(std::in_place_type<bool>, value); }
  static ContextValue signed_integer(std::int64_t value) {
    return ContextValue(std::in_place_type<std::int64_t>, value);
  }
  static ContextValue unsigned_integer(std::uint64_t value) {
    return ContextValue(std::in_place_type<std::uint64_t>, value);
  }
  static ContextValue wide_integer(__int128 value) {
    return ContextValue(std::in_place_type<__int128>, value);
  }
  // A double; a non-finite one is written as null.
  static ContextValue floating(double value) {
    return ContextValue(std::in_place_type<double>, value);
  }
  static ContextValue text(std::string value) {
    return ContextValue(std::in_place_type<std::string>, std::move(value));
  }
  static ContextValue list(ContextList value) {
    return ContextValue(std::in_place_type<ContextList>, std::move(value));
  }
  static ContextValue map(ContextMap value) {
    return ContextValue(std::in_place_type<ContextMap>, std::move(value));
  }
  // Written as a JSON integer token; a text that is no integer token is
  // refused when it is converted.
  static ContextValue integer_text(std::string canonical) {
    return ContextValue(std::in_place_type<IntegerText>, IntegerText{std::move(canonical)});
  }

  // Defined out of line, so that a translation unit that copies, destroys or
  // compares context values does not instantiate them over every kind.
  ContextValue(const ContextValue&);
  ContextValue(ContextValue&&) noexcept;
  ContextValue& operator=(const ContextValue&);
  ContextValue& operator=(ContextValue&&) noexcept;
  ~ContextValue();

  Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }

  friend bool operator==(const ContextValue&, const ContextValue&);

 private:
  struct IntegerText {
    std::string text;
    friend bool operator==(const IntegerText&, const IntegerText&) = default;
  };
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, __int128, double,
                               std::string, ContextList, ContextMap, IntegerText>;
  // Each alternative is built in place: a temporary variant moved into the
  // member makes g++ 12 warn of an uninitialised string at -O2.
  template <class T, class Value>
  ContextValue(std::in_place_type_t<T> kind, Value&& value)
      : data_(kind, std::forward<Value>(value)) {}

  friend JsonValue context_value_to_json(ContextValue value);

  Storage data_;
};

// The JSON form of one context value: texts become strings, integers numbers
// with their decimal text (a wide integer too), a float its shortest
// round-trip text, lists arrays and maps objects.
JsonValue context_value_to_json(ContextValue value);
// Every value of the map converted, keys moved.
JsonObject context_map_to_json(ContextMap map);

// A diagnostic before its context becomes JSON: the one spec path it blames,
// its context map and its kind.
struct DiagnosticDraft {
  std::string spec_path;
  ContextMap context;
  DiagnosticKind kind{};
};

// The diagnostic of the draft: its one spec path, its context converted, no
// source span and no operand route.
Diagnostic diagnostic_at_path(DiagnosticDraft draft);

}  // namespace quelt
