// The derivations a row template computes while its rows are built, bound
// in the template's scope and ordered so that each comes after what it
// reads, with the dependency cycle among them reported once.
#pragma once

#include <expected>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/plan_error.h"
#include "core/specification/rows/row_item_binding.h"
#include "core/specification/rows/row_section.h"

namespace quelt::rows {

// What every template's binding context shares: the declarations and
// tables the binder reads, and its services.
struct TemplateContextInputs {
  std::vector<binder::DeclaredSource> declared_sources;
  std::vector<binder::InputEntry> input_columns;
  std::vector<binder::BoundSource> bound_sources;
  binder::ColumnKindTable column_kinds;
  std::vector<binder::InputDeclaration> input_declarations;
  // The catalogued names, the fields of the current row.
  std::vector<std::string> catalogued_names;
  const AstTree* tree = nullptr;
  binder::BinderServices* services = nullptr;
  bool project_functions = false;
};

// Copies what every row-derivation context shares into `context`, with the
// typing scope it is bound in.
void share_context_inputs(const TemplateContextInputs& inputs, const TypingScope& typing,
                          binder::DerivationBindingContext& context);

// The context the template's derivations and filter are bound in: the
// template reads its own row (its id), its driver is its own dataset, it
// may read the names it derives, and it is grouped on its group keys.
binder::DerivationBindingContext template_binding_context(const TemplateContextInputs& inputs,
                                                          const RowTemplate& row,
                                                          const TypingScope& typing);

// The cycles already reported in one binding pass, each with the spec
// paths of its members, so that a cycle the templates share is reported
// once without comparing findings pairwise.
using ReportedCycles = std::set<std::vector<std::string>>;

// Binds the template's derivations in `context` (whose findings list is
// the pass's): the failed expressions, predicates and calls of every
// derivation are recorded once when any derivation holds one (flags then
// record nothing of their own), each derivation is bound (with the check
// of its values against its column's type) with its reads as the
// dependency list of the name it derives (a later derivation of a name
// replaces an earlier one), and the bound ones come back dependencies
// first. A derivation that did not bind is left out; its finding is
// recorded.
std::expected<std::vector<BoundTemplateDerivation>, PlanError> bind_template_derivations(
    binder::DerivationBindingContext& context, const RowTemplate& row, ReportedCycles& cycles,
    const RowConversionCheck& conversion);

}  // namespace quelt::rows
