/*
 * Finds and reads the layers that references name, and turns what goes wrong into diagnostics. The
 * loader notes in root_paths_ and references_ how each resolved name was reached, and
 * load_document later uses these notes to read a located document the way it was first named, so
 * locating comes before loading. A loader fault is first reduced to a ReferenceFault, from which
 * the diagnostic functions build either a resource error or a general refusal. fault_slot_ keeps
 * the diagnostic of the latest parent fault that was recorded.
 */
#include "core/inheritance/document_loader.h"

#include <algorithm>

#include "core/diagnostic/engine_refusal.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/resource/resource_diagnostic.h"
#include "core/resource/resource_path_check.h"

namespace quelt {
namespace {

// "/..." or a drive letter, ":" and "/".
bool is_absolute_layer_text(std::string_view text) {
  if (!text.empty() && text.front() == '/') return true;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return text.size() >= 3 && is_letter(text[0]) && text[1] == ':' && text[2] == '/';
}

// A letter and ":" followed by "/", "\\" or nothing.
bool has_drive_prefix(std::string_view text) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The length is tested first, so the third character is read only when there is one.
  return text.size() >= 2 && is_letter(text[0]) && text[1] == ':' &&
         (text.size() == 2 || text[2] == '/' || text[2] == '\\');
}

// The path a declared reference names: the written text when absolute,
// otherwise joined as text to the declaring layer's directory.
std::optional<std::string> declared_layer_path(std::string_view declaring, std::string_view text) {
  if (is_absolute_layer_text(text)) return std::string(text);
  // Nothing is normalised: "/specs/a/child" and "../base" give "/specs/a/../base". A declaring
  // layer directly under "/" leaves an empty directory, and the slash added below restores the
  // root. Without an absolute declaring path there is no directory to join to, hence no result.
  const std::size_t slash = declaring.rfind('/');
  if (slash == std::string_view::npos || !is_absolute_layer_text(declaring)) return std::nullopt;
  std::string path(declaring.substr(0, slash));
  path += '/';
  path += text;
  return path;
}

// A fault with no Resource* kind of its own: an unreadable document, or a
// refusal of the reading that is no problem of the document.
Diagnostic reference_refusal(const ReferenceFault& fault) {
  return new_failure_diagnostic(FailureStep::Capture, fault.kind == ReferenceFaultKind::Unreadable
                                                          ? FailureCode::ResourceUnreadable
                                                          : FailureCode::ResourceUnavailable);
}

}  // namespace

std::optional<ResourceError> resource_error_of(const ReferenceFault& fault) {
  // A budget fault that carries no budget has no resource error, so its diagnostic falls back to
  // the general refusal.
  if (fault.kind == ReferenceFaultKind::Budget) {
    if (!fault.budget) return std::nullopt;
    return ResourceError{*fault.budget};
  }
  const auto code = static_cast<std::uint8_t>(fault.kind);
  // The cast relies on ReferenceFaultKind and ResourceProblem using the same numbers from 2 to 8.
  // Renumbering either enum in that range would report the wrong problem.
  if (code >= 2 && code <= 8) return ResourceError{static_cast<ResourceProblem>(code)};
  return std::nullopt;
}

ReferenceFault loader_fault_kind(const LoaderFault& fault) {
  switch (fault.kind) {
    case FileResolveErrorKind::Missing:
      return {ReferenceFaultKind::Missing, std::nullopt};
    case FileResolveErrorKind::Unreadable:
      return {ReferenceFaultKind::Unreadable, std::nullopt};
    case FileResolveErrorKind::NotRegular:
      return {ReferenceFaultKind::NotRegularFile, std::nullopt};
    case FileResolveErrorKind::Resolution:
      // A resolution fault is made specific only when the port's own failure is a resolution
      // failure too, for then its verdict says what is wrong with the path. Without a port
      // failure, or with the verdict Accepted, it stays Other.
      if (fault.port && fault.port->kind == ResourceFailureKind::Resolution) {
        switch (fault.port->verdict) {
          case ResourcePathVerdict::UriScheme:
            return {ReferenceFaultKind::UriScheme, std::nullopt};
          case ResourcePathVerdict::Backslash:
            return {ReferenceFaultKind::Backslash, std::nullopt};
          case ResourcePathVerdict::EmptySegment:
            return {ReferenceFaultKind::EmptySegment, std::nullopt};
          case ResourcePathVerdict::Accepted:
            break;
        }
      }
      return {ReferenceFaultKind::Other, std::nullopt};
    case FileResolveErrorKind::Link:
      return {ReferenceFaultKind::Symlink, std::nullopt};
    case FileResolveErrorKind::Changed:
      return {ReferenceFaultKind::ContentChanged, std::nullopt};
    case FileResolveErrorKind::Limit:
      return {ReferenceFaultKind::Budget, fault.limit};
    // These kinds describe no problem of the referenced document itself, so they share Other and
    // end in a general refusal.
    case FileResolveErrorKind::HostFailure:
    case FileResolveErrorKind::Root:
    case FileResolveErrorKind::Base:
    case FileResolveErrorKind::InvalidPath:
    case FileResolveErrorKind::OutsideRoots:
      break;
  }
  return {ReferenceFaultKind::Other, std::nullopt};
}

// A path that exists but is not a regular file, such as a directory, counts as absent too.
bool loader_fault_is_absence(const LoaderFault& fault) {
  const ReferenceFaultKind kind = loader_fault_kind(fault).kind;
  return kind == ReferenceFaultKind::Missing || kind == ReferenceFaultKind::NotRegularFile;
}

// Names the field that declared the reference: include 2 gives "include[2]". An entry or a
// supplied parent gets no label, so callers must be ready for none.
std::optional<std::string> reference_label(ReferenceKind kind, std::uint64_t index) {
  switch (kind) {
    case ReferenceKind::Entry:
    case ReferenceKind::SuppliedParent:
      return std::nullopt;
    case ReferenceKind::Parent:
      return "parent";
    case ReferenceKind::Include:
      return "include[" + std::to_string(index) + "]";
  }
  return std::nullopt;
}

Diagnostic reference_resource_diagnostic(const ReferenceFault& fault, std::string_view label,
                                         std::string_view declaring, std::string_view path) {
  Diagnostic diagnostic;
  if (const auto error = resource_error_of(fault)) {
    diagnostic = resource_error_diagnostic_at_path(*error, label, path);
  } else {
    // The general refusal knows neither label nor path, so both are added here; the other branch
    // passes them to the resource diagnostic as arguments.
    diagnostic = reference_refusal(fault);
    diagnostic.spec_paths.emplace_back(label);
    diagnostic.with("path", json_string_value(path));
  }
  if (fault.kind != ReferenceFaultKind::Budget) {
    diagnostic.with("source", json_string_value(declaring));
  }
  return diagnostic;
}

Diagnostic resolve_include_entry(const ReferenceFault& fault, std::string_view declaring,
                                 std::uint64_t index, std::string_view text) {
  const auto label = reference_label(ReferenceKind::Include, index);
  // An Include reference has a label whatever its index, so a failure here means reference_label
  // was changed.
  QUELT_CHECK(label.has_value(), "an include entry");
  return reference_resource_diagnostic(fault, *label, declaring, text);
}

// For a reference without a label: unlike reference_resource_diagnostic, it adds neither a spec
// path nor a "source".
Diagnostic unplaced_reference_diagnostic(const ReferenceFault& fault, std::string_view path) {
  if (const auto error = resource_error_of(fault)) return resource_error_diagnostic(*error, path);
  Diagnostic diagnostic = reference_refusal(fault);
  diagnostic.with("path", json_string_value(path));
  return diagnostic;
}

void DocumentLoader::record_parent_fault(const LoaderFault& fault, const std::string& declaring,
                                         const std::string& text) {
  const ReferenceFault reading = loader_fault_kind(fault);
  // Every problem of the referenced document but its absence, which the
  // chain reports as a parent that does not exist.
  if (reading.kind != ReferenceFaultKind::Missing &&
      reading.kind != ReferenceFaultKind::NotRegularFile &&
      reading.kind != ReferenceFaultKind::Other) {
    fault_slot_ = reference_resource_diagnostic(reading, "parent", declaring, text);
  } else {
    // An absence, or a fault that reads as Other, also empties the slot, so that the diagnostic of
    // an earlier parent does not remain there as if it belonged to this one.
    fault_slot_.reset();
  }
}

std::expected<LayerLocation, LoaderFault> DocumentLoader::locate_document(
    const LayerReference& reference) {
  if (const auto* root = std::get_if<RootPathReference>(&reference)) {
    std::optional<std::string_view> base;
    if (root->base) base = *root->base;
    auto name = resolver_.locate(base, root->path);
    if (!name) return std::unexpected(name.error());
    // Only a path without a base is noted, because load_document reads it back without one. The
    // first path that led to a name is kept; later ones do not replace it.
    if (!root->base) root_paths_.try_emplace(*name, root->path);
    return LayerLocation{*name, *name};
  }
  if (const auto* located = std::get_if<LocatedReference>(&reference)) {
    // The name is resolved again, but the path the location already had is kept.
    auto name = resolver_.locate(std::nullopt, located->location.name);
    if (!name) return std::unexpected(name.error());
    return LayerLocation{*name, located->location.path};
  }
  const auto& declared = std::get<DeclaredReference>(reference);
  const bool parent = declared.kind == ReferenceKind::Parent;
  // Every failure of a declared reference leaves through here, so that a parent's fault is
  // recorded before it is returned. An include's fault is only returned.
  const auto fail = [&](LoaderFault fault) -> std::unexpected<LoaderFault> {
    if (parent) record_parent_fault(fault, declared.declaring, declared.text);
    return std::unexpected(std::move(fault));
  };
  // Only parents must be relative. An include skips both tests, so one written as "/shared/base"
  // goes straight to the resolver.
  if (parent) {
    // Despite its name, refused holds an error only when it tests false.
    if (const auto refused = check_relative_resource_path(declared.text); !refused) {
      const auto verdict = static_cast<ResourcePathVerdict>(refused.error());
      return fail(file_resolve_error_of(ResourceFailure::declared(verdict)));
    }
    // A drive letter and a colon name a root of another system's paths; a
    // parent spelled so is refused as the scheme it reads as.
    if (has_drive_prefix(declared.text)) {
      return fail(file_resolve_error_of(ResourceFailure::declared(ResourcePathVerdict::UriScheme)));
    }
  }
  auto name = resolver_.locate(declared.declaring, declared.text);
  if (!name) return fail(name.error());
  auto path = declared_layer_path(declared.declaring, declared.text);
  if (!path) return fail(FileResolveError::of(FileResolveErrorKind::InvalidPath));
  // Reached only when both the name and the path were found, so a failed reference leaves no entry
  // behind.
  auto& pairs = references_[*name];
  const std::pair<std::string, std::string> pair{declared.declaring, declared.text};
  // The same pair is kept once, and the order of arrival matters: load_document reads through the
  // first pair.
  if (std::ranges::find(pairs, pair) == pairs.end()) pairs.push_back(pair);
  // The name is moved out last, since the lookup in references_ above still needs it.
  return LayerLocation{std::move(*name), std::move(*path)};
}

std::expected<SharedBytes, LoaderFault> DocumentLoader::load_document(
    const LayerReference& reference) {
  if (const auto* root = std::get_if<RootPathReference>(&reference)) {
    std::optional<std::string_view> base;
    if (root->base) base = *root->base;
    return resolver_.read(base, root->path);
  }
  if (const auto* declared = std::get_if<DeclaredReference>(&reference)) {
    return resolver_.read(declared->declaring, declared->text);
  }
  const auto& located = std::get<LocatedReference>(reference);
  const std::string& name = located.location.name;
  // A located document is read by its noted root path if it has one, next by the first reference
  // that declared it, and by its bare name only when neither was noted.
  if (const auto root = root_paths_.find(name); root != root_paths_.end()) {
    return resolver_.read(std::nullopt, root->second);
  }
  if (const auto pairs = references_.find(name);
      pairs != references_.end() && !pairs->second.empty()) {
    // If layers A and B both declared this document and A was located first, it is read through A,
    // and a fault names A as its source even when B led here.
    const auto& [declaring, text] = pairs->second.front();
    auto bytes = resolver_.read(declaring, text);
    // The slot is for parents, so a failed include read leaves its content as it was.
    if (!bytes && located.kind == ReferenceKind::Parent) {
      record_parent_fault(bytes.error(), declaring, text);
    }
    return bytes;
  }
  return resolver_.read(std::nullopt, name);
}

std::expected<DecodedLayer, SharedDecodeFault> DocumentLoader::decode_layer(std::string_view text) {
  return resolver_.decode(text);
}

}  // namespace quelt
