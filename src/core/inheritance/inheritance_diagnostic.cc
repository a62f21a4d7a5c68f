/*
 * Turns a refusal recorded by the inheritance resolver into a diagnostic made of a kind, a spec
 * path and a context object. The public entry visits the error variant: plain records map straight
 * to a fixed kind and their context strings, while cycles and the two header mismatches go through
 * helpers that return nothing when the record contradicts itself. The site lookup used for header
 * mismatches both picks the path and may add a key to the context, so it has to run before the
 * context is moved into the diagnostic.
 */
#include "core/inheritance/inheritance_diagnostic.h"

#include "core/diagnostic/diagnostic_kind.h"

namespace quelt {
namespace {

// The position is printed as stored, with no offset, so position 0 gives "include[0]".
std::string include_path(std::uint64_t position) {
  return "include[" + std::to_string(position) + "]";
}

Diagnostic diagnostic_at(DiagnosticKind kind, std::string_view path, JsonObject context) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, path);
  diagnostic.context = std::move(context);
  return diagnostic;
}

// Keys and values arrive as views, so the strings behind them need to live only until this call
// returns its object.
JsonObject strings(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
  JsonObject context;
  for (const auto& [key, value] : entries)
    context.insert(std::string(key), json_string_value(value));
  return context;
}

std::optional<Diagnostic> cycle_diagnostic(const inheritance_error::LayerCycle& cycle) {
  std::string path;
  // A cycle at the entry itself has no declaration to point at and yields nothing. A DocumentLayer
  // site is reported at "parent" here, unlike in `declaring_site_path`, which treats that same
  // kind as the document itself.
  switch (cycle.site.kind) {
    case LayerSite::Kind::Document:
      return std::nullopt;
    case LayerSite::Kind::DocumentLayer:
    case LayerSite::Kind::Parent:
      path = "parent";
      break;
    case LayerSite::Kind::Include:
      path = include_path(cycle.site.position);
      break;
  }
  // Only a closed chain is reported.
  if (cycle.layers.size() < 2 || cycle.layers.back() != cycle.layers.front()) return std::nullopt;
  JsonObject context;
  context.insert(
      "reason", json_string_value(cycle.returns_to_entry ? "parent_chain_returns_to_entry"
                                                         : "parent_chain_returns_to_active_layer"));
  context.insert("cycle", JsonValue::array(json_string_array_from_texts(cycle.layers)));
  // The chain repeats its first layer at the end, so the next to last name is the layer whose
  // reference closes it: for a, b, a the source is b. The size check above keeps this index in
  // range.
  context.insert("source", json_string_value(cycle.layers[cycle.layers.size() - 2]));
  return diagnostic_at(DiagnosticKind::InheritanceCycle, path, std::move(context));
}

// The header mismatches of a layer: reported as the document's own header
// problem at `own_path`, or at the declaration that named the layer.
std::optional<Diagnostic> layer_header_diagnostic(JsonObject context, const LayerSite& site,
                                                  const std::optional<std::string>& declaring,
                                                  DiagnosticKind own_kind,
                                                  std::string_view own_path,
                                                  DiagnosticKind declared_kind) {
  // This lookup has to precede both moves of `context`, because for a parent or include site it
  // inserts "declaring_source" into that same object.
  const DeclaringSite where = declaring_site_path(context, site, declaring);
  if (std::holds_alternative<SiteInconsistent>(where)) return std::nullopt;
  if (const auto* path = std::get_if<std::string>(&where)) {
    return diagnostic_at(declared_kind, *path, std::move(context));
  }
  return diagnostic_at(own_kind, own_path, std::move(context));
}

}  // namespace

// Site kind and declaring source must agree: a site that is the document itself comes without a
// source, a parent or include comes with one. Any other pairing is inconsistent and leaves
// `context` untouched. For example, an Include site at position 2 with source "b" adds
// "declaring_source": "b" and returns "include[2]".
DeclaringSite declaring_site_path(JsonObject& context, const LayerSite& site,
                                  const std::optional<std::string>& declaring_source) {
  std::string path;
  switch (site.kind) {
    case LayerSite::Kind::Document:
    case LayerSite::Kind::DocumentLayer:
      if (declaring_source) return SiteInconsistent{};
      return SiteIsDocument{};
    case LayerSite::Kind::Parent:
      path = "parent";
      break;
    case LayerSite::Kind::Include:
      path = include_path(site.position);
      break;
  }
  if (!declaring_source) return SiteInconsistent{};
  context.insert("declaring_source", json_string_value(*declaring_source));
  return path;
}

std::optional<Diagnostic> inheritance_error_diagnostic(const InheritanceError& error) {
  using namespace inheritance_error;
  // The alternatives are told apart at compile time, and the static_assert in the last branch
  // makes a newly added error type fail to compile until it gets a branch of its own.
  return std::visit(
      [](const auto& e) -> std::optional<Diagnostic> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, RemoteParent>) {
          return diagnostic_at(
              DiagnosticKind::InheritanceInvalidParent, "parent",
              strings(
                  {{"reason", "remote_reference"}, {"source", e.source}, {"parent", e.parent}}));
        } else if constexpr (std::is_same_v<E, ParentMissing>) {
          return diagnostic_at(DiagnosticKind::InheritanceParentUnavailable, "parent",
                               strings({{"path", e.path}, {"source", e.source}}));
        } else if constexpr (std::is_same_v<E, ParentOnAnotherShare>) {
          return diagnostic_at(DiagnosticKind::InheritanceParentOnAnotherShare, "parent",
                               strings({{"source", e.source},
                                        {"path", e.path},
                                        {"parent_root", e.parent_root},
                                        {"entry_root", e.entry_root}}));
        } else if constexpr (std::is_same_v<E, LayerCycle>) {
          return cycle_diagnostic(e);
        } else if constexpr (std::is_same_v<E, RepeatedLayer>) {
          return diagnostic_at(
              DiagnosticKind::InheritanceRepeatedLayer, include_path(e.position),
              strings({{"layer", e.layer}, {"path", e.path}, {"source", e.source}}));
        } else if constexpr (std::is_same_v<E, FragmentConstruct>) {
          // The construct's text serves twice, as the path of the diagnostic and as a context
          // value.
          return diagnostic_at(
              DiagnosticKind::InheritanceFragmentField, e.construct,
              strings({{"construct", e.construct}, {"entry", e.entry}, {"source", e.source}}));
        } else if constexpr (std::is_same_v<E, NotFragment>) {
          return diagnostic_at(DiagnosticKind::InheritanceNotFragment, "parent",
                               strings({{"construct", e.construct}, {"value", e.value}}));
        } else if constexpr (std::is_same_v<E, LanguageVersionMismatch>) {
          JsonObject context = strings({{"source", e.source}, {"entry", e.entry}});
          language_version_context(context, e.version, e.language_versions);
          // A mismatch in the document's own header is placed at "quelt" under the first kind; one
          // in a layer named elsewhere is placed at that declaration under the second.
          return layer_header_diagnostic(std::move(context), e.site, e.declaring_source,
                                         DiagnosticKind::HeaderLanguageVersion, "quelt",
                                         DiagnosticKind::InheritanceParentLanguageVersion);
        } else {
          static_assert(std::is_same_v<E, FileTypeMismatch>);
          JsonObject context = strings({{"source", e.source}, {"entry", e.entry}});
          file_type_context(context, e.type, DocumentClass::Root);
          return layer_header_diagnostic(std::move(context), e.site, e.declaring_source,
                                         DiagnosticKind::HeaderFileType, "type",
                                         DiagnosticKind::InheritanceParentFileType);
        }
      },
      error);
}

}  // namespace quelt
