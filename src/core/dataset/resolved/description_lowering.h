// The analysed declaration of a derived dataset made from the description
// its row analysis produced: the base input as the own source, the declared
// inputs, the catalogued names as the output columns, the bound row
// templates by driver form, the column derivations per driver and the key
// columns, with every bound derivation tree turned into the plan build's
// bound nodes.
//
// The binder's payloads are shared, never copied: the declaration keeps the
// description alive, and its predicates, formulas, windows' filters and
// aggregate records point into the description's bound records.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "core/dataset/resolved/description_fwd.h"
#include "core/plan/plan_records.h"

namespace quelt::resolved {

// `column_kinds` are the value kinds of the catalogued names (str 0, int 1,
// float 2, date 3, datetime 4), and may be shorter than the names. Windows
// are read from the binder services the description keeps
// (`external_records`). A bound form the plan cannot take yet (a window
// over the driving record's own fields, an external binding other than a
// window, a read of the own dataset through a filter or selection, a
// template filter reading through a named intermediate or a relation, a
// named value other than a dotted read of the driver's own field, a
// template driven by an intermediate that does not read one input's records
// whole) refuses with Unsupported, naming the form and the
// position of the derivation (or template) that holds it.
std::expected<std::shared_ptr<const analysed::AnalyzedDeclaration>, ResolutionError>
lower_dataset_description(std::shared_ptr<const rows::DatasetDescription> description,
                          std::span<const std::uint8_t> column_kinds);

}  // namespace quelt::resolved
