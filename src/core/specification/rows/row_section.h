// The records the row passes hand to one another: the row section of a
// specification (its declared row templates, or the implicit template made
// from the base input when it declares no `rows`), the phase words of the
// phase-boundary diagnostics, and the bound row templates the row binding
// hands to the dataset builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/literal_decoding.h"

namespace quelt {
struct BoundExpression;
}  // namespace quelt

namespace quelt::binder {
struct BoundDerivation;
}  // namespace quelt::binder

namespace quelt::rows {

// Where a value becomes available, or where it is read, in the making of a
// row. Each boundary check names the fixed pair it stands for; the words are
// never ranked against each other.
enum class PhaseWord : std::uint8_t {
  RowConstruction,
  RowFilter,
  GroupedRowFilter,
  ColumnDerivation,
  WindowDerivation,
  CompletedPriorRowTemplate,
};

// "row_construction", "row_filter", "grouped_row_filter",
// "column_derivation", "window_derivation", "completed_prior_row_template".
std::string_view phase_word_text(PhaseWord word);

// One derivation of the implicit template.
struct DerivationEntry {
  std::string path;
  std::optional<std::string> origin;
  std::optional<std::string> origin_detail;  // only with `origin`
  AstNodeId expression = 0;
  // As a TemplateDerivation's.
  std::optional<LocatedConstant> unconvertible{};
  friend bool operator==(const DerivationEntry&, const DerivationEntry&) = default;
};

// The template of a specification without `rows`: one entry per catalogued
// name, the root filter, and the flag the derivation binder receives as its
// implicit mode.
struct ImplicitRowTemplate {
  std::vector<DerivationEntry> entries;
  bool filter_declared = false;
  AstNodeId filter = 0;
  bool implicit_mode = false;
  friend bool operator==(const ImplicitRowTemplate&, const ImplicitRowTemplate&) = default;
};

// A column derivation as the rows bind it: the catalogued-name position it
// derives, its expression and its rendered spec path.
struct TemplateDerivation {
  std::size_t position = 0;
  AstNodeId expression = 0;
  std::string path;
  // The `unconvertible` substitute for the values it yields that do not
  // convert to the column's type, at its spec path, under which its uses
  // are counted.
  std::optional<LocatedConstant> unconvertible{};
  friend bool operator==(const TemplateDerivation&, const TemplateDerivation&) = default;
};

// One declared row template.
struct RowTemplate {
  std::string id;
  // The template's rendered spec path; the paths reported for parts of the
  // template extend it (".dataset", ".filter", ".group_by[n]").
  std::string path;
  // The driver: an input dataset or a named intermediate (the base input
  // when the template names none).
  std::string dataset;
  // One record per column the template computes while its rows are built,
  // its own derivation of the column or the column's declared one.
  std::vector<TemplateDerivation> derivations;
  std::optional<std::vector<std::string>> group_by;
  std::optional<AstNodeId> filter;

  // Whether a record of `derivations` derives the catalogued name at
  // `position`.
  bool derives(std::size_t position) const;
  friend bool operator==(const RowTemplate&, const RowTemplate&) = default;
};

// The declared row templates (at least one) and the derivations of the
// columns some template does not compute itself, in ascending position.
struct RowsSection {
  std::vector<RowTemplate> templates;
  std::vector<TemplateDerivation> column_derivations;
  friend bool operator==(const RowsSection&, const RowsSection&) = default;
};

using RowSection = std::variant<RowsSection, ImplicitRowTemplate>;

// What the row binding reads of every template before it binds any: its id,
// its driver, its group keys and the positions it derives, in derivation
// order.
struct RowSummary {
  std::string id;
  std::string dataset;
  std::optional<std::vector<std::string>> group_by;
  std::vector<std::size_t> derived_positions;
  friend bool operator==(const RowSummary&, const RowSummary&) = default;
};
RowSummary summarize_row_template(const RowTemplate& row);

// A grouped template's driver and group keys, handed to every column
// derivation's binding.
struct GroupedRowSummary {
  std::string dataset;
  std::vector<std::string> group_by;
  friend bool operator==(const GroupedRowSummary&, const GroupedRowSummary&) = default;
};
std::vector<GroupedRowSummary> grouped_row_summaries(const std::vector<RowSummary>& summaries);

// The driver of a bound row template, by form.
namespace driver_part {
// Form 0: the base input, ungrouped.
struct BaseInput {
  friend bool operator==(const BaseInput&, const BaseInput&) = default;
};
// Form 1: the base input grouped on the driver columns of the group keys
// that resolved, in `group_by` order.
struct GroupedBaseInput {
  std::vector<std::size_t> key_columns;
  friend bool operator==(const GroupedBaseInput&, const GroupedBaseInput&) = default;
};
// Form 2: the implicit row template.
struct Implicit {
  friend bool operator==(const Implicit&, const Implicit&) = default;
};
// The grouping of a driver of form 3 or 4: form 0 or 1.
using Grouping = std::variant<BaseInput, GroupedBaseInput>;
// Form 3: a declared source.
struct Source {
  std::size_t source = 0;
  std::size_t input_number = 0;
  Grouping grouping;
  friend bool operator==(const Source&, const Source&) = default;
};
// Form 4: a declared input found by name.
struct Input {
  std::size_t input_number = 0;
  Grouping grouping;
  friend bool operator==(const Input&, const Input&) = default;
};
}  // namespace driver_part

using DriverPart = std::variant<driver_part::BaseInput, driver_part::GroupedBaseInput,
                                driver_part::Implicit, driver_part::Source, driver_part::Input>;

// The form number of a driver part, 0 to 4.
std::uint8_t driver_form(const DriverPart& driver);

// One name a row filter reads, as bound.
namespace filter_read {
struct DriverColumn {
  std::size_t column = 0;
};
struct Derived {
  std::size_t position = 0;
};
// A column of a named intermediate, or a column read through a relation of
// the template's typing scope: the binder's record of the read.
struct Intermediate {
  std::shared_ptr<const binder::BoundDerivation> binding;
};
struct Relation {
  std::shared_ptr<const binder::BoundDerivation> binding;
  // The current-row positions the relation's keys take, in key order; a
  // key no field of the row carries has none.
  std::vector<std::uint64_t> key_positions{};
};
}  // namespace filter_read
struct FilterRead {
  std::string name;
  std::variant<filter_read::DriverColumn, filter_read::Derived, filter_read::Intermediate,
               filter_read::Relation>
      read;
};

// A template's filter bound for evaluation: what each distinct name reads
// (names sorted), and the compiled condition, shared with the tree.
struct BoundRowFilter {
  std::vector<FilterRead> reads;
  std::vector<std::string> names;
  AstNodeId expression = 0;
  std::shared_ptr<const BoundExpression> compiled{};
};

// One bound derivation of a template, with the spec path of its
// declaration and the catalogued-name position it derives.
struct BoundTemplateDerivation {
  std::string path;
  std::size_t position = 0;
  std::shared_ptr<const binder::BoundDerivation> derivation;
  // The catalogued-name positions its binding read, as the binder recorded
  // them.
  std::vector<std::uint64_t> reads{};
  // As a TemplateDerivation's.
  std::optional<LocatedConstant> unconvertible{};
};

struct BoundRowTemplate {
  DriverPart driver;
  // Dependencies first.
  std::vector<BoundTemplateDerivation> derivations;
  // None when the template has no filter or its filter did not bind.
  std::optional<BoundRowFilter> filter;
  // The declared template's spec path; empty for the implicit template.
  std::string path = {};
};

// Per row template in declaration order: whether it was bound, and how many
// templates were bound before it (its position among the bound templates
// when it was bound).
struct TemplateBinding {
  bool bound = false;
  std::size_t bound_before = 0;
  friend bool operator==(const TemplateBinding&, const TemplateBinding&) = default;
};

// The position among the bound templates of the template at `position`;
// none when it was skipped or lies past the list.
std::optional<std::size_t> bound_template_position(std::span<const TemplateBinding> bindings,
                                                   std::size_t position);

}  // namespace quelt::rows
