// The Arrow schema a writer embeds in a Parquet footer under the key
// "ARROW:schema": base64 of an Arrow IPC Message whose header is a Schema.
// It refines the types the Parquet schema converts to, and its layout hints
// name the list views and narrow decimals the model reads another way.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/footer.h"

namespace quelt::parquet {

struct EmbeddedArrowSchema {
  std::vector<ArrowField> fields;
  // Whether the message also passed the verifier's standard limits (nesting
  // depth 64); a message that passes only the deeper limit is read but its
  // file's Arrow schema is not built.
  bool standard_verified = false;
  // Per field, in field order.
  std::vector<std::vector<LayoutHint>> hints;
};

struct EmbeddedSchemaInvalid {
  friend bool operator==(const EmbeddedSchemaInvalid&, const EmbeddedSchemaInvalid&) = default;
};

// RFC 4648 base64 with the standard alphabet and canonical padding.
std::optional<std::string> decode_base64(std::string_view text);

// The last "ARROW:schema" entry that has a value; none without one.
std::expected<std::optional<EmbeddedArrowSchema>, EmbeddedSchemaInvalid> read_embedded_arrow_schema(
    std::span<const KeyValueEntry> key_values);

}  // namespace quelt::parquet
