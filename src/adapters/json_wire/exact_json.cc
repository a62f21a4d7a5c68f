#include "adapters/json_wire/exact_json.h"

#include <simdjson.h>

#include <optional>

namespace quelt {

namespace {

namespace od = simdjson::ondemand;

constexpr std::string_view kInvalid = "invalid exact JSON tree";
constexpr std::string_view kTooDeep = "JSON recursion limit exceeded";

std::unexpected<JsonReadFailure> failure(std::string_view message) {
  return std::unexpected(JsonReadFailure{std::string(message)});
}

// The raw token of a number ends at the next structural character, so it
// may carry trailing blanks.
std::string_view trim_token(std::string_view token) {
  while (!token.empty()) {
    const char last = token.back();
    if (last != ' ' && last != '\t' && last != '\n' && last != '\r') break;
    token.remove_suffix(1);
  }
  return token;
}

std::optional<std::string_view> raw_token(od::value& value) { return value.raw_json_token(); }
std::optional<std::string_view> raw_token(od::document& document) {
  std::string_view token;
  if (document.raw_json_token().get(token) != simdjson::SUCCESS) return std::nullopt;
  return token;
}

// Works on a document (the root) and on a value alike.
template <typename Node>
std::expected<JsonValue, JsonReadFailure> read_node(Node& node, std::uint32_t depth) {
  od::json_type type;
  if (node.type().get(type) != simdjson::SUCCESS) return failure(kInvalid);
  switch (type) {
    case od::json_type::object: {
      if (depth + 1 > kExactJsonDepthLimit) return failure(kTooDeep);
      od::object object;
      if (node.get_object().get(object) != simdjson::SUCCESS) return failure(kInvalid);
      JsonObject members;
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) return failure(kInvalid);
        std::string owned_key(key);
        od::value value;
        if (field.value().get(value) != simdjson::SUCCESS) return failure(kInvalid);
        auto read = read_node(value, depth + 1);
        if (!read) return read;
        members.insert(std::move(owned_key), std::move(*read));
      }
      return JsonValue::object(std::move(members));
    }
    case od::json_type::array: {
      if (depth + 1 > kExactJsonDepthLimit) return failure(kTooDeep);
      od::array array;
      if (node.get_array().get(array) != simdjson::SUCCESS) return failure(kInvalid);
      JsonArray items;
      for (auto item : array) {
        od::value value;
        if (item.get(value) != simdjson::SUCCESS) return failure(kInvalid);
        auto read = read_node(value, depth + 1);
        if (!read) return read;
        items.push_back(std::move(*read));
      }
      return JsonValue::array(std::move(items));
    }
    case od::json_type::string: {
      std::string_view text;
      if (node.get_string().get(text) != simdjson::SUCCESS) return failure(kInvalid);
      return JsonValue::string(std::string(text));
    }
    case od::json_type::number: {
      auto token = raw_token(node);
      if (!token) return failure(kInvalid);
      auto number = Number::parse(trim_token(*token));
      if (!number) return failure(kInvalid);
      return JsonValue::number(std::move(*number));
    }
    case od::json_type::boolean: {
      bool flag = false;
      if (node.get_bool().get(flag) != simdjson::SUCCESS) return failure(kInvalid);
      return JsonValue::boolean(flag);
    }
    case od::json_type::null: {
      bool is_null = false;
      if (node.is_null().get(is_null) != simdjson::SUCCESS || !is_null) return failure(kInvalid);
      return JsonValue::null();
    }
  }
  return failure(kInvalid);
}

}  // namespace

std::expected<JsonValue, JsonReadFailure> parse_exact_json_bytes(std::string_view bytes) {
  const simdjson::padded_string padded(bytes.data(), bytes.size());
  od::parser parser;
  od::document document;
  if (parser.iterate(padded).get(document) != simdjson::SUCCESS) return failure(kInvalid);
  od::json_type type;
  if (document.type().get(type) != simdjson::SUCCESS) return failure(kInvalid);
  if (type == od::json_type::number) {
    // A number standing alone is the whole text between the blanks; reading
    // its token does not move the document past it.
    std::string_view text = trim_token(bytes);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r')) {
      text.remove_prefix(1);
    }
    auto number = Number::parse(text);
    if (!number) return failure(kInvalid);
    return JsonValue::number(std::move(*number));
  }
  auto root = read_node(document, 0);
  if (!root) return root;
  // Anything after the one value is trailing content.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return failure(kInvalid);
  return root;
}

}  // namespace quelt
