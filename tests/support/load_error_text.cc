/*
 * Flattens a specification load error into text by walking down its nested variants. Each level
 * adds the index of the alternative it holds, and levels that carry diagnostics or findings add a
 * line for each. An error without a branch of its own still gives its outer index.
 */
#include "support/load_error_text.h"

#include "support/document_reading.h"

namespace quelt::testing {

std::string describe_load_error(const SpecificationLoadError& error) {
  // The numbers are positions in the variants, so reordering alternatives changes the text.
  std::string text = "load error " + std::to_string(error.index());
  if (const auto* chain = std::get_if<specification_load_error::Chain>(&error)) {
    text += ", chain fault " + std::to_string(chain->fault.index());
    if (const auto* found = std::get_if<inheritance_fault::LayerDiagnostics>(&chain->fault)) {
      for (const std::string& line : describe_diagnostics(found->diagnostics)) {
        text += "\n" + found->layer + ": " + line;
      }
    }
  }
  // The variant holds one alternative at a time, so at most one of these separate tests succeeds.
  if (const auto* prepared = std::get_if<specification_load_error::Preparation>(&error)) {
    text += ", preparation fault " + std::to_string(prepared->fault.index());
    if (const auto* composition = std::get_if<preparation_fault::Composition>(&prepared->fault)) {
      text += ", composition fault " + std::to_string(composition->fault.index());
      if (const auto* layer =
              std::get_if<composition_fault::LayerNormalization>(&composition->fault)) {
        text += ", layer " + std::to_string(layer->layer) + " failure " +
                std::to_string(layer->failure.index());
        // Only this failure carries findings to list; for the others the text stops at the failure
        // index.
        if (const auto* found = std::get_if<VersionedLayerFindings>(&layer->failure)) {
          for (const ValidationFinding& finding : found->findings) {
            text.append("\n").append(diagnostic_kind_name(finding.kind)).append(" at ").append(finding.path);
          }
        }
      }
    }
    if (const auto* copy = std::get_if<preparation_fault::CopyExpansion>(&prepared->fault)) {
      text += ", expansion failure " + std::to_string(copy->failure.index());
    }
  }
  if (const auto* entry = std::get_if<specification_load_error::EntryDocument>(&error)) {
    text += ", entry error " + std::to_string(entry->error.reason.index());
    if (const auto* rejected = std::get_if<DocumentReadError::Rejected>(&entry->error.reason)) {
      // The findings are taken from the whole entry error; the pointer serves only to select this
      // branch, and the cast marks it as used.
      for (const std::string& line : rejected_findings(entry->error)) text += "\n" + line;
      static_cast<void>(rejected);
    }
  }
  return text;
}

}  // namespace quelt::testing
