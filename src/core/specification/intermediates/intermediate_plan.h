// The planned form of a specification's named intermediates: one plan per
// intermediate, in dependency order, built once per specification before any
// data is read, and read by the binders of intermediates and pairs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/ast_terms.h"
#include "core/ast/call_option_kinds.h"
#include "core/ast/expression_compile_state.h"
#include "core/ast/keep_policy.h"
#include "core/ast/specification_kinds.h"
#include "core/specification/intermediates/lowered_key_operand.h"
#include "core/specification/intermediates/range_lookup.h"

namespace quelt {

// A position among the datasets an intermediate can read: the declared
// inputs 0 to n - 1, then the pair relations n + k in plan order.
struct PlannedDataset {
  std::uint64_t position = 0;
  friend bool operator==(const PlannedDataset&, const PlannedDataset&) = default;
};
// The specification's own completed rows (`dataset: SELF`).
struct PlannedSelfRows {
  friend bool operator==(const PlannedSelfRows&, const PlannedSelfRows&) = default;
};

// The match value of one key entry of a pair relation.
namespace pair_key_value {
// "<dataset>.<column>": a column of the pair's dataset side.
struct DatasetColumn {
  std::string column;
  friend bool operator==(const DatasetColumn&, const DatasetColumn&) = default;
};
struct Plain {
  std::string text;
  friend bool operator==(const Plain&, const Plain&) = default;
};
struct Expression {
  AstNodeId node = 0;
  friend bool operator==(const Expression&, const Expression&) = default;
};
}  // namespace pair_key_value

using PairKeyValue =
    std::variant<pair_key_value::DatasetColumn, pair_key_value::Plain, pair_key_value::Expression>;

struct PairKeyEntry {
  std::string column;
  std::string path;
  PairKeyValue value;
  friend bool operator==(const PairKeyEntry&, const PairKeyEntry&) = default;
};

struct PlannedPair {
  std::string dataset;
  std::string dataset_path;
  std::string inner_join;
  std::string inner_join_path;
  std::string key_path;
  std::vector<PairKeyEntry> keys;
  friend bool operator==(const PlannedPair&, const PlannedPair&) = default;
};

using PlannedSource = std::variant<PlannedDataset, PlannedSelfRows, PlannedPair>;

struct PlannedKey {
  std::string column;
  KeyOperand operand;
  friend bool operator==(const PlannedKey&, const PlannedKey&) = default;
};

struct PlannedFilter {
  ExpressionCompileState compiled;
  std::string text;
  std::optional<NodeSourcePosition> place{};  // of a compile failure
};

struct PlannedOrderTerm {
  std::string variable;
  bool descending = false;
  bool nulls_first = true;
  friend bool operator==(const PlannedOrderTerm&, const PlannedOrderTerm&) = default;
};

struct PlannedNearest {
  std::string spec_path;
  std::string source;
  std::string to_path;
  KeyOperand to;
  DurationUnit unit = DurationUnit::Absent;
  friend bool operator==(const PlannedNearest&, const PlannedNearest&) = default;
};

struct PlannedColumn {
  std::string name;
  std::string spec_path;
  friend bool operator==(const PlannedColumn&, const PlannedColumn&) = default;
};

struct PlannedVerification {
  std::optional<std::string> id;
  std::vector<PlannedColumn> columns;
  std::string spec_path;
  VerificationSeverity severity = VerificationSeverity::Error;
};

// One checked per-record derivation of an intermediate.
struct IntermediateDerivationEntry {
  std::string name;
  std::vector<std::string> reads;
  AstNodeId node = 0;
  std::string node_path;
  std::string path;
  FieldTypeCode type = FieldTypeCode::Unknown;
  std::optional<OwnedCell> unconvertible;
  friend bool operator==(const IntermediateDerivationEntry&,
                         const IntermediateDerivationEntry&) = default;
};

struct IntermediatePlan {
  std::string id;
  std::string spec_path;
  SpecPathId path = kSpecPathRoot;
  PlannedSource source;
  std::optional<RangeDeclaration> between;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<PlannedKey>> keys;
  // The spec path of the missing `key` ("<intermediate>.key"), kept only
  // when no key is declared.
  std::optional<std::string> key_path;
  std::optional<PlannedFilter> filter;
  std::vector<PlannedOrderTerm> order;
  KeepPolicy keep = KeepPolicy::None;
  std::optional<PlannedNearest> nearest;
  std::optional<OwnedCell> absent;
  std::vector<PlannedVerification> verifications;
  std::vector<std::string> options;
  std::vector<IntermediateDerivationEntry> derivations;
  bool require_match = false;

  bool is_pair() const noexcept { return std::holds_alternative<PlannedPair>(source); }
};

struct IntermediatePlans {
  std::vector<IntermediatePlan> plans;  // dependencies first
  std::uint64_t input_count = 0;
};

}  // namespace quelt
