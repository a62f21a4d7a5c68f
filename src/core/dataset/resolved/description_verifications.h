// The verifications of a dataset description as the plan build takes them:
// each compiled verification of a check group becomes a bound verification
// entry of its column, or of the dataset, sharing the compiled record the
// engine's checks read their parameters from.
//
// The description's verification entries are numbered by column: entry p
// below the number of catalogued names holds the verifications of column p,
// and the entry numbered by that count holds the dataset's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "core/plan/plan_records.h"

namespace quelt::analysed {
struct AnalyzedDeclaration;
struct Reference;
}  // namespace quelt::analysed

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows

namespace quelt::resolved {

// The read of a declared lookup's field by the completed output rows: the
// lookup's declared source and the field's position among its columns give
// the reference a predicate reads, or the refusal of a lookup the output
// rows cannot be matched to.
using LookupFieldReader = std::function<std::expected<analysed::Reference, ResolutionError>(
    std::size_t source, std::uint64_t field)>;

// Fills the declaration's column and dataset verification lists and its
// warning names. An `assert` or row count predicate reads a declared
// lookup's field through `read_lookup_field`. A verification the plan
// cannot take (a derived record, a lookup read by any other predicate, an
// entry beyond the dataset's) refuses with Unsupported naming it.
std::expected<void, ResolutionError> lower_description_verifications(
    const std::shared_ptr<const rows::DatasetDescription>& description,
    analysed::AnalyzedDeclaration& declaration, const LookupFieldReader& read_lookup_field);

}  // namespace quelt::resolved
