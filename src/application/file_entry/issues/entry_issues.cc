/*
 * Turns the outcome of preparing a file entry into an ordered, capped list of diagnostics and an
 * index of the documents they can be placed in. For a failure, control descends from the outer
 * variant through the capture or refusal to the load error and the reader's error, with one
 * function for each level. A level passes on the findings it holds and falls back to a single
 * general refusal where it has none. Load errors can nest through producers, so two of the
 * functions call each other. No state is shared: each function reads a const error and returns a
 * new list.
 */
#include "application/file_entry/issues/entry_issues.h"

#include <utility>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/rejected_document.h"
#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/chain_failure_diagnostic.h"
#include "adapters/project_source/document_capture_diagnostics.h"
#include "application/file_entry/preparation/entry_capture.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/issue_location/project_location.h"
#include "application/project_environment/project_failure.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/producer_contract/contract_queries.h"
#include "core/producer_contract/producer_contract.h"
#include "core/schema/validation_failure.h"
#include "core/specification/checks/engine_diagnostics.h"
#include "core/specification_run/define_failure.h"

namespace quelt {
namespace {

// The fallback of every converter here: exactly one diagnostic, so a branch without findings of
// its own still returns a non-empty list.
std::vector<Diagnostic> one_refusal(FailureStep step, FailureCode code) {
  return {new_failure_diagnostic(step, code)};
}

// A resource failure that no declaration names.
std::vector<Diagnostic> unplaced_resource_failure(FailureStep step, std::string_view path,
                                                  const FileResolveError& error) {
  // The builder takes a declaration path, so an empty one is passed and then cleared. The clearing
  // matters further up: capture_failure_diagnostics tests `spec_paths.empty()` to decide whether
  // to add the declaration of a producer, and a leftover "" would count as a path.
  Diagnostic diagnostic = resource_failure_diagnostic(step, "", path, error);
  diagnostic.spec_paths.clear();
  return {std::move(diagnostic)};
}
// For a failure whose resource name is not known either. The first overload is called with an
// empty name, and the "path" entry of the context is removed so that no blank name is reported.
// `front()` is valid because that overload returns exactly one diagnostic.
std::vector<Diagnostic> unplaced_resource_failure(FailureStep step, const FileResolveError& error) {
  std::vector<Diagnostic> diagnostics = unplaced_resource_failure(step, "", error);
  diagnostics.front().context.erase("path");
  return diagnostics;
}

// The reader's refusal of a layer's text, in the layer's file ("source").
std::vector<Diagnostic> undecodable_layer_diagnostics(const inheritance_fault::Undecodable& fault) {
  // Empty when the fault is not the YAML decoder's own type, in which case there is no line or
  // reason to show and only the general refusal remains.
  const std::optional<DocumentReadError> error = layer_decode_read_error(fault);
  if (!error) return one_refusal(FailureStep::Inheritance, FailureCode::YamlDecode);
  std::vector<Diagnostic> diagnostics = project_preparation_error_diagnostics(*error);
  for (Diagnostic& diagnostic : diagnostics) {
    diagnostic.context.insert_vacant(diagnostic.context.locate("source"), "source", fault.name);
  }
  return diagnostics;
}

// Tests the reasons from the most specific result to the least. A rejected document that is null
// or carries no findings matches none of the later tests and ends at the general document refusal.
std::vector<Diagnostic> read_error_diagnostics(const DocumentReadError& error) {
  if (const auto* rejected = std::get_if<DocumentReadError::Rejected>(&error.reason)) {
    if (rejected->document != nullptr && !rejected->document->findings.empty()) {
      return rejected->document->findings;
    }
  }
  // The reader's refusal at its line and column, with its reason.
  if (std::holds_alternative<DocumentReadError::Yaml>(error.reason)) {
    return project_preparation_error_diagnostics(error);
  }
  if (std::holds_alternative<DocumentReadError::LayerSet>(error.reason)) {
    return one_refusal(FailureStep::Prepare, FailureCode::ShippedSchema);
  }
  if (std::holds_alternative<DocumentReadError::Validation>(error.reason)) {
    return one_refusal(FailureStep::Prepare, FailureCode::Normalization);
  }
  return one_refusal(FailureStep::Prepare, FailureCode::Document);
}

// Declared ahead because the recursion runs both ways: a file error may wrap a load error, and a
// load error may wrap the file error of a producer. The unnamed namespace is closed in between
// since the next function is part of the header's interface.
std::vector<Diagnostic> load_error_diagnostics(const SpecificationLoadError& error);

}  // namespace

// Handles the reading and loading reasons by descending into them; any other reason becomes a
// refusal of the dictionary step.
std::vector<Diagnostic> specification_file_error_diagnostics(const SpecificationFileError& error) {
  if (const auto* read = std::get_if<SpecificationFileError::Read>(&error.reason)) {
    return read_error_diagnostics(read->error);
  }
  if (const auto* load = std::get_if<SpecificationFileError::Load>(&error.reason)) {
    return load_error_diagnostics(load->error);
  }
  return one_refusal(FailureStep::Dictionary, FailureCode::Document);
}

namespace {

// Converts one load error, with chain faults first. Each test returns, so order decides the result
// where a fault could be reported in more than one way, and the last line catches alternatives not
// tested for.
std::vector<Diagnostic> load_error_diagnostics(const SpecificationLoadError& error) {
  using namespace specification_load_error;
  if (const auto* chain = std::get_if<Chain>(&error)) {
    // The report holds either a finished diagnostic, which wins over everything below, or
    // something else, in which case the fault itself is examined by kind.
    const ChainFailureReport report = chain_failure_diagnostic(chain->fault);
    if (const auto* diagnostic = std::get_if<Diagnostic>(&report)) return {*diagnostic};
    // A layer's own findings are reported in that layer, never dropped.
    if (const auto* layer = std::get_if<inheritance_fault::LayerDiagnostics>(&chain->fault);
        layer != nullptr && !layer->diagnostics.empty()) {
      // Copied because the error is const and each finding gets the layer's file and its entry
      // added to its context.
      std::vector<Diagnostic> findings = layer->diagnostics;
      for (Diagnostic& finding : findings) {
        finding.context.insert_vacant(finding.context.locate("source"), "source", layer->layer);
        finding.context.insert_vacant(finding.context.locate("entry"), "entry", layer->entry);
      }
      return findings;
    }
    // A layer whose check went deeper than validation goes: that limit, in
    // the layer's file.
    if (const auto* layer = std::get_if<inheritance_fault::LayerComposition>(&chain->fault);
        layer != nullptr && layer->failure &&
        layer->failure->kind == ValidationFailureKind::DepthLimit) {
      // No actual value is passed, only the limit that was reached; the inheritance limit below
      // has both numbers.
      Diagnostic diagnostic = phase_limit_diagnostic(FailureStep::Prepare, "validation",
                                                     "semantic_depth", layer->failure->limit,
                                                     std::nullopt);
      diagnostic.context.insert_vacant(diagnostic.context.locate("source"), "source", layer->layer);
      return {std::move(diagnostic)};
    }
    if (const auto* limit = std::get_if<inheritance_fault::Limit>(&chain->fault)) {
      return {phase_limit_diagnostic(FailureStep::Prepare, "inheritance", limit->limit.resource,
                                     limit->limit.limit, limit->limit.actual)};
    }
    // A parent or fragment that is no YAML document: the reader's finding,
    // placed in that file.
    if (const auto* undecodable = std::get_if<inheritance_fault::Undecodable>(&chain->fault)) {
      return undecodable_layer_diagnostics(*undecodable);
    }
    // A parent refused for its path or its file, at the `parent` that names
    // it; any other reading failure as the refusal of its kind.
    if (const auto* loader = std::get_if<inheritance_fault::Loader>(&chain->fault)) {
      // A diagnostic already placed at the declaration is preferred. Without one the failure has
      // neither declaration nor name, so the overload that drops the path is used.
      if (chain->loader_diagnostic) return {*chain->loader_diagnostic};
      return unplaced_resource_failure(FailureStep::Inheritance, loader->fault);
    }
    // Also reached by a layer fault with an empty findings list and by a layer composition failure
    // other than the depth limit.
    return one_refusal(FailureStep::Inheritance, FailureCode::Document);
  }
  if (const auto* entry = std::get_if<EntryDocument>(&error)) {
    return read_error_diagnostics(entry->error);
  }
  if (const auto* preparation = std::get_if<Preparation>(&error)) {
    return inheritance_preparation_diagnostics(preparation->fault);
  }
  // Replaces an empty list by a refusal, so that rejected and refused members keep the promise of
  // at least one diagnostic.
  const auto findings_or = [](const std::vector<Diagnostic>& findings) {
    return findings.empty() ? one_refusal(FailureStep::Inheritance, FailureCode::Document)
                            : findings;
  };
  if (const auto* rejected = std::get_if<MemberRejected>(&error)) {
    return findings_or(rejected->findings);
  }
  if (const auto* refused = std::get_if<MemberRefused>(&error)) {
    return findings_or(refused->findings);
  }
  if (const auto* producer = std::get_if<Producer>(&error)) {
    // Recurses into the producer's own error, so the innermost cause is reported rather than the
    // fact that a producer failed.
    if (producer->error != nullptr) return specification_file_error_diagnostics(*producer->error);
    return one_refusal(FailureStep::Prepare, FailureCode::ProducerContract);
  }
  return one_refusal(FailureStep::Prepare, FailureCode::Document);
}

// Dispatches on the capture fault at compile time. The last branch takes whatever alternative is
// left and needs its `resource` and `error` members, so a new alternative must get its own branch
// above it.
std::vector<Diagnostic> capture_failure_diagnostics(const CaptureFailure& failure) {
  return std::visit(
      [](const auto& fault) -> std::vector<Diagnostic> {
        using Fault = std::decay_t<decltype(fault)>;
        if constexpr (std::is_same_v<Fault, capture_failure::EntryUnavailable>) {
          return {resource_failure_diagnostic(FailureStep::Capture, "specification",
                                              fault.specification_path, fault.error)};
        } else if constexpr (std::is_same_v<Fault, capture_failure::Load>) {
          std::vector<Diagnostic> diagnostics = specification_file_error_diagnostics(*fault.error);
          // A producer's or listed specification's failure is reported where
          // the entry or the project names it, and its findings in the file
          // they concern.
          for (Diagnostic& diagnostic : diagnostics) {
            // Each diagnostic gets the declaration or the file, not both. For an input `dm`, a
            // finding without a path becomes one at "input.dm.schema", while a finding that
            // already has a path keeps it and is given the producer's file as "source". When the
            // entry itself failed to load, both optionals are empty and the findings pass through
            // unchanged.
            if (fault.spec_path && diagnostic.spec_paths.empty()) {
              diagnostic.spec_paths.push_back(*fault.spec_path);
            } else if (fault.document) {
              diagnostic.context.insert_vacant(diagnostic.context.locate("source"), "source",
                                               *fault.document);
            }
          }
          return diagnostics;
        } else if constexpr (std::is_same_v<Fault, capture_failure::Located>) {
          return {fault.diagnostic};
        } else if constexpr (std::is_same_v<Fault, capture_failure::HostResourceChange>) {
          return fault.diagnostics;
        } else if constexpr (std::is_same_v<Fault, capture_failure::Inventory>) {
          return one_refusal(FailureStep::Prepare, FailureCode::Inventory);
        } else {
          // Capture uses this fault for errors other than a missing, irregular, linked or changed
          // resource, so the resource is named but no declaration is blamed.
          return unplaced_resource_failure(FailureStep::Capture, fault.resource, fault.error);
        }
      },
      failure.failure);
}

// Looks through two levels: the contract error, then the specification error it may hold. The
// result may be empty when a listed error has no diagnostics; refusal_diagnostics covers that
// case.
std::vector<Diagnostic> contract_error_diagnostics(const ProducerContractError& error) {
  if (const auto* findings = std::get_if<contract_error::Findings>(&error)) {
    return collect_preflight_diagnostics(findings->findings);
  }
  if (const auto* spec = std::get_if<SpecError>(&error)) {
    if (const auto* listed = std::get_if<spec_error::Diagnostics>(spec)) {
      return listed->diagnostics;
    }
    // A construct the engine does not support is the user's finding at the
    // place that writes it.
    if (const auto* unsupported = std::get_if<spec_error::Unsupported>(spec);
        unsupported != nullptr && !unsupported->constructs.empty()) {
      return unsupported_operation_diagnostics(unsupported->constructs);
    }
    if (const auto* limit = std::get_if<LimitError>(spec)) {
      std::vector<std::string> paths;
      // The path is optional, so the diagnostic carries either one path or none.
      if (limit->path) paths.push_back(*limit->path);
      return {new_limit_failure_diagnostic(FailureStep::Check, FailureCode::CompilerLimit,
                                           limit->resource, limit->limit, limit->actual,
                                           std::move(paths))};
    }
  }
  return one_refusal(FailureStep::Check, FailureCode::ProducerContract);
}

// A refusal holds either a contract error or preflight findings. The emptiness test follows the
// visit so that it covers both.
std::vector<Diagnostic> refusal_diagnostics(const EntryRefusal& refusal) {
  std::vector<Diagnostic> diagnostics =
      std::visit(
          [](const auto& why) -> std::vector<Diagnostic> {
            if constexpr (std::is_same_v<std::decay_t<decltype(why)>, ProducerContractError>) {
              return contract_error_diagnostics(why);
            } else {
              return collect_preflight_diagnostics(why);
            }
          },
          refusal.refusal);
  // A refusal always says why.
  if (diagnostics.empty()) return one_refusal(FailureStep::Check, FailureCode::IssueProjection);
  return diagnostics;
}

}  // namespace

void cap_diagnostics(std::vector<Diagnostic>& diagnostics) {
  // Keeps the front of the list, so order decides what survives: of 10,003 diagnostics the last
  // three are dropped, and exactly 10,000 are left as they are.
  if (diagnostics.size() > kEntryIssueLimit) diagnostics.resize(kEntryIssueLimit);
}

// The pointer alternatives are dereferenced without a test, so the failure must still own its
// record; do not pass one that has been moved from.
std::vector<Diagnostic> failure_diagnostics(const FileEntryFailure& failure) {
  return std::visit(
      [](const auto& reason) -> std::vector<Diagnostic> {
        using Reason = std::decay_t<decltype(reason)>;
        if constexpr (std::is_same_v<Reason, file_entry_failure::InvalidPath>) {
          // A project or parent path the caller gave.
          return std::vector<Diagnostic>{
              given_path_failure_diagnostic(FailureStep::Prepare, reason.path, reason.error)};
        } else if constexpr (std::is_same_v<Reason, file_entry_failure::ShippedSchema>) {
          return one_refusal(FailureStep::Prepare, FailureCode::ShippedSchema);
        } else if constexpr (std::is_same_v<Reason,
                                            std::unique_ptr<entry_preparation_failure::Project>>) {
          return project_failure_diagnostics(*reason);
        } else if constexpr (std::is_same_v<Reason, std::unique_ptr<CaptureFailure>>) {
          return capture_failure_diagnostics(*reason);
        } else {
          return refusal_diagnostics(*reason);
        }
      },
      failure);
}

EntryIssues entry_issues(const FileEntryPreparation& outcome) {
  EntryIssues issues;
  if (const auto* prepared = std::get_if<PreparedEntry>(&outcome)) {
    issues.diagnostics = specification_diagnostics(prepared->contract());
    cap_diagnostics(issues.diagnostics);
    issues.index = issue_location_index_of_entry(*prepared);
  } else {
    // The outcome has only two alternatives, so this `get` cannot pick the wrong one once the test
    // for a prepared entry has failed.
    const FileEntryFailure& failure = std::get<FileEntryFailure>(outcome);
    issues.diagnostics = failure_diagnostics(failure);
    cap_diagnostics(issues.diagnostics);
    issues.index = issue_location_index_of_failure(failure);
  }
  return issues;
}

// Needs a loaded specification, which capture sets before it returns a captured entry.
IssueLocationIndex issue_location_index_of_entry(const PreparedEntry& entry) {
  IssueLocationIndex index;
  index_source_locations(index, *entry.specification, entry.entry_name);
  render_project_entry_location(index, entry.source());
  return index;
}

IssueLocationIndex issue_location_index_of_failure(const FileEntryFailure& failure) {
  IssueLocationIndex index;
  // Shared by the two failures that carry a project source. The specification is null when the
  // entry could not be read or loaded; its layers are then skipped, but the project and the
  // documents read are still indexed.
  const auto opened = [&](const LoadedSpecification* specification, std::string_view name,
                          const ProjectSource& source) {
    if (specification != nullptr) index_source_locations(index, *specification, name);
    render_project_entry_location(index, source);
    index_read_documents(index, source.resources);
  };
  if (const auto* project = std::get_if<std::unique_ptr<entry_preparation_failure::Project>>(&failure)) {
    // This failure is indexed from its read record alone, with no layers or project location. An
    // invalid path or a shipped schema failure matches no branch and leaves the index empty.
    index_read_documents(index, (*project)->resources);
  } else if (const auto* capture = std::get_if<std::unique_ptr<CaptureFailure>>(&failure)) {
    opened((*capture)->specification.get(), (*capture)->entry_name, (*capture)->source);
  } else if (const auto* refusal = std::get_if<std::unique_ptr<EntryRefusal>>(&failure)) {
    opened((*refusal)->specification.get(), (*refusal)->entry_name, (*refusal)->source);
  }
  return index;
}

}  // namespace quelt
