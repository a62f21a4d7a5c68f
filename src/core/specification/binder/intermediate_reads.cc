#include "core/specification/binder/intermediate_reads.h"

#include <variant>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/flag_binding.h"

namespace quelt::binder {
namespace {

void record_reference_reads(const std::vector<FlagReference>& references,
                       RowIntermediateRecorder& recorder) {
  for (const FlagReference& reference : references) {
    if (const auto* column = std::get_if<flag_reference::SourceColumn>(&reference.resolution)) {
      recorder.record_row_intermediate_read(static_cast<std::size_t>(column->source),
                                            reference.name);
    } else if (const auto* read = std::get_if<flag_reference::RowRead>(&reference.resolution);
               read != nullptr && read->reads_row_intermediate()) {
      // Only a row-intermediate read numbers a bound source; a joined read
      // or a column of the row numbers something else.
      recorder.record_row_intermediate_read(static_cast<std::size_t>(read->value), reference.name);
    }
  }
}

// Records the reads the node makes itself; a case's conditions are its
// own reads, its results are nodes below it.
void record_node_reads(const BoundDerivation& node, RowIntermediateRecorder& recorder) {
  if (const auto* column = std::get_if<bound::SourceColumn>(&node)) {
    recorder.record_row_intermediate_read(static_cast<std::size_t>(column->source), {});
  } else if (const auto* external = std::get_if<bound::External>(&node)) {
    if (external->binding.kind == ExternalKind::RowRead) {
      recorder.record_row_intermediate_read(static_cast<std::size_t>(external->binding.handle), {});
    }
  } else if (const auto* expression = std::get_if<bound::Expression>(&node)) {
    for (const BoundRead& read : expression->reads) {
      if (read.kind == ReadKind::SourceColumn) {
        recorder.record_row_intermediate_read(static_cast<std::size_t>(read.target), read.name);
      }
    }
  } else if (const auto* case_node = std::get_if<bound::Case>(&node)) {
    for (const bound::CaseArm& arm : case_node->arms) {
      if (arm.when != nullptr) record_reference_reads(arm.when->references, recorder);
    }
  } else if (const auto* flag = std::get_if<bound::Flag>(&node)) {
    if (flag->flag != nullptr) record_reference_reads(flag->flag->references, recorder);
  }
}

}  // namespace

void RowIntermediateRecorder::record_row_intermediate_read(std::size_t source,
                                                           std::string_view reference) {
  reads_.push_back(RowIntermediateRead{source, std::string(reference)});
}

std::vector<std::size_t> RowIntermediateRecorder::positions() const {
  std::vector<std::size_t> positions;
  positions.reserve(reads_.size());
  for (const RowIntermediateRead& read : reads_) positions.push_back(read.source);
  return positions;
}

void collect_derivation_intermediate_reads(const BoundDerivation& derivation,
                                           RowIntermediateRecorder& recorder) {
  // Bound derivations may be deep: the walk keeps its own stack.
  std::vector<const BoundDerivation*> pending{&derivation};
  std::vector<const BoundDerivation*> below;
  while (!pending.empty()) {
    const BoundDerivation& node = *pending.back();
    pending.pop_back();
    record_node_reads(node, recorder);
    below.clear();
    append_child_derivations(node, below);
    // Reversed onto the stack, so that the children are walked in stored
    // order.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

}  // namespace quelt::binder
