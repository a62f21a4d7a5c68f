// The value a record serialiser produces before it becomes an owned JSON
// tree: numbers are still machine numbers and maps are ordered by key bytes.
// Every document the wire formats write passes through to_owned_json_tree,
// which gives each number its token.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "core/json/json_value.h"

namespace quelt {

class SerializedJson {
 public:
  using Array = std::vector<SerializedJson>;
  using Map = std::map<std::string, SerializedJson, std::less<>>;

  SerializedJson() noexcept;  // null
  SerializedJson(const SerializedJson&);
  SerializedJson(SerializedJson&&) noexcept;
  SerializedJson& operator=(const SerializedJson&);
  SerializedJson& operator=(SerializedJson&&) noexcept;
  ~SerializedJson();

  static SerializedJson boolean(bool value);
  static SerializedJson unsigned_integer(std::uint64_t value);
  static SerializedJson signed_integer(std::int64_t value);
  // A NaN or an infinity becomes null in the tree.
  static SerializedJson floating(double value);
  static SerializedJson string(std::string value);
  static SerializedJson array(Array value);
  static SerializedJson map(Map value);

 private:
  using Storage = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double,
                               std::string, Array, Map>;
  explicit SerializedJson(Storage data);
  friend JsonValue to_owned_json_tree(SerializedJson value);

  Storage data_;
};

// Null, Bool and String as they are; an integer as its decimal digits; a
// finite double in the serialized layout ("0.5", "1.0", "1e+16", "1e-6"),
// a non-finite one as null; arrays element by element; maps into objects.
JsonValue to_owned_json_tree(SerializedJson value);
// Every value of the map converted, keys moved.
JsonObject json_object_from_btree_map(SerializedJson::Map map);
// A finite double as a number in the serialized layout; null otherwise.
JsonValue json_number_from_double(double value);

// The tree of any record with a `to_serialized_json` of its own, found by
// argument-dependent lookup.
template <typename Record>
JsonValue serialize_owned_json(const Record& record) {
  return to_owned_json_tree(to_serialized_json(record));
}

}  // namespace quelt
