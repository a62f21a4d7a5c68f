// Whether a published artifact read back can be transported as its composed
// dataset describes it: the table limits, the output contract, codelist and
// inventory values, the has_no_data declaration of an empty artifact and
// the transport value rules. The check stops at its first finding.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/submission_composition/path_diagnostic.h"
#include "core/submission_transport/transport_value_rules.h"
#include "core/value/owned_cell.h"

namespace quelt {

class HeldArtifact;
struct ComposedCodelist;
struct ComposedColumn;
struct ComposedDataset;
struct ComposedDefine;
struct ComposedValueEntry;

// The first finding, or success; nothing is modified.
std::expected<void, PathDiagnostic> check_transport_artifact(const ComposedDefine& define,
                                                             const ComposedDataset& dataset,
                                                             const HeldArtifact& artifact);

// ProducerContractMismatch at "datasets.<N>.artifact" with the detail and
// the context "dataset" and "artifact".
PathDiagnostic artifact_contract_diagnostic(const ComposedDataset& dataset,
                                            std::string_view detail);

// The artifact's column names against the dataset's columns: as many, each
// of the same bytes at the same position.
std::expected<void, PathDiagnostic> check_artifact_columns(
    const ComposedDataset& dataset, std::span<const std::string_view> names);

// Whether every where condition of the entry holds on the row (an entry
// without conditions selects every row); a where cell that cannot be read
// is the contract finding "held artifact where column access".
std::expected<bool, PathDiagnostic> entry_selects_row(const ComposedValueEntry& entry,
                                                      const HeldArtifact& artifact,
                                                      std::uint64_t row,
                                                      const ComposedDataset& dataset);

// The finding with "key_columns" and "key_values" of the row added, the
// key columns in column order; a key cell that cannot be read replaces it
// with the contract finding "held artifact key access".
PathDiagnostic add_row_key_context(PathDiagnostic diagnostic, const ComposedDataset& dataset,
                                   const HeldArtifact& artifact, std::uint64_t row);

// The finding of one cell that breaks a transport value rule, at
// "datasets.<N>.columns.<C>".
PathDiagnostic transport_value_diagnostic(const ComposedDataset& dataset,
                                          const HeldArtifact& artifact, std::uint64_t row,
                                          std::uint64_t column, const CellRef& cell,
                                          TransportReason reason);

// A Boolean cell, which no transport carries: under a Dataset-JSON
// transport SubmissionJsonInvalid at "dataset_json" naming the dataset,
// column and row; under XPORT the contract finding "held artifact boolean
// cell".
PathDiagnostic boolean_cell_diagnostic(const ComposedDefine& define,
                                       const ComposedDataset& dataset, std::uint64_t row,
                                       std::uint64_t column, bool value);

// The entry's own spec path, else "datasets.<N>.columns.<C>.submission".
std::string column_submission_spec_path(const ComposedValueEntry* entry,
                                        const ComposedDataset& dataset,
                                        const ComposedColumn& column);

// A text cell equals only a text of the same bytes; other cells equal a
// value the engine's order finds equal (an int 3 equals 3.0).
bool cell_equals_owned_value(const CellRef& cell, const OwnedCell& value);

// The section's codelists by identifier; a repeated identifier keeps the
// first.
std::map<std::string_view, const ComposedCodelist*, std::less<>> index_codelists_by_id(
    std::span<const ComposedCodelist> codelists);

}  // namespace quelt
