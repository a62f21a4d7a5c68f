#include "core/diagnostic/context_value.h"

#include <cmath>

#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

ContextValue::ContextValue(const ContextValue&) = default;
ContextValue::ContextValue(ContextValue&&) noexcept = default;
ContextValue& ContextValue::operator=(const ContextValue&) = default;
ContextValue& ContextValue::operator=(ContextValue&&) noexcept = default;
ContextValue::~ContextValue() = default;
// Written out rather than defaulted: clang 16 crashes on a defaulted
// comparison of a type whose variant holds lists of itself.
bool operator==(const ContextValue& left, const ContextValue& right) {
  return left.data_ == right.data_;
}

JsonValue context_value_to_json(ContextValue value) {
  struct Visitor {
    JsonValue operator()(std::monostate) const { return JsonValue::null(); }
    JsonValue operator()(bool flag) const { return JsonValue::boolean(flag); }
    JsonValue operator()(std::int64_t number) const { return JsonValue::integer(number); }
    JsonValue operator()(std::uint64_t number) const {
      return JsonValue::number(Number::from_uint(number));
    }
    JsonValue operator()(__int128 number) const {
      return JsonValue::number(Number::from_int128(number));
    }
    JsonValue operator()(double number) const {
      // A context written from data may meet a non-finite float; JSON
      // cannot hold it, and the routine must not end on it.
      if (!std::isfinite(number)) return JsonValue::null();
      return JsonValue::number(Number::from_double(number));
    }
    JsonValue operator()(std::string& text) const { return JsonValue::string(std::move(text)); }
    JsonValue operator()(ContextList& list) const {
      JsonArray array;
      array.reserve(list.size());
      for (ContextValue& element : list) array.push_back(context_value_to_json(std::move(element)));
      return JsonValue::array(std::move(array));
    }
    JsonValue operator()(ContextMap& map) const {
      return JsonValue::object(context_map_to_json(std::move(map)));
    }
    JsonValue operator()(ContextValue::IntegerText& integer) const {
      const bool digits =
          !integer.text.empty() && integer.text.find_first_of(".eE") == std::string::npos;
      std::optional<Number> number = Number::parse(integer.text);
      QUELT_CHECK(digits && number.has_value(), "sealed canonical integer");
      return JsonValue::number(std::move(*number));
    }
  };
  return std::visit(Visitor{}, value.data_);
}

JsonObject context_map_to_json(ContextMap map) {
  JsonObject object;
  // The map already iterates in key-byte order, so every insert takes the
  // object's append path.
  while (!map.empty()) {
    auto node = map.extract(map.begin());
    insert_json_object_entry(object, std::move(node.key()),
                             context_value_to_json(std::move(node.mapped())));
  }
  return object;
}

Diagnostic diagnostic_at_path(DiagnosticDraft draft) {
  Diagnostic diagnostic;
  diagnostic.code = draft.kind;
  diagnostic.spec_paths.push_back(std::move(draft.spec_path));
  diagnostic.context = context_map_to_json(std::move(draft.context));
  return diagnostic;
}

}  // namespace quelt
