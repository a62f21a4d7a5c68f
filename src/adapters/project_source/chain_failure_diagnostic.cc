/*
 * Sorts an inheritance fault into one of three routes and builds the diagnostic that fits it. Both
 * entry points ask for the route first and then share the same two builders, one for resource
 * faults and one for inheritance problems. They differ in the faults that are not reportable: one
 * merely says so, the other moves the fault back to its caller. The builders rely on the route
 * already chosen, so they must not be called without it.
 */
#include "adapters/project_source/chain_failure_diagnostic.h"

#include <optional>
#include <string>
#include <utility>

#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_diagnostic.h"
#include "core/inheritance/inheritance_error.h"

namespace quelt {
namespace {

// The index matters only for an include: an include with index 2 gives {Include, 2}, while either
// kind of parent gives {Parent, 0} whatever the index.
LayerSite fault_site(ReferenceKind kind, std::uint64_t index) {
  switch (kind) {
    case ReferenceKind::Entry:
      return LayerSite{LayerSite::Kind::Document, 0};
    case ReferenceKind::SuppliedParent:
    case ReferenceKind::Parent:
      return LayerSite{LayerSite::Kind::Parent, 0};
    case ReferenceKind::Include:
      return LayerSite{LayerSite::Kind::Include, index};
  }
  return LayerSite{};
}

// The header of a parent or fragment that failed its check, reported at the
// reference that named it.
std::optional<Diagnostic> header_diagnostic(const inheritance_fault::Header& header) {
  const LayerSite site = fault_site(header.kind, header.index);
  if (const auto* unsupported = std::get_if<UnsupportedVersion>(&header.check)) {
    return inheritance_error_diagnostic(inheritance_error::LanguageVersionMismatch{
        site, header.document, header.entry, unsupported->version, unsupported->language_versions,
        header.declaring});
  }
  // Reported as the same mismatch as an unsupported version, but with the fixed text "0.5" where
  // the other case passes the version held by the check.
  if (const auto* legacy = std::get_if<LegacySchemaVersion>(&header.check)) {
    return inheritance_error_diagnostic(inheritance_error::LanguageVersionMismatch{
        site, header.document, header.entry, "0.5", legacy->language_versions, header.declaring});
  }
  if (const auto* wrong = std::get_if<WrongType>(&header.check)) {
    return inheritance_error_diagnostic(inheritance_error::FileTypeMismatch{
        site, header.document, header.entry, wrong->type, header.declaring});
  }
  if (const auto* invalid = std::get_if<HeaderInvalid>(&header.check)) {
    // A header that is not even readable: its own finding, placed at the
    // reference with the documents that name it.
    Diagnostic diagnostic = invalid->diagnostic;
    const auto label = reference_label(header.kind, header.index);
    // Without a label there is no place to report at, so the result is empty and the entry points
    // answer with their "no diagnostic" outcome.
    if (!label) return std::nullopt;
    // The assignment replaces whatever paths the copied finding carried, leaving the reference as
    // the only one. The fault itself keeps its own finding unchanged.
    diagnostic.spec_paths = {*label};
    diagnostic.with("source", json_string_value(header.document));
    diagnostic.with("entry", json_string_value(header.entry));
    diagnostic.with("declaring_source", json_string_value(header.declaring));
    return diagnostic;
  }
  // Any other check result ends here. The fault still counts as an inheritance problem, because
  // the route is chosen from the header alternative alone and not from its check.
  return std::nullopt;
}

// The inheritance error a reportable fault stands for; nothing for the
// faults reported by other means.
std::optional<InheritanceError> inheritance_error_of(const InheritanceFault& fault) {
  if (const auto* missing = std::get_if<inheritance_fault::ParentNotFound>(&fault)) {
    return inheritance_error::ParentMissing{missing->declaring, missing->parent};
  }
  if (const auto* invalid = std::get_if<inheritance_fault::InvalidParent>(&fault)) {
    return inheritance_error::RemoteParent{invalid->declaring, invalid->parent};
  }
  if (const auto* cycle = std::get_if<inheritance_fault::Cycle>(&fault)) {
    return inheritance_error::LayerCycle{fault_site(cycle->kind, cycle->index), cycle->cycle,
                                         cycle->returns_to_entry};
  }
  if (const auto* repeated = std::get_if<inheritance_fault::RepeatedLayer>(&fault)) {
    return inheritance_error::RepeatedLayer{repeated->declaring, repeated->text, repeated->located,
                                            repeated->index};
  }
  if (const auto* field = std::get_if<inheritance_fault::FragmentField>(&fault)) {
    return inheritance_error::FragmentConstruct{field->fragment, field->entry, field->key};
  }
  if (const auto* fragment = std::get_if<inheritance_fault::NotFragment>(&fault)) {
    return inheritance_error::NotFragment{fragment->key, fragment->supplied};
  }
  // Header and resource faults end here too, so an empty result alone does not mean the fault is
  // not reportable; the routing tests those alternatives itself.
  return std::nullopt;
}

enum class Route : std::uint8_t { NotReportable, Inheritance, Resource };

// The conversion is run here only to see whether it yields an error, so an alternative added to it
// is routed to Inheritance without a change here. A cycle, for example, converts to LayerCycle and
// takes that route.
Route route_of(const InheritanceFault& fault) {
  if (std::holds_alternative<inheritance_fault::IncludeResource>(fault) ||
      std::holds_alternative<inheritance_fault::SuppliedParentResource>(fault)) {
    return Route::Resource;
  }
  if (std::holds_alternative<inheritance_fault::Header>(fault) || inheritance_error_of(fault)) {
    return Route::Inheritance;
  }
  return Route::NotReportable;
}

std::optional<Diagnostic> inheritance_route(const InheritanceFault& fault) {
  if (const auto* header = std::get_if<inheritance_fault::Header>(&fault)) {
    return header_diagnostic(*header);
  }
  // The dereference depends on the route: a fault that is not a header gets here only if the same
  // conversion has just yielded a value for it.
  return inheritance_error_diagnostic(*inheritance_error_of(fault));
}

// Accepts only the two resource alternatives. With any other fault, std::get throws
// std::bad_variant_access.
Diagnostic resource_route(const InheritanceFault& fault) {
  if (const auto* include = std::get_if<inheritance_fault::IncludeResource>(&fault)) {
    return resolve_include_entry(include->fault, include->declaring, include->index, include->text);
  }
  const auto& supplied = std::get<inheritance_fault::SuppliedParentResource>(fault);
  return unplaced_reference_diagnostic(supplied.fault, supplied.name);
}

}  // namespace

ChainFailureReport chain_failure_diagnostic(const InheritanceFault& fault) {
  switch (route_of(fault)) {
    case Route::NotReportable:
      return ChainFailureNotReportable{};
    case Route::Resource:
      return resource_route(fault);
    case Route::Inheritance:
      break;
  }
  auto diagnostic = inheritance_route(fault);
  if (!diagnostic) return ChainFailureWithoutDiagnostic{};
  // The dereferenced optional is an lvalue, so without the move the diagnostic would be copied
  // into the result.
  return std::move(*diagnostic);
}

// Despite the rvalue parameter, a fault that is reportable is only read; its contents are moved
// out on the not-reportable route alone.
ChainFailureOutcome take_chain_failure_diagnostic(InheritanceFault&& fault) {
  switch (route_of(fault)) {
    case Route::NotReportable:
      // Routing has only read the fault, so the caller gets it back whole and can still report it
      // by its own means.
      return std::move(fault);
    case Route::Resource:
      return resource_route(fault);
    case Route::Inheritance:
      break;
  }
  auto diagnostic = inheritance_route(fault);
  if (!diagnostic) return std::monostate{};
  return std::move(*diagnostic);
}

}  // namespace quelt
