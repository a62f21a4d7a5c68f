#include "core/specification/binder/intermediate_reads.h"

#include <variant>

#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/flag_binding.h"

namespace quelt::binder {
namespace {

// One step of the walk: a node to expand, or the references of a
// condition or flag to record.
struct WalkStep {
  const BoundDerivation* node = nullptr;
  const std::vector<FlagReference>* references = nullptr;
};

void record_references(const std::vector<FlagReference>& references,
                       RowIntermediateRecorder& recorder) {
  for (const FlagReference& reference : references) {
    if (const auto* column = std::get_if<flag_reference::SourceColumn>(&reference.resolution)) {
      recorder.record_row_intermediate_read(static_cast<std::size_t>(column->source),
                                            reference.name);
    } else if (const auto* read = std::get_if<flag_reference::RowRead>(&reference.resolution)) {
      recorder.record_row_intermediate_read(static_cast<std::size_t>(read->value), reference.name);
    }
  }
}

// Records what the node reads itself and appends its steps below, in
// stored order.
void expand_node(const BoundDerivation& node, RowIntermediateRecorder& recorder,
                 std::vector<WalkStep>& steps) {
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
      if (arm.when != nullptr) steps.push_back(WalkStep{nullptr, &arm.when->references});
      if (arm.then != nullptr) steps.push_back(WalkStep{arm.then.get(), nullptr});
    }
  } else if (const auto* candidates = std::get_if<bound::Candidates>(&node)) {
    if (candidates->list == nullptr) return;
    for (const bound::Candidate& candidate : candidates->list->candidates) {
      if (const auto* value = std::get_if<BoundDerivation>(&candidate.value)) {
        steps.push_back(WalkStep{value, nullptr});
      }
    }
  } else if (const auto* call = std::get_if<bound::Call>(&node)) {
    if (call->call == nullptr) return;
    for (const BoundArgument& operand : call->call->operands) {
      steps.push_back(WalkStep{&operand.value, nullptr});
    }
  } else if (const auto* flag = std::get_if<bound::Flag>(&node)) {
    if (flag->flag != nullptr) record_references(flag->flag->references, recorder);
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
  std::vector<WalkStep> pending{WalkStep{&derivation, nullptr}};
  std::vector<WalkStep> below;
  while (!pending.empty()) {
    const WalkStep step = pending.back();
    pending.pop_back();
    if (step.references != nullptr) {
      record_references(*step.references, recorder);
      continue;
    }
    below.clear();
    expand_node(*step.node, recorder, below);
    // Reversed onto the stack, so that the steps are taken in stored order.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

}  // namespace quelt::binder
