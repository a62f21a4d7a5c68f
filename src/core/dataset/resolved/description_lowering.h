// The analysed declaration of a derived dataset made from the description
// its row analysis produced: the base input as the own source, the declared
// inputs, the catalogued names as the output columns, the bound row
// templates by driver form, the column derivations per driver and the key
// columns, with every bound derivation tree turned into the plan build's
// bound nodes.
//
// The binder's payloads are shared, never copied: the declaration keeps the
// description alive, and its predicates and formulas point into the
// description's bound expressions.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "core/specification/plan_records.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
}  // namespace quelt::analysed

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows

namespace quelt::resolved {

// `column_kinds` are the value kinds of the catalogued names (str 0, int 1,
// float 2, date 3, datetime 4), and may be shorter than the names. A bound
// form the plan cannot take yet (an imputation or other temporal call, an
// aggregate other than a keyed one over an input, an ODM item, a window or
// other external binding, a template filter, a named value, a template
// driven by derived records) refuses with Unsupported, naming the form and
// the position of the derivation (or template) that holds it.
std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, ResolutionError>
lower_dataset_description(std::shared_ptr<const rows::DatasetDescription> description,
                          std::span<const std::uint8_t> column_kinds);

}  // namespace quelt::resolved
