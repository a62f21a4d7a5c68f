// The declared lookups a dataset's derivations read: a named intermediate
// with a key, matched to each reading row, whose fields a column reads as
// `ID.FIELD`. The description's bound lookup becomes the declaration's
// intermediate the plan builds its relation from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "core/plan/plan_records.h"

namespace quelt {
class BoundIntermediate;
struct BoundLookup;
struct BoundPairRelation;
struct BoundRange;
}  // namespace quelt

namespace quelt::analysed {
struct AnalyzedDeclaration;
struct BoundIntermediate;
struct Range;
}  // namespace quelt::analysed

namespace quelt::rows {
struct DatasetDescription;
}  // namespace quelt::rows

namespace quelt::resolved {

// Whether the declared source at `source` is a lookup matched to the
// reading row by its key (rather than an input, or an intermediate that
// drives rows of its own).
bool is_declared_lookup(const rows::DatasetDescription& description, std::size_t source);

// The bound lookup behind the declared source at `source`; null where
// `is_declared_lookup` answers false.
const BoundLookup* declared_bound_lookup(const rows::DatasetDescription& description,
                                         std::size_t source);

// The declaration's intermediate for the lookup at `source`, appended on
// first use and shared by every read of it; the caller adds the region of
// its derivations. A lookup the engine cannot run from here (one whose
// derivations read another input's record, a warning verification, a key,
// `nearest` value or filter over anything but the row's columns, literals,
// the donor's fields and the fields of the record `record_name` names, a
// range over a value other than a column or a field of the driving record,
// or over the output rows) is refused with Unsupported naming it, at
// `position`. `record_name` is the name of the record driving the reading
// rows, when their keys may read its fields; empty otherwise.
std::expected<std::uint64_t, ResolutionError> declared_lookup(
    const rows::DatasetDescription& description, std::size_t source, std::uint64_t position,
    std::string_view record_name, analysed::AnalyzedDeclaration& declaration);

// The intermediate of `region` (the region completing a lookup's
// derivations) for another lookup those derivations read, `record` as
// rebound over the donor record: its key matches the region's columns (the
// donor's fields, the derivations, then the values the reading row hands
// in) or literals, and its filter reads the donor's fields and those
// columns. Appended on first use. A lookup with a range, `nearest` or
// derivations of its own is refused with Unsupported naming it, at
// `position`.
std::expected<std::uint64_t, ResolutionError> donor_region_lookup(
    const BoundIntermediate& record, analysed::AnalyzedDeclaration& region,
    std::uint64_t position);

// The range a `between` binds, over the donor's fields: the current row's
// value (an output column, or a field of the driving record) and the donor
// fields bounding it. A field of a declared source is a field of the driving
// record when the binder numbered it so (0), or when it is the field of
// `driver_input`, the input whose record drives the reading rows. Any other
// value is refused at `position`.
std::expected<analysed::Range, ResolutionError> bound_range_of(
    const BoundRange& range, std::uint64_t position,
    std::optional<std::size_t> driver_input = std::nullopt);

// The declaration's intermediate for a pair relation, the inner join of its
// two sides on its key with its filter over the joined records; the caller
// adds the region of its derivations. The relation's exposed fields become
// the input at its slot, which must follow the inputs declared so far. A
// side may be an intermediate of `intermediates` that reads an input's
// records whole. A pair whose side is any other intermediate or whose key
// holds an expression is refused with Unsupported naming it, at `position`.
std::expected<analysed::BoundIntermediate, ResolutionError> pair_relation_intermediate(
    const BoundPairRelation& pair, std::span<const BoundIntermediate> intermediates,
    std::uint64_t position, analysed::AnalyzedDeclaration& declaration);

}  // namespace quelt::resolved
