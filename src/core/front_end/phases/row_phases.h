// Which columns can be completed while rows are constructed, and which
// columns each row template needs completed then.
//
// A column belongs to a later phase when its derivation aggregates, computes
// a window or reads the dataset being built through a "SELF" intermediate,
// or when it depends on a column of a later phase; every other column is
// completed during row construction. Row templates may re-derive only
// construction-phase columns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"

namespace quelt {

struct Specification;

enum class RowPhase : std::uint8_t { Aggregate = 0, Window = 1, SelfIntermediate = 2, None = 3 };

// "aggregate", "window", "self_intermediate"; "none" for None.
std::string_view row_phase_name(RowPhase phase);

// A column of a later phase that row templates derive.
struct RowPhaseConflict {
  std::string column;
  std::vector<std::string> rows;  // the deriving row templates' ids, in row order
  RowPhase phase = RowPhase::None;
  friend bool operator==(const RowPhaseConflict&, const RowPhaseConflict&) = default;
};

namespace row_phase_failure {
// A row template derives a column that `columns` does not declare.
struct UndeclaredRowColumn {
  friend bool operator==(const UndeclaredRowColumn&, const UndeclaredRowColumn&) = default;
};
// Every conflict of the specification, in ascending column position.
struct PhaseBoundRowColumns {
  std::vector<RowPhaseConflict> conflicts;
  friend bool operator==(const PhaseBoundRowColumns&, const PhaseBoundRowColumns&) = default;
};
}  // namespace row_phase_failure

using RowPhaseFailure = std::variant<row_phase_failure::UndeclaredRowColumn,
                                     row_phase_failure::PhaseBoundRowColumns>;

// Per row template, in `rows` order, the strictly ascending positions of the
// construction-phase columns it needs completed while its rows are built.
// `default_dataset` drives every row template that names no dataset.
using RowColumnLists = std::vector<std::vector<std::size_t>>;
std::expected<RowColumnLists, RowPhaseFailure> analyse_row_phases(
    const Specification& specification, std::string_view default_dataset);

// The phase of one derivation node before propagation.
RowPhase column_phase_code(const Specification& specification, AstNodeId node);

// The names a derivation node reads outside every aggregate, plain or
// qualified, in walk order (repeats kept): name nodes, and the key columns
// of an aggregate keyed by names; an ODM item read's item is no read.
std::vector<std::string> node_column_reads(const Specification& specification, AstNodeId node);

// Appends the positions of the columns the intermediate at `intermediate`
// reads (its key, pair values, nearest target and ranged value), following
// intermediates it ranges over; `visited` stops repeats.
void intermediate_column_reads(const Specification& specification, std::size_t intermediate,
                               std::vector<std::size_t>& visited, std::vector<std::size_t>& out);

// The positions of the columns a derivation node depends on, in the order
// found, repeats kept.
std::vector<std::size_t> column_dependencies(const Specification& specification, AstNodeId node);

}  // namespace quelt
