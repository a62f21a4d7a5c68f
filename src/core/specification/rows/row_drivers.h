// The driver of a row template (the input dataset or named intermediate
// whose records become its candidate rows), its typing scope and its group
// keys.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/row_typing_scope.h"

namespace quelt::rows {

struct RowTemplate;

struct RowDriver {
  // The columns the template reads, in the driver's order. A column of a
  // source's override or extension list carries the extension's kind, or
  // none (the source decides kinds).
  std::vector<binder::ColumnEntry> columns;
  // The declared input the driver stands for, plus one; 0 for the base
  // input and for a source that is no input.
  std::size_t input_number = 0;
  bool from_source = false;
  std::size_t source = 0;  // only with `from_source`
};

// What the drivers of a specification's templates are resolved against.
struct RowDriverInputs {
  std::string_view base_name;
  std::span<const binder::ColumnEntry> base_columns;
  std::span<const binder::InputEntry> input_columns;
  std::span<const binder::DeclaredSource> declared_sources;
  std::span<const binder::BoundSource> bound_sources;  // in declared-source order
  const binder::ColumnKindTable* column_kinds = nullptr;
  std::span<const RowField> fields;
  const SpecTypingContext* typing = nullptr;
};

// The base input by name; else the declared source the name leads with
// (`Internal` when it failed or lies past the bound sources; a selected
// source is no driver, and a pair relation drives with its exposed fields);
// else the first input column set of that name; else `Internal`.
std::expected<RowDriver, PlanError> resolve_row_driver(const RowDriverInputs& inputs,
                                                       std::string_view dataset);

// The position of the driver column a "dataset.column" text names; none,
// with an UnknownReference finding at `path`, when it names none.
std::optional<std::size_t> resolve_driver_column(std::string_view name, std::string_view path,
                                                 std::span<const binder::ColumnEntry> columns,
                                                 std::string_view dataset,
                                                 std::vector<FindingCause>& findings);

// The driver columns of the template's group keys that resolve, in
// `group_by` order; each key that does not leaves one finding at the
// template's path followed by ".group_by[n]".
std::vector<std::size_t> collect_group_key_columns(
    const RowTemplate& row, const RowDriver& driver,
    std::span<const binder::BoundSource> bound_sources, std::vector<FindingCause>& findings);

// A template's driver with its checks, its typing scope and its group keys.
struct PreparedRowDriver {
  RowDriver driver;
  RowTypingScope scope;
  std::vector<std::size_t> key_columns;
};
// The driver, the intermediate-driver check of a source driver (findings
// only), the driver's name index and typing scope, the template's copy of
// it, and the group keys. A plan error ends the pass.
std::expected<PreparedRowDriver, PlanError> prepare_row_driver(const RowDriverInputs& inputs,
                                                               const RowTemplate& row,
                                                               std::vector<FindingCause>& findings);

}  // namespace quelt::rows
