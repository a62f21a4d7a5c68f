// Validation of a node against a named type: a plain definition (its
// alternatives, its constraints, the spelling of a project path) or a
// registry of operations (one operation key and its arguments).

#include <algorithm>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/parser.h"
#include "core/internal_error.h"
#include "core/resource/resource_path_check.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/derivation_kind.h"
#include "core/schema/descriptor_constraints.h"
#include "core/document/document.h"
#include "core/schema/registry_operations.h"
#include "core/schema/schema_validator.h"
#include "core/schema/validation_paths.h"

namespace quelt {

namespace {

// Validation enters through validate_operation_arguments, which records the node and type as
// active on the shared validator and then takes either the registry or the plain definition path.
// Both work in stages, and a later stage runs only when the earlier ones left no findings, so its
// code can rely on the shape already established. An empty list of findings means the node
// conforms, while a failed result is passed up unchanged. The two checks at the end of the file
// look at the arguments of particular expression operations and can report forms that the type
// rules accepted.
constexpr std::string_view kExpressionsRegistry = "expressions";

// Pops the named type pushed on entering it, however the step ends.
class ActiveGuard {
 public:
  // Entries come off in the reverse order of entering, because each guard lives in the scope of
  // one validation step and nested steps finish first. The destructor pops whatever is last, so
  // code running under a guard must leave the list as long as it found it.
  ActiveGuard(SchemaValidator& validator, std::uint64_t node, std::uint32_t named_type)
      : validator_(validator) {
    validator_.active.emplace_back(node, named_type);
  }
  ~ActiveGuard() { validator_.active.pop_back(); }
  // A copy would pop a second time and remove the entry of an enclosing step.
  ActiveGuard(const ActiveGuard&) = delete;
  ActiveGuard& operator=(const ActiveGuard&) = delete;

 private:
  SchemaValidator& validator_;
};

DiagnosticKind resource_path_kind(ResourceProblem problem) {
  switch (problem) {
    case ResourceProblem::UriScheme:
      return DiagnosticKind::ResourceUriScheme;
    case ResourceProblem::Backslash:
      return DiagnosticKind::ResourceBackslash;
    case ResourceProblem::EmptySegment:
      return DiagnosticKind::ResourceEmptySegment;
    // Any other problem counts as a broken internal assumption, not as a mistake in the user's
    // document.
    default:
      internal_error("a path spelling check answers a spelling problem");
  }
}

// The spelling of a project path given as a text. Under "input.<dataset>"
// the finding names the dataset, and a path written as the dataset's bare
// text is reported where its `path` field would stand.
Findings project_path_findings(const SchemaValidator& validator, const ValidationContext& context) {
  const DocumentNode& node = validator.document.node(context.node);
  // The caller has made sure that the node is a text; nothing here checks the kind again.
  const auto checked = check_relative_resource_path(node.text_value());
  if (checked) return {};
  std::vector<FindingContextEntry> entries;
  std::string path(context.path);
  constexpr std::string_view kInput = "input.";
  if (std::string_view(context.path).starts_with(kInput)) {
    const std::string_view rest = std::string_view(context.path).substr(kInput.size());
    // With "input.dm.path" the rest is "dm.path", the dot is at 2, the dataset is "dm" and the
    // path stays as it is. With "input.dm" there is no dot, so substr takes the whole rest as the
    // dataset and the path gains its "path" part.
    const std::size_t dot = rest.find('.');
    entries.push_back({"dataset", FindingText{std::string(rest.substr(0, dot))}});
    if (dot == std::string_view::npos) path = join_path_plain(context.path, "path", false);
  }
  entries.push_back({"path", FindingNode{context.node}});
  Findings findings;
  findings.push_back(new_finding(path, resource_path_kind(checked.error()), std::move(entries)));
  return findings;
}

// The value must be a mapping with exactly one entry, whose key selects the registry entry and
// whose value holds the arguments. Each failed step returns at once with its own finding, so the
// arguments are not looked at until the operation is known.
ValidationResult validate_registry_value(SchemaValidator& validator, const SchemaRegistry& registry,
                                         std::string_view name, const ValidationContext& context) {
  const Document& document = validator.document;
  const DocumentNode& node = document.node(context.node);
  if (node.kind() != DocumentNodeKind::Mapping)
    return invalid_type_finding(validator, context, name);
  // An empty mapping is rejected here as well, with a count of 0, which is what allows
  // entries()[0] to be read below.
  if (node.entries().size() != 1) {
    Findings findings;
    findings.push_back(new_finding(context.path, DiagnosticKind::SchemaInvalidOperationCount,
                                   {{"registry", FindingText{registry.name}},
                                    {"count", FindingCount{node.entries().size()}}}));
    return findings;
  }
  const MappingEntry& operation = node.entries()[0];
  const DocumentNode& key = document.node(operation.key);
  // The key need not be a text, so a rendered form is used for the path and the message, while the
  // lookup reads the text value of a text key alone.
  QUELT_ASSIGN_OR_RETURN(const std::string key_text,
                         render_key_text(document.nodes(), operation.key));
  std::string key_path = entry_key_path(context.path, key, key_text, validator.spec_path_keys);

  // A key of another kind cannot name an operation and ends up as an unknown operation too.
  const RegistryEntry* entry = key.kind() == DocumentNodeKind::Text
                                   ? find_registry_entry(registry, key.text_value())
                                   : nullptr;
  if (entry == nullptr) {
    std::vector<FindingContextEntry> entries = {{"registry", FindingText{registry.name}},
                                                {"operation", FindingText{key_text}}};
    if (registry.name == kExpressionsRegistry && key.kind() == DocumentNodeKind::Text) {
      if (auto hint = retired_temporal_hint(key.text_value())) {
        entries.push_back({"hint", FindingText{std::move(*hint)}});
      }
    }
    Findings findings;
    findings.push_back(
        new_finding(key_path, DiagnosticKind::SchemaUnknownOperation, std::move(entries)));
    return findings;
  }

  // From here on the current node is the operation's value, and findings are placed under the
  // operation's key.
  const ValidationContext arguments = child_context(context, operation.value, key_path);
  ValidationResult findings =
      std::holds_alternative<RegistryDefinition>(entry->body)
          ? validate_descriptor_value(
                validator, std::get<RegistryDefinition>(entry->body).definition, arguments)
          : validate_class_mapping(validator, std::get<RegistryFields>(entry->body).fields,
                                   entry->key, arguments);
  // The extra checks below apply to one registry and need arguments that are already well formed.
  // Findings or a failure from the step above are returned as they are.
  if (!findings || !findings->empty() || registry.name != kExpressionsRegistry) return findings;
  // There is no default label: kinds without an extra check are listed by name, with further cases
  // supplied by the macro, and they return the empty findings.
  switch (derivation_kind_from_name(entry->key)) {
    case DerivationKind::Source:
      return check_variable_long_form(validator, arguments);
    case DerivationKind::Case:
      return validate_case_items(document, arguments);
    case DerivationKind::FirstAvailable:
    case DerivationKind::Flag:
    case DerivationKind::RowNumber:
    case DerivationKind::Rank:
    case DerivationKind::RowValue:
    case DerivationKind::Locf:
    case DerivationKind::BaselineFlag:
    case DerivationKind::Aggregate:
    case DerivationKind::Odm:
    case DerivationKind::Function:
    case DerivationKind::None:
      QUELT_DERIVATION_KIND_CALL_CASES
      return findings;
  }
  return findings;
}

// Types are checked first, then the declared constraints, then the path spelling, and the first
// stage with findings decides the answer. When the types fail, the work goes into choosing between
// the detailed findings and one finding that names the whole type.
ValidationResult validate_plain_definition(SchemaValidator& validator, std::string_view name,
                                           std::uint32_t definition,
                                           const ValidationContext& context) {
  const SchemaDefinition& declared = validator.bundle.definition(definition);
  auto findings = validate_typed_node(validator, declared.descriptor.types, name, context);
  if (!findings) return findings;
  if (!findings->empty()) {
    // If the node has the shape of at least one alternative, the detailed findings point at what
    // is wrong inside it and are kept.
    for (const TypeExpression& alternative : declared.descriptor.types) {
      QUELT_ASSIGN_OR_RETURN(const bool shape,
                             type_shape_matches(validator, alternative, alternative.root(), context));
      if (shape) return findings;
    }
    // With no matching shape, two findings that are both SchemaInvalidFieldType become a single
    // one naming the type. If one of them is of another kind, both are returned untouched.
    const bool all_type_findings =
        std::all_of(findings->begin(), findings->end(), [](const ValidationFinding& finding) {
          return finding.kind == DiagnosticKind::SchemaInvalidFieldType;
        });
    if (all_type_findings) return invalid_type_finding(validator, context, name);
    return findings;
  }
  Findings constraints =
      check_descriptor_constraints(validator.bundle, validator.document, definition, context.node,
                                   context.path, constraint_family_of_name(name));
  if (!constraints.empty()) return constraints;
  // A value in another accepted form has no text to read, so it passes without the spelling check.
  if (name == "project_path" &&
      validator.document.node(context.node).kind() == DocumentNodeKind::Text) {
    return project_path_findings(validator, context);
  }
  return Findings{};
}

}  // namespace

// Here index identifies the named type in the active list and the trace, while named_type.index is
// the position among the bundle's registries or definitions, depending on the kind. The two must
// not be swapped.
ValidationResult validate_operation_arguments(SchemaValidator& validator, std::string_view name,
                                              std::uint32_t index, const NamedType& named_type,
                                              const ValidationContext& context) {
  // Meeting the same type again on the same node means its expansion has come back to itself
  // without descending, so this branch ends as a type mismatch instead of recursing forever. The
  // test has to come before the guard is created, or the step would find its own entry. Recursive
  // types that move on to a child node are unaffected.
  if (is_active(validator, context.node, index)) {
    return invalid_type_finding(validator, context, name);
  }
  if (named_type.kind == NamedTypeKind::Definition) {
    push_trace_entry(validator, context, TraceDefinitionEntry{named_type.name, index});
  }
  ActiveGuard active(validator, context.node, index);
  if (named_type.kind == NamedTypeKind::Registry) {
    QUELT_CHECK_LT(named_type.index, validator.bundle.registries().size(),
                   "a registry index is in range");
    return validate_registry_value(validator, validator.bundle.registries()[named_type.index], name,
                                   context);
  }
  return validate_plain_definition(validator, name, named_type.index, context);
}

// Runs after the arguments were accepted, and only when both validator switches are on. A mapping
// whose sole entry is "variable" with a bare reference such as AGE gives one finding, which offers
// the value node as the shorthand. Text that does not parse, or is more than a bare reference,
// gives none.
Findings check_variable_long_form(SchemaValidator& validator, const ValidationContext& context) {
  if (!validator.report_long_forms || !validator.spec_path_keys) return {};
  const Document& document = validator.document;
  const DocumentNode& node = document.node(context.node);
  if (node.kind() != DocumentNodeKind::Mapping || node.entries().size() != 1) return {};
  const MappingEntry& entry = node.entries()[0];
  const DocumentNode& key = document.node(entry.key);
  const DocumentNode& value = document.node(entry.value);
  if (key.kind() != DocumentNodeKind::Text || key.text_value() != "variable" ||
      value.kind() != DocumentNodeKind::Text) {
    return {};
  }
  const auto parsed = parse_expression(value.text_value());
  if (!parsed || !is_bare_reference_text(*parsed, value.text_value())) return {};
  push_trace_entry(validator, context, TraceLongForm{"variable", entry.value});
  Findings findings;
  findings.push_back(
      new_finding(context.path, DiagnosticKind::SchemaRedundantLongForm,
                  {{"field", FindingText{"variable"}}, {"shorthand", FindingNode{entry.value}}}));
  return findings;
}

// Works in two passes: the first marks the items that have an "otherwise" key, the second judges
// their positions. Items that are not mappings stay unmarked and therefore count as ordinary
// items.
Findings validate_case_items(const Document& document, const ValidationContext& context) {
  const DocumentNode& node = document.node(context.node);
  if (node.kind() != DocumentNodeKind::Sequence) return {};
  const auto items = node.items();
  std::vector<bool> otherwise(items.size(), false);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const DocumentNode& item = document.node(items[i]);
    if (item.kind() != DocumentNodeKind::Mapping) continue;
    for (const MappingEntry& entry : item.entries()) {
      const DocumentNode& key = document.node(entry.key);
      if (key.kind() == DocumentNodeKind::Text && key.text_value() == "otherwise") {
        otherwise[i] = true;
        break;
      }
    }
  }
  Findings findings;
  // all_of is true for an empty range, so an empty sequence is reported here too.
  if (std::all_of(otherwise.begin(), otherwise.end(), [](bool item) { return item; })) {
    findings.push_back(new_finding(context.path, DiagnosticKind::SchemaCaseItems,
                                   {{"expected", FindingText{"at least one when/then item"}}}));
  }
  // The last item is left out because "otherwise" may stand there. Writing i + 1 < size, not i <
  // size - 1, keeps an empty sequence from wrapping the unsigned size. If items 0 and 1 of two are
  // both marked, the result is the finding above plus one at [0]; if only item 1 of three is
  // marked, there is one at [1].
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    if (!otherwise[i]) continue;
    findings.push_back(new_finding(std::string(context.path) + "[" + std::to_string(i) + "]",
                                   DiagnosticKind::SchemaCaseItems,
                                   {{"expected", FindingText{"otherwise only as the last item"}}}));
  }
  return findings;
}

}  // namespace quelt
