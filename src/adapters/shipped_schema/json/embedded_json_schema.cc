/*
 * Answers a file type's stored JSON Schema by building the file name from the index, finding it
 * among the embedded texts, then parsing the text and writing it back in compact form.
 */
#include "adapters/shipped_schema/json/embedded_json_schema.h"

#include <algorithm>
#include <string_view>

#include "adapters/json_wire/exact_json.h"
#include "adapters/shipped_schema/json/json_schema_registry.h"
#include "core/document/document_class.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"

namespace quelt {

std::string load_embedded_json_schema(std::uint8_t index) {
  QUELT_CHECK_LT(index, 4, "a JSON Schema index names one of the four file types");
  const std::string file_name =
      std::string(document_type_word(static_cast<DocumentClass>(index))) + ".json";
  const auto texts = embedded_json_schema_texts();
  // A linear search by exact name, so the lookup does not depend on the order of the texts.
  const auto stored =
      std::ranges::find(texts, std::string_view(file_name), &ShippedLayerText::name);
  QUELT_CHECK(stored != texts.end(), "every file type has its embedded JSON Schema");
  const auto parsed = parse_exact_json_bytes(stored->text);
  if (!parsed) internal_error("the embedded JSON Schema is the JSON its generator wrote");
  return to_compact_json(*parsed);
}

}  // namespace quelt
