// The operations of the scalar kernels as a plan's value nodes hold them:
// each declaration prepared once when the plan is built, with the node's
// spec path. Only the kernels and the plan builder include this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/calls/cut_call.h"
#include "core/calls/mapping_call.h"
#include "core/calls/resolved_call.h"
#include "core/calls/str_case_call.h"
#include "core/calls/str_decimal_call.h"
#include "core/dataset/columnar/evaluator/collection_filter.h"
#include "core/dataset/imputation.h"
#include "core/schema/derivation_kind_table.h"
#include "core/text/text_extract.h"
#include "core/text/text_pad.h"
#include "core/text/text_position.h"
#include "core/text/text_replace.h"
#include "core/text/text_template.h"
#include "core/value/value_enums.h"

namespace quelt {

namespace kernel_operation {
struct Rounding {
  std::int64_t digits = 0;
  std::string source;
  std::string path;
};
// A dictionary mapping or a cut. A column's own derivation (the top-level
// flag set) converts a declared substitute to the column's type unless
// `keep_unconverted` is set. The dictionary is the binder's, shared by every
// node that applies it: a column derivation bound once per driver maps
// through one dictionary.
struct Mapping {
  std::variant<std::shared_ptr<const MappingCall>, std::shared_ptr<const CutCall>> mapping;
  std::string variable;
  std::string path;
  std::string column_name;
  ColumnType column_type = ColumnType::Str;
  bool keep_unconverted = false;
};
struct Extreme {
  bool greatest = true;
};
// A field read through the collection of the current row: its name, its
// column of the source view and the optional rule that picks one of
// differing values. The filter is the node's operand of the filter role.
struct Collection {
  std::string field_name;
  std::uint64_t column = 0;
  std::optional<CollectionOrderRule> order;
};
}  // namespace kernel_operation

// The prepared operation of each family of built-in calls, then the read
// through the row's records.
#define QUELT_KERNEL_OPERATION_ALTERNATIVE(family, node, node_code, plan_node, plan_code, payload, \
                                           payload_code, kernel, ...)                              \
  kernel,
struct KernelOperation : std::variant<QUELT_BUILTIN_FAMILIES(QUELT_KERNEL_OPERATION_ALTERNATIVE)
                                          kernel_operation::Collection> {
  using variant::variant;
};
#undef QUELT_KERNEL_OPERATION_ALTERNATIVE

}  // namespace quelt
