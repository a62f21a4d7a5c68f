// The verifications of a dataset description as the plan build takes them:
// each compiled verification of a check group becomes a bound verification
// entry of its column, or of the dataset, sharing the compiled record the
// engine's checks read their parameters from.
//
// The description's verification entries are numbered by column: entry p
// below the number of catalogued names holds the verifications of column p,
// and the entry numbered by that count holds the dataset's.
#pragma once

#include <expected>
#include <memory>

#include "core/plan/plan_records.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
}  // namespace quelt::analysed

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows

namespace quelt::resolved {

// Fills the declaration's column and dataset verification lists and its
// warning names. A verification the plan cannot take (a derived record, a
// predicate reading a lookup, an entry beyond the dataset's) refuses with
// Unsupported naming it.
std::expected<void, ResolutionError> lower_description_verifications(
    const std::shared_ptr<const rows::DatasetDescription>& description,
    analysed::AnalyzedDeclaration& declaration);

}  // namespace quelt::resolved
