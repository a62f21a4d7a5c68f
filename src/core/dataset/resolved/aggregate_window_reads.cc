/*
 * Walks the bound derivations of the row templates and records a finding where an aggregate's
 * range value or derive binding reads a window-marked item. The entry function computes the marks
 * per template and passes over derivations that are themselves marked. For the rest,
 * WindowReadCheck keeps a stack of nodes: visit names the children to follow, and check_aggregate
 * tests each aggregate it meets. The set of reported paths is shared by all templates, so a path
 * met again through another template adds nothing.
 */
#include "core/dataset/resolved/aggregate_window_reads.h"

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/internal_error.h"
#include "core/specification/binding_diagnostics.h"
#include "core/specification/finding_cause.h"

namespace quelt::resolved {
namespace {

// Holds only references and a span, so the declaration, marks, set and findings must outlive it.
// One is built per template because the marks differ, while the set and the findings carry over.
class WindowReadCheck {
 public:
  WindowReadCheck(const analysed::AnalyzedDeclaration& declaration,
                  std::span<const std::uint8_t> marks, std::set<std::string>& reported,
                  std::vector<FindingCause>& findings)
      : declaration_(declaration), marks_(marks), reported_(reported), findings_(findings) {}

  // Walks the derivation with its own stack: bound trees may be deep.
  void check_below(const analysed::BoundNode& root) {
    // The stack holds raw pointers; the nodes stay alive through the shared pointers of the
    // declaration. The children list is reused between nodes, hence the clear before each visit.
    std::vector<const analysed::BoundNode*> pending{&root};
    std::vector<const analysed::BoundNode*> children;
    while (!pending.empty()) {
      const analysed::BoundNode& node = *pending.back();
      pending.pop_back();
      children.clear();
      visit(node, children);
      // Children are visited in stored order.
      for (auto child = children.rbegin(); child != children.rend(); ++child) {
        QUELT_CHECK(*child != nullptr, "a bound derivation holds every node");
        // Pushed in reverse because the stack pops the last entry first: children A, B go on as B,
        // A, so A's whole subtree is walked before B. The order of the findings depends on this.
        pending.push_back(*child);
      }
    }
  }

 private:
  // Collects the child nodes of one node. A payload without a branch here adds none, so the walk
  // ends at it.
  void visit(const analysed::BoundNode& bound, std::vector<const analysed::BoundNode*>& children) {
    namespace node = analysed::node;
    std::visit(
        [&](const auto& payload) {
          using Payload = std::decay_t<decltype(payload)>;
          if constexpr (std::is_same_v<Payload, node::SourceBinding>) {
            children.push_back(payload.child.get());
          } else if constexpr (std::is_same_v<Payload, node::FirstAvailable>) {
            for (const auto& item : payload.items) {
              // Only a nested derivation is a node; a column, operand or record source has no tree
              // to follow.
              if (const auto* nested = std::get_if<analysed::NodeRef>(&item->source)) {
                children.push_back(nested->get());
              }
            }
          } else if constexpr (std::is_same_v<Payload, node::Case>) {
            for (const node::CaseBranch& branch : payload.branches) {
              // A branch's condition is a predicate, not a node, so only its result is followed.
              children.push_back(branch.result.get());
            }
          } else if constexpr (std::is_same_v<Payload, node::Operation>) {
            for (const analysed::NodeRef& operand : payload.operands) {
              children.push_back(operand.get());
            }
          } else if constexpr (std::is_same_v<Payload, node::Aggregate>) {
            if (payload.read != nullptr) check_aggregate(bound, *payload.read, children);
          }
        },
        bound.payload);
  }

  // An aggregate is a leaf for the walk except for its derive bindings.
  void check_aggregate(const analysed::BoundNode& bound, const analysed::AggregateRead& read,
                       std::vector<const analysed::BoundNode*>& children) {
    // Only an aggregate over keyed records or grouped output rows takes its
    // range and derivations from the current row.
    if (read.relation == analysed::AggregateRead::Relation::Unkeyed) return;
    if (read.range.has_value() && range_value_is_marked(read.range->value)) {
      report("aggregate_range_window_read", bound.label + ".between.value");
    }
    for (const std::shared_ptr<const analysed::DeriveBinding>& binding : read.derive) {
      // Skipped here because a null child would fail the check in check_below.
      if (binding == nullptr || binding->derivation == nullptr) continue;
      if (derivation_reads_marked_item(declaration_, *binding->derivation, marks_)) {
        report("aggregate_derive_window_read", binding->derivation->label);
      }
      // Followed even when a finding was just reported, so that aggregates nested in the binding
      // get their own range and derive checks.
      children.push_back(binding->derivation.get());
    }
  }

  // A column beyond the marks counts as marked; only columns and
  // intermediate fields are ranged over from the current row.
  bool range_value_is_marked(const analysed::Reference& value) const {
    using Tag = analysed::Reference::Tag;
    if (value.tag != Tag::Column && value.tag != Tag::IntermediateField) return false;
    return reference_is_marked(declaration_, value, marks_);
  }

  // Adds a finding unless the path was already reported. The path alone is the key, so the first
  // operation reported at a path wins. The path is moved into the set, and the diagnostic
  // therefore reads it back through the iterator.
  void report(std::string_view operation, std::string path) {
    const auto [position, inserted] = reported_.insert(std::move(path));
    if (!inserted) return;
    findings_.push_back(
        finding_cause::Scalar{unsupported_operation_diagnostic(operation, *position)});
  }

  const analysed::AnalyzedDeclaration& declaration_;
  std::span<const std::uint8_t> marks_;
  std::set<std::string>& reported_;
  std::vector<FindingCause>& findings_;
};

}  // namespace

std::vector<FindingCause> check_aggregate_window_reads(
    const analysed::AnalyzedDeclaration& declaration) {
  std::vector<FindingCause> findings;
  std::set<std::string> reported;
  for (const analysed::BoundRowTemplate& row : declaration.row_templates) {
    if (row.form == analysed::TemplateForm::KeyGrain) continue;
    // Must stay alive while the check below is used, which keeps only a span over it.
    const std::vector<std::uint8_t> marks = template_window_marks(declaration, row);
    WindowReadCheck check(declaration, marks, reported, findings);
    for (const analysed::TemplateDerivation& derivation : row.derivations) {
      if (derivation.expression == nullptr) continue;
      // A derivation completed in the window stage evaluates its aggregates
      // there, where window values are available.
      if (derivation.target < marks.size() && marks[derivation.target] != 0) continue;
      check.check_below(*derivation.expression);
    }
  }
  return findings;
}

}  // namespace quelt::resolved
