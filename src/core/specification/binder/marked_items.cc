/*
 * Answers whether a bound source, or some source that a derivation reads, depends on a marked
 * name. The derivation walk yields source positions, each position is expanded into the fields
 * read through it, and each field number indexes the marks. An error from that expansion is passed
 * on to the caller.
 */
#include "core/specification/binder/marked_items.h"

#include <algorithm>
#include <vector>

#include "core/result.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/intermediate_reads.h"
#include "core/specification/binder/row_intermediates.h"

namespace quelt::binder {

std::expected<bool, PlanError> source_reaches_marked_item(std::size_t source,
                                                          const MarkedItemGraph& graph) {
  QUELT_ASSIGN_OR_RETURN(const std::vector<std::uint64_t> fields,
                         collect_unique_reads(source, graph.sources));
  return std::ranges::any_of(fields, [&](std::uint64_t field) {
    // The size test must come first, as it guards the index: with 3 marks, field 3 counts as
    // marked without a lookup.
    return field >= graph.marks.size() || graph.marks[field] != 0;
  });
}

std::expected<void, PlanError> expression_reaches_marked_item(const BoundDerivation& derivation,
                                                              const MarkedItemGraph& graph,
                                                              bool& reaches) {
  // The walk goes on after a hit, so that a broken source graph is always
  // reported.
  RowIntermediateRecorder recorder;
  collect_derivation_intermediate_reads(derivation, recorder);
  for (const RowIntermediateRead& read : recorder.reads()) {
    QUELT_ASSIGN_OR_RETURN(const bool reached, source_reaches_marked_item(read.source, graph));
    // Or-ing keeps an earlier hit, so a caller can gather several derivations into one flag.
    reaches = reaches || reached;
  }
  return {};
}

}  // namespace quelt::binder
