#include "core/schema/document_trace.h"

#include <unordered_map>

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
  // Many values enter the same few named definitions.
  std::unordered_map<std::string, bool> expression_types;
  const auto is_expression_type = [&](const std::string& name) {
    const auto known = expression_types.find(name);
    if (known != expression_types.end()) return known->second;
    const auto named = find_named_type(bundle, name);
    const bool expression = named && named->second->kind == NamedTypeKind::Definition &&
                            bundle.definition(named->second->index).descriptor.kind ==
                                DefinitionKind::Expression;
    expression_types.emplace(name, expression);
    return expression;
  };
  for (TraceEntry& entry : *entries) {
    std::visit(
        Overloaded{
            [&](TraceFieldVisit& visit) {
              trace.records.push_back(SchemaTraceFieldValue{
                  entry.node, std::move(visit.class_name), std::move(visit.field),
                  visit.descriptor});
            },
            [&](TraceDefinitionEntry& definition) {
              if (!is_expression_type(definition.name)) return;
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
