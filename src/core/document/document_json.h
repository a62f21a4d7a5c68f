// A document's value as a JSON tree: the one converter from the node graph of
// a decoded document to JSON values.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quelt {

class Document;
class JsonValue;

// Each converted mapping's JSON Pointer with its keys in document order, keyed
// by pointer in byte order.
using DocumentMappingKeys = std::map<std::string, std::vector<std::string>>;

// A mapping key that is not text, met under rules that refuse one.
struct NonTextMappingKey {};

struct DocumentJsonRules {
  // A mapping key that is null, a truth value or a number becomes the member
  // name "null", "true", its integer text or its float text; otherwise such a
  // key is refused.
  bool scalar_keys_as_text = false;
  // When set, each mapping's pointer (below `root_pointer`) is entered with
  // its keys; entries of mappings converted before a refusal stay.
  DocumentMappingKeys* mapping_keys = nullptr;
  std::string root_pointer;
};

// The value of `node` and everything below it. Floats take the ValueJson form
// of the float-text module. Documents are admitted at most 64 levels deep,
// which bounds the recursion.
std::expected<JsonValue, NonTextMappingKey> document_to_json(const Document& document,
                                                            std::uint64_t node,
                                                            const DocumentJsonRules& rules);

// The parent's pointer, "/", and the token with "~" escaped as "~0", then
// "/" as "~1".
std::string json_pointer_child(std::string_view parent, std::string_view token);

}  // namespace quelt
