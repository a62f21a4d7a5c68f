/*
 * Finds aggregate keys whose match value is a field from another dataset than the rows being read.
 * Control runs from the groups to their derivations, through each derivation tree to its
 * aggregates, and from there to the references of each key. One set of path and name pairs is
 * passed down through all of it, so that a repeated mismatch gives one finding.
 */
#include "core/specification/aggregates/aggregate_match_values.h"

#include <algorithm>
#include <memory>
#include <variant>

#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/key_operand.h"
#include "core/specification/lookup_diagnostic.h"
#include "core/specification/lookup_reference_diagnostic.h"

namespace quelt {
namespace {

// The references of a key's match side: every reference of an expression,
// or the one column a match side names; other match sides give none.
std::vector<const KeyReference*> match_side_references(const KeyBinding& binding) {
  // The pointers lead into the binding itself, so the result may be used only while the binding
  // lives.
  std::vector<const KeyReference*> references;
  if (const auto* expression = std::get_if<key_binding::Expression>(&binding)) {
    if (expression->expression == nullptr) return references;
    for (const KeyReference& reference : expression->expression->references) {
      references.push_back(&reference);
    }
  } else if (const auto* same = std::get_if<key_binding::SameNameColumn>(&binding)) {
    references.push_back(&same->reference);
  } else if (const auto* named = std::get_if<key_binding::NameColumn>(&binding)) {
    references.push_back(&named->reference);
  } else if (const auto* padded = std::get_if<key_binding::PaddedKey>(&binding)) {
    references.push_back(&padded->source);
  }
  return references;
}

void check_aggregate_keys(const BoundAggregate& aggregate, std::span<const std::uint64_t> levels,
                          ReportedMatchValues& reported, std::vector<FindingCause>& findings) {
  for (const BoundAggregateKey& key : aggregate.keys) {
    for (const KeyReference* reference : match_side_references(key.binding)) {
      // A column of the current output is at every level.
      if (!reference->field) continue;
      // Source k becomes level k + 1, and a field without a source is level 0. With levels {0, 1},
      // a field of source 0 has level 1, which differs from 0 and is reported; with levels {1} it
      // is accepted. An empty list of levels reports nothing.
      const std::uint64_t level = reference->source ? *reference->source + 1 : 0;
      const bool differs =
          std::ranges::any_of(levels, [level](std::uint64_t other) { return other != level; });
      // The order of the two tests matters: a pair enters the set only once a mismatch is known,
      // so a reference that fits one group can still be reported for a later one.
      if (!differs || !reported.emplace(key.path, reference->name).second) continue;
      findings.push_back(finding_cause::Scalar{
          lookup_match_value_reference_diagnostic(key.path, ContextReference{}, reference->name)});
    }
  }
}

}  // namespace

void check_match_values_below(const binder::BoundDerivation& derivation,
                              std::span<const std::uint64_t> levels, ReportedMatchValues& reported,
                              std::vector<FindingCause>& findings) {
  // Bound derivations may be deep: the walk keeps its own stack.
  std::vector<const binder::BoundDerivation*> pending{&derivation};
  std::vector<const binder::BoundDerivation*> below;
  while (!pending.empty()) {
    const binder::BoundDerivation& node = *pending.back();
    pending.pop_back();
    // The buffer is shared by all steps of the walk; without the clear, the children of earlier
    // nodes would be pushed again.
    below.clear();
    if (const auto* aggregate = std::get_if<binder::bound::Aggregate>(&node)) {
      if (aggregate->aggregate == nullptr) continue;
      check_aggregate_keys(*aggregate->aggregate, levels, reported, findings);
      // An aggregate is a leaf but for the derivations of its derive step.
      for (const BoundDeriveBinding& binding : aggregate->aggregate->derive_bindings) {
        below.push_back(&binding.derivation);
      }
    } else {
      binder::append_child_derivations(node, below);
    }
    // Children go on the stack in reverse, so the first is popped first. For children A and B, all
    // of A's subtree is visited before B, which keeps the findings in declaration order.
    pending.insert(pending.end(), below.rbegin(), below.rend());
  }
}

void check_aggregate_match_values(std::span<const AggregateMatchGroup> groups,
                                  std::vector<FindingCause>& findings) {
  // The set lives for the whole call, so two groups that share a key path and name give a single
  // finding.
  ReportedMatchValues reported;
  for (const AggregateMatchGroup& group : groups) {
    for (const binder::BoundDerivation* derivation : group.derivations) {
      if (derivation == nullptr) continue;
      check_match_values_below(*derivation, group.levels, reported, findings);
    }
  }
}

}  // namespace quelt
