// Releasing the columns of decoded inputs that a plan never reads, once the
// plan is made, and the others once the last stage that reads them has run:
// their fields and positions stay, so the plan's field positions keep their
// meaning, and a column read after all is decoded again from the input's
// bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/resource/resource_port.h"
#include "core/specification_run/source_decoder_port.h"

namespace quelt {

class ColumnTable;
class ReleasedColumnSource;

namespace resolved {
class ResolvedPlan;
}  // namespace resolved

// When each field of each declared input is read last: never (released once
// the plan is made), by the templates' own stages (released once the rows
// are built), by column stage k of the run's completion order, counted from
// 1 (released once k column stages have run), or at any time up to the
// run's end. The points can only be too late.
inline constexpr std::uint32_t kFieldNeverRead = 0;
inline constexpr std::uint32_t kFieldReadAfterTemplates = 1;
inline constexpr std::uint32_t kFieldReadToEnd = UINT32_MAX;
using InputFieldReleases = std::vector<std::vector<std::uint32_t>>;

// The points for each declared input (of `columns[i]` fields; `driver` the
// one that drives the output rows). A field read through a relation over
// an input counts for that input; a field of the current source record,
// whose input the plan does not name, counts for every input. None when
// the plan copies whole inputs (pair relations), which reads every field.
std::optional<InputFieldReleases> input_field_releases(const resolved::ResolvedPlan& plan,
                                                       std::span<const std::uint64_t> columns,
                                                       std::uint64_t driver);

// For each declared input, how many reads of the plan reach each field, as
// input_field_releases finds them: a read held by several nodes counts once
// per node. A field of one reader is read by that reader alone.
std::optional<InputFieldReleases> input_field_readers(const resolved::ResolvedPlan& plan,
                                                      std::span<const std::uint64_t> columns,
                                                      std::uint64_t driver);

// Whether the fields may be released once `stages` column stages have run
// (0: once the templates' rows are built): one flag per field, true to keep.
std::vector<bool> fields_kept_after(std::span<const std::uint32_t> releases, std::uint64_t stages);

// For each declared input (of `columns[i]` fields; `driver` the one that
// drives the output rows), one flag per field: whether the plan may read
// it. A field read through a relation over an input counts for that input;
// a field of the current source record, whose input the plan does not
// name, counts for every input. The flags can only keep too much. None
// when the plan copies whole inputs (pair relations), which reads every
// field.
std::optional<std::vector<std::vector<bool>>> planned_input_fields(
    const resolved::ResolvedPlan& plan, std::span<const std::uint64_t> columns,
    std::uint64_t driver);

// Decodes the input again from its bytes, which the decoder decoded into
// the released table before.
std::shared_ptr<const ReleasedColumnSource> redecoded_input_columns(
    const SourceDecoder& decoder, SourceInterpretation interpretation, SharedBytes bytes);

}  // namespace quelt
