// The check of a decoded input against the output contract of the
// specification that produced it: the same column names, in the same order,
// and, where the decoded table carries types, the same types.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/diagnostic/diagnostic.h"
#include "core/limit_exceeded.h"
#include "core/value/value_enums.h"

namespace quelt {

struct ProducerSchema;

struct DecodedSchemaPass {
  friend bool operator==(const DecodedSchemaPass&, const DecodedSchemaPass&) = default;
};
// Pass; more than 1,024 decoded columns; or one ProducerContractMismatch
// that lists what differs.
using DecodedSchemaCheck = std::variant<DecodedSchemaPass, LimitExceeded, Diagnostic>;

// Names only: types are neither compared nor reported.
DecodedSchemaCheck check_decoded_input_schema(const ProducerSchema& schema,
                                              std::string_view dataset,
                                              std::span<const std::string> decoded_names);

// Names and types of the decoded columns, in decoded order.
struct DecodedColumn {
  std::string name;
  ColumnType type = ColumnType::Str;
};
DecodedSchemaCheck check_decoded_input_schema(const ProducerSchema& schema,
                                              std::string_view dataset,
                                              std::span<const DecodedColumn> decoded_columns);

}  // namespace quelt
