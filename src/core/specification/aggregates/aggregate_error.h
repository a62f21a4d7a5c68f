// Why an aggregate derivation or a lookup could not be bound, or why an
// aggregate over related rows could not be evaluated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/value/owned_cell.h"
#include "core/value/value_kinds.h"

namespace quelt {

// Why an aggregate stands where it may not.
enum class AggregateContextReason : std::uint8_t {
  GroupByOwnsKeys = 0,
  GroupedRowAggregateRightSide = 1,
  GroupedRowAggregateOwnGroup = 2,
  UngroupedRowTemplate = 3,
  OutputReductionGroupBy = 4,
  OutputReductionCurrentColumns = 5,
  BetweenQualifiedOnly = 6,
  GroupNotOutputKey = 7,
};
inline constexpr std::uint8_t kAggregateContextReasonCount = 8;

namespace aggregate_error {

// The lookup pairs no match columns.
struct MissingMatchPairs {
  std::string spec_path;
  std::string dataset;
};
struct GroupKey {
  std::string name;
  OwnedCell value;
};
// The reducer ONLY selected several records.
struct MultipleRecords {
  std::string spec_path;
  std::string expr;
  // Set for an aggregate over related rows (reported while deriving);
  // clear for a row aggregate (reported while rows are constructed).
  bool row_aggregate = false;
  std::uint64_t record_count = 0;
  std::optional<std::string> row;
  std::vector<GroupKey> group_keys;
};
struct IdentifierNotGrouped {
  std::string spec_path;
  std::string expr;
  std::optional<std::string> dataset;
  std::string identifier;
};
struct IncomparableSources {
  std::string spec_path;
  std::string expr;
  std::string source;
  std::vector<ValueKind> kinds;
};
struct Context {
  std::string spec_path;
  std::string expr;
  AggregateContextReason reason{};
};
struct MixedRelations {
  std::string spec_path;
  std::string expr;
  std::vector<std::string> relations;
};
struct DonorKeyReference {
  std::string spec_path;
  std::string identifier;
};
struct MatchValueReference {
  std::string spec_path;
  std::string identifier;
};
// A key's value cannot match the donor column's type.
struct KeyType {
  std::string spec_path;
  std::string source;
  ValueKinds expected;
  ColumnType actual{};
};
struct NoApplicableKeys {
  std::string spec_path;
  std::string dataset;
  // 0: the lookup may declare a key; any other value: the dataset must be
  // read through a named intermediate or a keyed aggregate.
  std::uint8_t hint = 0;
};

}  // namespace aggregate_error

using AggregateError =
    std::variant<aggregate_error::MissingMatchPairs, aggregate_error::MultipleRecords,
                 aggregate_error::IdentifierNotGrouped, aggregate_error::IncomparableSources,
                 aggregate_error::Context, aggregate_error::MixedRelations,
                 aggregate_error::DonorKeyReference, aggregate_error::MatchValueReference,
                 aggregate_error::KeyType, aggregate_error::NoApplicableKeys>;

}  // namespace quelt
