/*
 * Writes the bound tables directly as literals, so the positions in them must be kept in step by
 * hand. In the catalogued names USUBJID is 0 and X is 1, and the key column, both derivations and
 * the aggregate's key count on that order.
 */
#include "support/dm_ae_description.h"

#include <utility>

#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/row_analysis/dataset_description.h"

namespace quelt::testing {

std::shared_ptr<const rows::DatasetDescription> dm_ae_description(binder::BoundDerivation x) {
  rows::DatasetDescription description;
  description.base_columns = {{"USUBJID", 0}};
  description.input_columns = {{"DM", {{"USUBJID", 0}}}, {"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  description.base_input = 0;
  // Source i reads input i, so DM is source 0 and AE is source 1, and an input added above gets
  // its source here.
  for (std::size_t input = 0; input < description.input_columns.size(); ++input) {
    binder::BoundSource source;
    source.base = binder::SourceBase::Input;
    source.name = description.input_columns[input].name;
    source.input_index = input;
    description.bound_sources.push_back(std::move(source));
  }
  description.catalogued_names = {"USUBJID", "X"};
  description.key_columns = {0};
  rows::BoundRowTemplate implicit;
  implicit.driver = rows::driver_part::Implicit{};
  implicit.derivations.push_back(rows::BoundTemplateDerivation{
      "columns.USUBJID.derivation", 0,
      std::make_shared<const binder::BoundDerivation>(binder::bound::SourceColumn{0, 0, true})});
  description.row_templates.push_back(std::move(implicit));
  description.declarations.push_back(rows::BoundTemplateDerivation{
      "columns.X.derivation", 1, std::make_shared<const binder::BoundDerivation>(std::move(x))});
  return std::make_shared<const rows::DatasetDescription>(std::move(description));
}

// Each call makes a new object and returns it non-const, so a test can add its reducer without
// changing the aggregate of another test.
std::shared_ptr<BoundAggregate> keyed_ae_aggregate() {
  auto aggregate = std::make_shared<BoundAggregate>();
  aggregate->relation = "AE";
  aggregate->path = "columns.X.derivation.aggregate";
  aggregate->keys.push_back(BoundAggregateKey{
      "USUBJID", 0, "columns.X.derivation.aggregate.key.USUBJID",
      key_binding::NameColumn{KeyReference{"USUBJID", false, std::nullopt, 0}}});
  return aggregate;
}

}  // namespace quelt::testing
