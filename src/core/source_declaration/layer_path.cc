/*
 * Puts the path rebase into the terms of specification layers and turns a share mismatch into a
 * diagnostic. The two functions work in sequence: the fault returned by the first is the input of
 * the second.
 */
#include "core/source_declaration/layer_path.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/source_declaration/file_metadata.h"

namespace quelt {

std::expected<std::string, LayerRebaseFault> rebase_layer_path(std::string_view declaring,
                                                               std::string_view entry,
                                                               std::string_view path) {
  auto rebased = rebase_declared_path(declaring, entry, path);
  if (rebased) return std::move(*rebased);
  // Only OutsideRoots carries roots worth keeping: path_root becomes the layer's and target_root
  // the entry's. Other kinds become InvalidLocation with both roots empty.
  if (rebased.error().kind == FileResolveErrorKind::OutsideRoots) {
    return std::unexpected(LayerRebaseFault{LayerRebaseFault::Kind::OtherShare,
                                            std::move(rebased.error().path_root),
                                            std::move(rebased.error().target_root)});
  }
  return std::unexpected(LayerRebaseFault{LayerRebaseFault::Kind::InvalidLocation, {}, {}});
}

std::optional<Diagnostic> layer_share_fault(std::string_view declaring, std::string_view path,
                                            const LayerRebaseFault& fault) {
  // An empty result does not mean the rebase succeeded; the caller still has an InvalidLocation
  // fault to report.
  if (fault.kind != LayerRebaseFault::Kind::OtherShare) return std::nullopt;
  Diagnostic diagnostic;
  diagnostic.code = DiagnosticKind::InheritanceParentOnAnotherShare;
  diagnostic.with("source", json_string_value(declaring));
  diagnostic.with("path", json_string_value(path));
  diagnostic.with("parent_root", json_string_value(fault.layer_root));
  diagnostic.with("entry_root", json_string_value(fault.entry_root));
  return diagnostic;
}

}  // namespace quelt
