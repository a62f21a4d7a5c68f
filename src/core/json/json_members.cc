/*
 * Looks up one member of a JSON value and returns it only if it has the wanted type. A value that
 * is not an object is treated like an object without the key.
 */
#include "core/json/json_members.h"

#include <charconv>

#include "core/json/json_value.h"

namespace quelt {
namespace {

const JsonValue* object_member(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  return object.as_object().find(key);
}

}  // namespace

std::optional<std::string_view> json_object_text_member(const JsonValue& object,
                                                        std::string_view key) {
  const JsonValue* member = object_member(object, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->as_string());
}

std::optional<std::uint64_t> parse_unsigned_token(std::string_view token) {
  // std::from_chars takes no plus sign, so one is dropped first: "+7" gives 7, while "+" and "++7"
  // give nothing.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return std::nullopt;
  // Only digits pass, so 1.0, 1e3 and -0 are refused although their values are whole.
  for (const char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // After the digit check, overflow is what can still fail: 18446744073709551616, one past the
  // largest value, gives nothing.
  if (error != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> json_object_unsigned_member(const JsonValue& object,
                                                         std::string_view key) {
  const JsonValue* member = object_member(object, key);
  if (member == nullptr || !member->is_number()) return std::nullopt;
  return parse_unsigned_token(member->as_number().text());
}

OptionalTextMember json_object_optional_text(const JsonValue& object, std::string_view key) {
  const JsonValue* member = object_member(object, key);
  if (member == nullptr) return {};
  if (member->is_null()) return OptionalTextMember{OptionalTextMember::State::Null, {}};
  if (member->is_string()) {
    return OptionalTextMember{OptionalTextMember::State::Text, member->as_string()};
  }
  // A number, boolean, array or object gives the same result as a missing key; only null is told
  // apart.
  return {};
}

}  // namespace quelt
