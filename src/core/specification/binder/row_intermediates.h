// A row's reads of named intermediates: a dotted reference whose qualifier
// names a declared source is bound to that source's column when the reader
// can supply what the intermediate is matched on (every name its match
// values read, key values of a kind that fits the donor's key columns, and
// every current-row field it reads, at the reader's phase). Also the
// collection of the current-row fields a bound source reads, and the chain
// of declarations through which it reads one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/plan_error.h"

namespace quelt::binder {

// The source column read, or none when the reader cannot read it (the
// findings are in the context). Appends the current-row fields the
// intermediate reads to the context's reads when the reader may read them.
std::expected<std::optional<SourceRead>, PlanError> bind_row_intermediate_reference(
    DerivationBindingContext& context, std::string_view name, std::string_view path);
// The same read as a derivation carries it: the visible source column, or
// Unbound.
std::expected<BoundDerivation, PlanError> bind_row_intermediate_column(
    DerivationBindingContext& context, std::string_view name, std::string_view path);

// The input a row template, or a column derivation over declared rows,
// reads through its implicit join: a declared input other than the one the
// rows are made from. None for every other source and reader.
const InputEntry* joined_row_input(const DerivationBindingContext& context,
                                   const BoundSource& bound);

// A Lookup finding holding IntermediateMatchPhaseBoundary at `path`: the
// row reads the identifier through the intermediate while it builds its
// rows, before the identifier is derived.
FindingCause intermediate_match_phase_diagnostic(std::string_view path,
                                                 std::string_view identifier,
                                                 std::string_view intermediate,
                                                 std::string_view row);

// The current-row fields the bound source at `source` reads through its
// match values, range and other reads, and through the earlier bound
// sources it reads from: ascending, each once. Internal when the source is
// failed or outside the list, when it reads a source that is not earlier
// than itself, or when the reads nest deeper than 128.
std::expected<std::vector<std::uint64_t>, PlanError> collect_unique_reads(
    std::size_t source, std::span<const BoundSource> sources);

// The spec paths through which the bound source at `source` reads the
// current-row field `field`: the match value that reads it, or the range
// value followed by the chain of the earlier intermediate it reads; none
// when it reads the field otherwise or not at all.
std::optional<std::vector<std::string>> intermediate_read_chain(
    std::size_t source, std::uint64_t field, std::span<const BoundSource> sources,
    std::uint32_t depth);

}  // namespace quelt::binder
