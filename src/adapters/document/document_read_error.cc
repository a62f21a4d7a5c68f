/*
 * Packs a refused document into a Rejected error and derives the naming context its findings are
 * reported with.
 */
#include "adapters/document/document_read_error.h"

#include <utility>

namespace quelt {

std::vector<NamedText> rejected_findings_context(const RejectedDocument& rejected) {
  if (!rejected.entry_context) return {};
  return {NamedText{"source", rejected.source.name}, NamedText{"entry", rejected.source.name}};
}

DocumentReadError rejected_document_error(SharedLayerSet layers, DocumentSource source,
                                          Document tree, std::vector<Diagnostic> findings) {
  // The trailing false leaves entry_context clear, so rejected_findings_context yields nothing for
  // this document unless the flag is set afterwards.
  return DocumentReadError{
      DocumentReadError::Rejected{std::make_unique<RejectedDocument>(RejectedDocument{
          std::move(source), std::move(tree), std::move(findings), std::move(layers), false})}};
}

}  // namespace quelt
