// The typing scope of a row's expressions, built per driver: the names they
// may read without a qualifier (the current row's fields), the driver's
// columns under the driver's name, and the datasets they may read through a
// qualifier, each with its columns and the key that relates it to the
// current row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/expression/typing_scope.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/local_name_scope.h"
#include "core/specification/plan_error.h"

namespace quelt {
struct Specification;
}  // namespace quelt

namespace quelt::rows {

// A column of the current row: a declared column of the specification with
// the kind of its declared type, at its catalogued-name position.
using RowField = binder::ColumnEntry;

// An intermediate as the typing scope reads it: whether it pairs its
// dataset through `inner_join`.
struct PairingIntermediate {
  std::string id;
  bool inner_join = false;
};

// What the typing scope reads of the specification: its input declarations
// (with their keys) and its intermediates, in declaration order.
struct SpecTypingContext {
  std::vector<binder::InputDeclaration> inputs;
  std::vector<PairingIntermediate> intermediates;
};
SpecTypingContext spec_typing_context(const Specification& specification);

// A driver column hidden by its source's projection keeps its position but
// has no name a specification could write, so nothing can resolve it. The
// index never stores such a column under a text: hidden positions are kept
// apart, so no placeholder name can reach a diagnostic, a log or the host.
struct RowNameIndex {
  TypingScope names;
  std::string driver;
  // Driver column positions the projection hides, ascending.
  std::vector<std::size_t> hidden_columns;
};

// A dataset the row reads through its qualifier.
struct ScopeRelation {
  std::string name;
  // The relation's own name scope, with the outcome of checking its key
  // names against the row's fields (a failed key is the reader's to
  // report, not a refusal of the scope).
  LocalScopeOutcome name_scope;
  // Each key name with its position among the row's fields (none when no
  // field carries it).
  std::vector<std::pair<std::string, std::optional<std::uint64_t>>> keys;
  // The columns with their kinds, an unknown kind taken as str.
  std::vector<binder::ColumnEntry> columns;
  // Each column name with its position among the columns and its kind as
  // given (unknown stays unknown).
  std::map<std::string, std::pair<std::size_t, binder::KindIndex>, std::less<>> column_positions;
  // The relation's position among the candidates the scope was built from.
  std::size_t candidate = 0;
  // An intermediate of this name declares `inner_join`.
  bool pair = false;
};

struct RowTypingScope {
  RowNameIndex index;
  // Found by their exact name.
  std::map<std::string, ScopeRelation, std::less<>> relations;
  // The row template's driver and group keys, when the scope serves one.
  std::optional<std::string> template_dataset;
  std::optional<std::vector<std::string>> group_by;

  const TypingScope& typing() const noexcept { return index.names; }
};

// The driver's columns and the current row's fields indexed with their
// kinds. With a bound source the source decides which columns are visible
// and their kinds; without one a column's kind is its dataset's restated
// kind, else its declared one. A repeated name is refused.
std::expected<RowNameIndex, PlanError> build_row_name_index(
    std::span<const RowField> fields, std::span<const binder::ColumnEntry> driver_columns,
    std::string_view driver, const binder::BoundSource* source,
    const binder::ColumnKindTable& column_kinds, std::span<const binder::InputEntry> inputs);

// A column list offered to the scope under a dataset name.
struct CandidateDataset {
  std::string name;
  std::span<const binder::ColumnEntry> columns;
};

// The index with one relation per dataset the row may join: the own
// dataset when given, then every input column set, except those named
// `skipped` (a later relation of a name replaces an earlier one). Refused
// when a relation's columns or key names are malformed.
std::expected<RowTypingScope, PlanError> build_row_typing_scope(
    const SpecTypingContext& context, RowNameIndex index, std::optional<CandidateDataset> own,
    std::span<const binder::InputEntry> input_columns, const binder::ColumnKindTable& column_kinds,
    std::string_view skipped);

// A copy of the scope that records the template's driver and group keys.
RowTypingScope row_typing_scope(const RowTypingScope& scope, std::string_view dataset,
                                const std::optional<std::vector<std::string>>& group_by);

}  // namespace quelt::rows
