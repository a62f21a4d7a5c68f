/*
 * Converts a serialiser's value into the owned JSON tree, using up its argument on the way. A
 * visitor picks the conversion by the kind held; arrays recurse directly, and maps recurse through
 * json_object_from_btree_map, which calls back for each mapped value. Strings and keys are moved,
 * not copied.
 */
#include "core/json/serialized_json.h"

#include <cmath>
#include <optional>
#include <utility>

#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/value/number_text.h"

namespace quelt {

SerializedJson::SerializedJson() noexcept = default;
SerializedJson::SerializedJson(Storage data) : data_(std::move(data)) {}
SerializedJson::SerializedJson(const SerializedJson&) = default;
SerializedJson::SerializedJson(SerializedJson&&) noexcept = default;
SerializedJson& SerializedJson::operator=(const SerializedJson&) = default;
SerializedJson& SerializedJson::operator=(SerializedJson&&) noexcept = default;
SerializedJson::~SerializedJson() = default;

SerializedJson SerializedJson::boolean(bool value) { return SerializedJson(Storage(value)); }
SerializedJson SerializedJson::unsigned_integer(std::uint64_t value) {
  return SerializedJson(Storage(value));
}
SerializedJson SerializedJson::signed_integer(std::int64_t value) {
  return SerializedJson(Storage(value));
}
SerializedJson SerializedJson::floating(double value) { return SerializedJson(Storage(value)); }
SerializedJson SerializedJson::string(std::string value) {
  return SerializedJson(Storage(std::move(value)));
}
SerializedJson SerializedJson::array(Array value) {
  return SerializedJson(Storage(std::move(value)));
}
SerializedJson SerializedJson::map(Map value) { return SerializedJson(Storage(std::move(value))); }

// JSON has no token for NaN or an infinity, so those become null. Other values are formatted and
// parsed again, which makes sure that the stored text is a valid number token.
JsonValue json_number_from_double(double value) {
  if (!std::isfinite(value)) return JsonValue::null();
  std::optional<Number> number = Number::parse(serialized_float_text(value));
  QUELT_CHECK(number.has_value(), "serializable owned JSON context");
  return JsonValue::number(std::move(*number));
}

// The visitor takes strings, arrays and maps by non-const reference, so that it can move their
// contents out of the by-value parameter.
JsonValue to_owned_json_tree(SerializedJson value) {
  struct Visitor {
    JsonValue operator()(std::monostate) const { return JsonValue::null(); }
    JsonValue operator()(bool flag) const { return JsonValue::boolean(flag); }
    // Kept apart from the signed case so that values above the signed range, such as
    // 18446744073709551615, keep their digits.
    JsonValue operator()(std::uint64_t number) const {
      return JsonValue::number(Number::from_uint(number));
    }
    JsonValue operator()(std::int64_t number) const { return JsonValue::integer(number); }
    JsonValue operator()(double number) const { return json_number_from_double(number); }
    JsonValue operator()(std::string& text) const { return JsonValue::string(std::move(text)); }
    JsonValue operator()(SerializedJson::Array& elements) const {
      JsonArray array;
      array.reserve(elements.size());
      for (SerializedJson& element : elements) {
        array.push_back(to_owned_json_tree(std::move(element)));
      }
      return JsonValue::array(std::move(array));
    }
    JsonValue operator()(SerializedJson::Map& map) const {
      return JsonValue::object(json_object_from_btree_map(std::move(map)));
    }
  };
  return std::visit(Visitor{}, value.data_);
}

JsonObject json_object_from_btree_map(SerializedJson::Map map) {
  JsonObject object;
  while (!map.empty()) {
    // Keys inside a std::map are const; extracting the node makes the key movable. Taking the
    // first node each time yields ascending keys, so every insert is a plain append.
    auto node = map.extract(map.begin());
    insert_json_object_entry(object, std::move(node.key()),
                             to_owned_json_tree(std::move(node.mapped())));
  }
  return object;
}

}  // namespace quelt
