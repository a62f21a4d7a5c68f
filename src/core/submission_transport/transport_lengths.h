// The byte widths a transport gives its text variables, measured from the
// artifacts being transported rather than taken from the declarations.
// Widths are pooled by column name across the section's ordinary datasets,
// so a subject identifier has one width wherever it appears; supplemental
// qualifier datasets are measured each on its own.
#pragma once

#include <expected>

#include "core/submission_composition/path_diagnostic.h"
#include "core/submission_transport/held_artifact.h"

namespace quelt {

struct ComposedDefine;

// Measures every text column (and, outside ADaM, every date and date-time
// column, which travel as ISO 8601 text) of every dataset from the artifact
// of its plan entry (one entry per dataset, by position; a dataset without
// an artifact adds nothing to its widths), then sets each measured column's
// `measured_length`, and the length text of each measured column and
// value-level entry of the Define data type "text". Widths are at least 1.
// A cell that cannot be read ends the call before anything is written.
std::expected<void, PathDiagnostic> measure_transport_lengths(ComposedDefine& define,
                                                              const TransportPlan& plan);

}  // namespace quelt
