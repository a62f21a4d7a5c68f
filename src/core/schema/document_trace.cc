/*
 * Records how a document's nodes were visited under its schema and hands the visits out as typed
 * records. trace_document_schema runs the layer trace once and stores its entries;
 * SchemaTrace::record translates a single entry on request, reading the document again for long
 * forms. definition_default is independent of the trace and finds the default that a definition
 * declares.
 */
#include "core/schema/document_trace.h"

#include <vector>

#include "core/document/document.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/schema/bundle.h"
#include "core/schema/validation_trace.h"

namespace quelt {

std::expected<SchemaTrace, LayerTraceFailure> trace_document_schema(const SchemaBundle& bundle,
                                                                   const Document& document,
                                                                   bool is_specification) {
  // Only the nodes are read, so the walk copies no path, and only the
  // named definitions of expression types are kept.
  auto entries = collect_layer_trace(bundle, document, is_specification, TracePaths::Left,
                                     TraceDefinitions::Expressions);
  if (!entries) return std::unexpected(std::move(entries.error()));
  return SchemaTrace(document, *std::move(entries));
}

SchemaTraceRecord SchemaTrace::record(std::size_t at) const {
  // The check has to come before the indexing, which does no bounds test of its own.
  QUELT_CHECK_LT(at, entries_.size(), "a schema trace record lies inside its trace");
  const TraceEntry& entry = entries_[at];
  return std::visit(
      Overloaded{
          [&](const TraceFieldVisit& visit) -> SchemaTraceRecord {
            return SchemaTraceFieldValue{entry.node, visit.class_name, visit.field,
                                         visit.descriptor};
          },
          [&](const TraceDefinitionEntry& definition) -> SchemaTraceRecord {
            return SchemaTraceExpressionValue{entry.node, definition.name};
          },
          [&](const TraceLongForm& long_form) -> SchemaTraceRecord {
            // The walk records the key of the long form's one entry when
            // the shorthand is the field text itself.
            std::optional<std::uint64_t> shorthand = long_form.shorthand;
            const DocumentNode& long_node = document_->node(entry.node);
            // The test for entries guards the access to the first one. If the recorded shorthand
            // is node 7 and the first key is also node 7, it is cleared; if that key is node 12, 7
            // is kept. An absent shorthand equals no key and stays absent.
            if (long_node.kind() == DocumentNodeKind::Mapping && !long_node.entries().empty() &&
                long_node.entries()[0].key == long_form.shorthand) {
              shorthand.reset();
            }
            return SchemaTraceLongForm{long_form.field, shorthand, entry.node, std::nullopt};
          },
      },
      entry.event);
}

std::optional<DeclaredDefault> definition_default(const SchemaBundle& bundle,
                                                  std::uint32_t definition) {
  const SchemaDefinition& declared = bundle.definition(definition);
  if (!declared.descriptor.default_node) return std::nullopt;
  // The default's node index belongs to the document of the layer that declared it, not to the
  // validated document, so the two are returned together. The document is pointed to, not copied.
  return DeclaredDefault{&bundle.layer_document(declared.layer), *declared.descriptor.default_node};
}

}  // namespace quelt
