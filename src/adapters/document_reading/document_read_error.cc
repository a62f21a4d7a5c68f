/*
 * Implements the construction, moves and destruction of the error's reason, plus two helpers: one
 * wraps a refused document in a Rejected error, the other names that document for its findings.
 */
#include "adapters/document_reading/document_read_error.h"

#include <type_traits>
#include <utility>

#include "adapters/document_reading/rejected_document.h"

namespace quelt {

// Reason's moves are declared noexcept, so an alternative that threw while moving would terminate
// the program; this stops the build instead.
static_assert(std::is_nothrow_move_constructible_v<DocumentReadError::Reason::variant> &&
              std::is_nothrow_move_assignable_v<DocumentReadError::Reason::variant>);

// Holds the first alternative, a Yaml with an empty source name.
DocumentReadError::Reason::Reason() = default;
DocumentReadError::Reason::Reason(Yaml yaml) noexcept : variant(std::move(yaml)) {}
DocumentReadError::Reason::Reason(LayerSet layer_set) noexcept : variant(std::move(layer_set)) {}
DocumentReadError::Reason::Reason(Validation validation) noexcept
    : variant(std::move(validation)) {}
DocumentReadError::Reason::Reason(Rejected rejected) noexcept : variant(std::move(rejected)) {}
DocumentReadError::Reason::Reason(HeaderRefused header_refused) noexcept
    : variant(std::move(header_refused)) {}
DocumentReadError::Reason::Reason(Reason&&) noexcept = default;
DocumentReadError::Reason& DocumentReadError::Reason::operator=(Reason&&) noexcept = default;
DocumentReadError::Reason::~Reason() = default;

std::vector<NamedText> rejected_findings_context(const RejectedDocument& rejected) {
  if (!rejected.entry_context) return {};
  // With the flag set, a document named a.yaml gives source a.yaml and entry a.yaml.
  return {NamedText{"source", rejected.source.name}, NamedText{"entry", rejected.source.name}};
}

DocumentReadError rejected_document_error(SharedLayerSet layers, DocumentSource source,
                                          Document tree, std::vector<Diagnostic> findings) {
  // The final false is entry_context, so the context stays empty unless the flag is set later.
  return DocumentReadError{
      DocumentReadError::Rejected{std::make_unique<RejectedDocument>(RejectedDocument{
          std::move(source), std::move(tree), std::move(findings), std::move(layers), false})}};
}

}  // namespace quelt
