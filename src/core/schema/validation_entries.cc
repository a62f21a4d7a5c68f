/*
 * Each entry point sets up a SchemaValidator and a ValidationContext and hands both to the walk:
 * validate_descriptor_value for a definition, validate_container for a node of a type expression.
 * A failure of the walk ends the call and reaches the caller as the error, while mismatches come
 * back as Findings. The validator holds a pointer to its memo, so a local memo is declared before
 * it. check_shipped_defaults also consults the bundle first and leaves its outcome there.
 */
#include <memory>
#include <string>

#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/document/document.h"
#include "core/schema/schema_validator.h"
#include "core/schema/validation.h"
#include "core/schema/validation_memo.h"

namespace quelt {

// Runs trace_column_dependency with tracing off, so both share one bounds check and one validator
// setup.
std::expected<std::vector<ValidationFinding>, ValidationFailure> validate_definition_node(
    const SchemaBundle& bundle, const Document& document, std::uint32_t definition,
    std::uint64_t node, std::string_view path, bool partial,
    std::optional<std::string_view> element_key) {
  QUELT_ASSIGN_OR_RETURN(TracedFindings traced,
                         trace_column_dependency(bundle, definition, document, node, path, partial,
                                                 element_key, false));
  // The findings are a member of a local, so without the move the vector would be copied.
  return std::move(traced.findings);
}

std::expected<TracedFindings, ValidationFailure> trace_column_dependency(
    const SchemaBundle& bundle, std::uint32_t definition, const Document& document,
    std::uint64_t node, std::string_view path, bool partial,
    std::optional<std::string_view> element_key, bool with_trace, TracePaths trace_paths,
    std::vector<TraceEntry> earlier, TraceDefinitions trace_definitions) {
  // A definition or node that does not resolve is refused before anything
  // is set up, so that a caller's bad index never reaches the walk.
  if (definition >= bundle.definitions().size() || node >= document.nodes().size()) {
    // Indices count from zero: with 3 definitions, 2 passes and 3 is refused. An empty document
    // refuses every node.
    return std::unexpected(unresolved_type_name_failure());
  }
  ValidationMemo memo;
  SchemaValidator validator{.bundle = bundle,
                            .document = document,
                            .trace_paths = trace_paths,
                            .trace_definitions = trace_definitions,
                            .report_long_forms = true,
                            .spec_path_keys = true,
                            .memo = &memo};
  // Without `with_trace` the entries in `earlier` are dropped and the returned trace is empty; if
  // the walk fails, they are lost with the validator.
  if (with_trace) validator.trace.emplace(std::move(earlier));
  ValidationContext context;
  context.element_key = element_key;
  context.path = path;
  context.node = node;
  context.partial = partial;
  QUELT_ASSIGN_OR_RETURN(Findings findings,
                         validate_descriptor_value(validator, definition, context));
  TracedFindings traced{std::move(findings), {}};
  if (validator.trace) traced.trace = std::move(*validator.trace);
  return traced;
}

DefaultCheckResult check_shipped_defaults(const SchemaBundle& bundle) {
  // A remembered failure is returned just like a remembered list, so neither is worked out again.
  if (const auto known = bundle.recall_default_check()) return known->result;
  // One memo serves all definitions although their documents may differ by layer; its key includes
  // the document, which keeps equal node numbers apart.
  ValidationMemo memo;
  std::vector<DefaultFindings> invalid;
  const auto definitions = bundle.definitions();
  auto outcome = std::make_shared<DefaultCheckOutcome>();
  for (std::uint32_t index = 0; index < definitions.size(); ++index) {
    const SchemaDefinition& definition = definitions[index];
    if (!definition.descriptor.default_node) continue;
    SchemaValidator validator{
        .bundle = bundle, .document = bundle.layer_document(definition.layer), .memo = &memo};
    const std::string path = definition.name + ".default";
    ValidationContext context;
    context.path = path;
    context.node = *definition.descriptor.default_node;
    auto findings = validate_descriptor_value(validator, index, context);
    if (!findings) {
      // The first failure replaces the whole result, and findings already gathered in `invalid`
      // are discarded.
      outcome->result = std::unexpected(findings.error());
      break;
    }
    if (!findings->empty()) invalid.push_back(DefaultFindings{std::move(*findings), index});
  }
  // A default-constructed result holds an empty list, so this test is false only after the loop
  // stored a failure.
  if (outcome->result) outcome->result = std::move(invalid);
  bundle.remember_default_check(outcome);
  // Copied, not moved: the bundle was handed the same shared outcome, and a move would empty its
  // list.
  return outcome->result;
}

std::expected<bool, ValidationFailure> conforms_to_type(
    const SchemaBundle& bundle, const Document& document, const TypeExpression& expression,
    std::uint32_t type_node, std::uint64_t node, bool partial, bool layer_mode,
    std::span<const std::pair<std::uint64_t, std::uint32_t>> active, ValidationMemo* memo) {
  // Used when the caller passes no memo; it lasts for this one call.
  ValidationMemo own_memo;
  SchemaValidator validator{.bundle = bundle,
                            .document = document,
                            .active = std::vector<ActivePair>(active.begin(), active.end()),
                            .layer_mode = layer_mode,
                            .memo = memo != nullptr ? memo : &own_memo,
                            .emptiness_only = true};
  ValidationContext context;
  context.path = "<normalization>";
  context.node = node;
  context.partial = partial;
  // Exceeding the depth limit is an error here, not an answer of false.
  QUELT_ASSIGN_OR_RETURN(const Findings findings,
                         validate_container(validator, expression, type_node, context));
  return findings.empty();
}

}  // namespace quelt
