#include "core/schema/document_trace.h"

#include "core/document/document.h"
#include "core/overloaded.h"
#include "core/schema/bundle.h"
#include "core/schema/validation_trace.h"

namespace quelt {

std::expected<SchemaTrace, LayerTraceFailure> trace_document_schema(const SchemaBundle& bundle,
                                                                   const Document& document,
                                                                   bool is_specification) {
  auto entries = collect_layer_trace(bundle, document, is_specification);
  if (!entries) return std::unexpected(std::move(entries.error()));
  SchemaTrace trace;
  trace.records.reserve(entries->size());
  for (TraceEntry& entry : *entries) {
    std::visit(
        Overloaded{
            [&](TraceFieldVisit& visit) {
              trace.records.push_back(SchemaTraceFieldValue{
                  entry.node, std::move(visit.class_name), std::move(visit.field),
                  visit.descriptor});
            },
            [&](TraceDefinitionEntry& definition) {
              const auto named = find_named_type(bundle, definition.name);
              if (!named || named->second->kind != NamedTypeKind::Definition) return;
              const std::optional<DefinitionKind> kind =
                  bundle.definition(named->second->index).descriptor.kind;
              if (kind != DefinitionKind::Expression) return;
              trace.records.push_back(
                  SchemaTraceExpressionValue{entry.node, std::move(definition.name)});
            },
            [&](TraceLongForm& long_form) {
              // The walk records the key of the long form's one entry when
              // the shorthand is the field text itself.
              std::optional<std::uint64_t> shorthand = long_form.shorthand;
              const DocumentNode& long_node = document.node(entry.node);
              if (long_node.kind() == DocumentNodeKind::Mapping && !long_node.entries().empty() &&
                  long_node.entries()[0].key == long_form.shorthand) {
                shorthand.reset();
              }
              trace.records.push_back(SchemaTraceLongForm{std::move(long_form.field), shorthand,
                                                          entry.node, std::nullopt});
            },
        },
        entry.event);
  }
  return trace;
}

std::optional<DeclaredDefault> definition_default(const SchemaBundle& bundle,
                                                  std::uint32_t definition) {
  const SchemaDefinition& declared = bundle.definition(definition);
  if (!declared.descriptor.default_node) return std::nullopt;
  return DeclaredDefault{&bundle.layer_document(declared.layer), *declared.descriptor.default_node};
}

}  // namespace quelt
