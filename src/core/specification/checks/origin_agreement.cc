/*
 * Tests declared origins in two steps: the origin's type must be admitted by the class of the
 * derivations, and a Predecessor with a readable reference must also agree with each derivation's
 * source. The column check narrows the admitted types to those common to all derivations before it
 * looks at any origin. The value-level check goes derivation by derivation, because its diagnostic
 * names the class that refutes the origin. Both append to the caller's vector and leave an origin
 * at its first refutation.
 */
#include "core/specification/checks/origin_agreement.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/submission_origin/derivation_class.h"
#include "core/submission_origin/predecessor_reference.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

// The reference a Predecessor origin names, when its description reads as
// one; other origins name none.
std::optional<PredecessorReference> named_predecessor(const DeclaredOrigin& origin) {
  if (read_vocabulary<OriginType>(origin.type) != OriginType::Predecessor || !origin.description) {
    return std::nullopt;
  }
  return parse_predecessor_reference(*origin.description);
}

// Every value other than FilterDiffers maps to the source reason, Agrees included, so callers must
// skip Agrees before asking for a reason.
std::string_view agreement_reason(PredecessorAgreement agreement) {
  return agreement == PredecessorAgreement::FilterDiffers ? "predecessor_filter"
                                                          : "predecessor_source";
}

// The class of each derivation, in order; each is classified once per call.
std::vector<DerivationClass> derivation_classes(const Specification& specification,
                                                std::span<const AstNodeId> derivations,
                                                const RecordSourceClasses& classes) {
  // The result lines up with `derivations` by index; the value-level check relies on this to find
  // the class of a disagreeing derivation.
  std::vector<DerivationClass> classified;
  classified.reserve(derivations.size());
  for (const AstNodeId derivation : derivations) {
    classified.push_back(classify_derivation(specification, derivation, classes));
  }
  return classified;
}

}  // namespace

void check_column_origin_agreement(const Specification& specification, std::string_view column,
                                   std::string_view submission_path,
                                   std::span<const DeclaredOrigin> origins,
                                   std::span<const AstNodeId> derivations,
                                   const RecordSourceClasses& classes,
                                   std::vector<Diagnostic>& diagnostics) {
  // The guard on derivations is needed because `classified.front()` below requires at least one
  // element. Without origins nothing is tested, so derivations that disagree among themselves go
  // unreported.
  if (origins.empty() || derivations.empty()) return;
  const std::string path(submission_path);
  const std::vector<DerivationClass> classified =
      derivation_classes(specification, derivations, classes);
  // Starts from the first class's types and removes what a later class does not admit. If the
  // first admits X, Y, Z and the second Y, Z, W, then Y and Z remain, in the first list's order.
  std::vector<std::string_view> admitted = admitted_origin_types(classified.front());
  for (const DerivationClass derivation_class : std::span(classified).subspan(1)) {
    const std::vector<std::string_view> also = admitted_origin_types(derivation_class);
    std::erase_if(admitted, [&](std::string_view type) {
      return std::ranges::find(also, type) == also.end();
    });
  }
  // With nothing in common each origin would fail the test below, so a single diagnostic about the
  // derivations replaces one per origin.
  if (admitted.empty()) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionOriginRefuted, path,
        {{"column", json_string_value(column)},
         {"reason", json_string_value("row_derivations_disagree")}}));
    return;
  }
  for (const DeclaredOrigin& origin : origins) {
    // The type test comes first; an origin that fails it skips the predecessor comparison and gets
    // one diagnostic only.
    if (std::ranges::find(admitted, origin.type) == admitted.end()) {
      JsonArray listed;
      for (const std::string_view type : admitted) listed.push_back(json_string_value(type));
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionOriginRefuted, path,
          {{"column", json_string_value(column)},
           {"origin_type", json_string_value(origin.type)},
           {"admitted", JsonValue::array(std::move(listed))}}));
      continue;
    }
    // No reference means the origin is of another type, has no description, or has one that does
    // not read as a reference. The admitted type is then enough.
    const std::optional<PredecessorReference> reference = named_predecessor(origin);
    if (!reference) continue;
    for (const AstNodeId derivation : derivations) {
      const PredecessorAgreement agreement =
          predecessor_agreement(specification, derivation, *reference, classes);
      if (agreement == PredecessorAgreement::Agrees) continue;
      // Joins the reference for display: dataset DM and column AGE become "DM.AGE".
      std::string predecessor(reference->dataset);
      predecessor += '.';
      predecessor += reference->column;
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionOriginRefuted, path,
          {{"column", json_string_value(column)},
           {"origin_type", json_string_value(origin.type)},
           {"predecessor", json_string_value(predecessor)},
           {"reason", json_string_value(agreement_reason(agreement))}}));
      // One disagreeing derivation refutes the origin, so the remaining ones are not compared.
      break;
    }
  }
}

void check_value_origin_agreement(const Specification& specification, std::string_view column,
                                  std::string_view entry, std::string_view entry_path,
                                  std::span<const DeclaredOrigin> origins,
                                  std::span<const AstNodeId> derivations,
                                  const RecordSourceClasses& classes,
                                  std::vector<Diagnostic>& diagnostics) {
  // A refutation by type passes no reason and the entry is left out of the context; a predecessor
  // refutation names what differs. The path is copied on each call because one entry may yield
  // several diagnostics.
  const auto refute = [&](DerivationClass derivation_class, std::string_view type,
                          std::optional<std::string_view> reason) {
    std::vector<std::pair<std::string, JsonValue>> entries = {
        {"column", json_string_value(column)},
        {"entry", json_string_value(entry)},
        {"derivation_kind", json_string_value(derivation_class_name(derivation_class))},
        {"origin_type", json_string_value(type)}};
    if (reason) entries.emplace_back("reason", json_string_value(*reason));
    diagnostics.push_back(new_diagnostic_with_context(DiagnosticKind::SubmissionValueOriginRefuted,
                                                      std::string(entry_path), std::move(entries)));
  };
  // With no derivations this is empty and both inner loops do nothing, so no early return is
  // needed.
  const std::vector<DerivationClass> classified =
      derivation_classes(specification, derivations, classes);
  for (const DeclaredOrigin& origin : origins) {
    // The flag carries the result out of the inner loop, whose `break` cannot move on to the next
    // origin by itself.
    bool refuted = false;
    // Derivations are not intersected here. Two whose admitted types have nothing in common refute
    // every origin, each time through the first derivation that does not admit it.
    for (const DerivationClass derivation_class : classified) {
      const std::vector<std::string_view> admitted = admitted_origin_types(derivation_class);
      if (std::ranges::find(admitted, origin.type) != admitted.end()) continue;
      refute(derivation_class, origin.type, std::nullopt);
      refuted = true;
      break;
    }
    if (refuted) continue;
    const std::optional<PredecessorReference> reference = named_predecessor(origin);
    if (!reference) continue;
    // Runs by index because the refutation needs the class stored at the same position in
    // `classified`.
    for (std::size_t index = 0; index < derivations.size(); ++index) {
      const PredecessorAgreement agreement =
          predecessor_agreement(specification, derivations[index], *reference, classes);
      if (agreement == PredecessorAgreement::Agrees) continue;
      refute(classified[index], origin.type, agreement_reason(agreement));
      break;
    }
  }
}

}  // namespace quelt
