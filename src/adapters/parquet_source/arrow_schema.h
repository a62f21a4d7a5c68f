// The Arrow schema of a Parquet file: one field per top-level field of its
// Parquet schema, typed by each leaf's physical, logical and converted types
// (with the format's backward-compatible LIST and MAP shapes), refined by the
// Arrow schema the file embeds when it has one; and the hinted schema, in
// which each field's zone and date unit follow the embedded field of its
// position and name.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "adapters/parquet_source/arrow_type.h"
#include "adapters/parquet_source/footer.h"

namespace quelt::parquet {

struct ArrowSchemaInvalid {
  friend bool operator==(const ArrowSchemaInvalid&, const ArrowSchemaInvalid&) = default;
};

// `embedded` is the embedded schema's fields, the root's hint.
std::expected<std::vector<ArrowField>, ArrowSchemaInvalid> arrow_schema_of_parquet(
    const ParquetSchema& schema, const std::vector<ArrowField>* embedded);

std::vector<ArrowField> hinted_arrow_schema(std::vector<ArrowField> fields,
                                            const std::vector<ArrowField>* embedded);

}  // namespace quelt::parquet
