// Validation of a mapping against the fields of a class, and the helpers
// every validation step shares.

#include <algorithm>
#include <iterator>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/document/document.h"
#include "core/schema/schema_validator.h"
#include "core/schema/validation_paths.h"

namespace quelt {

namespace {

constexpr std::string_view kParentsHint =
    "write at most one parent per file; replace parents: [organization.yaml, compound.yaml] "
    "with parent: compound.yaml in the entry and parent: organization.yaml in compound.yaml; "
    "organization.yaml has no parent; a fragment that several files share goes under include "
    "and names no parent";

bool names_field(std::span<const ClassField> fields, std::string_view key) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const ClassField& field) { return field.key == key; });
}

}  // namespace

// The depth is recorded before it is compared, so a refused depth also shows in deepest. A depth
// equal to the limit still passes; only one beyond it is refused.
bool validation_depth_exceeded(SchemaValidator& validator, std::uint32_t depth) {
  validator.deepest = std::max(validator.deepest, depth);
  return depth > kValidationDepthLimit;
}

// Builds the context for a value one level below the parent. The designated key is not passed on,
// because it applies to the parent's own mapping only, while partial is inherited unchanged.
ValidationContext child_context(const ValidationContext& parent, std::uint64_t node,
                                std::string_view path) {
  ValidationContext child;
  child.path = path;
  child.node = node;
  child.depth = parent.depth + 1;
  child.partial = parent.partial;
  return child;
}

// An empty path stands for the document root and is written as "$", so a finding made here never
// has an empty path.
ValidationFinding new_finding(std::string_view path, DiagnosticKind kind,
                              std::vector<FindingContextEntry> context) {
  return ValidationFinding{path.empty() ? std::string("$") : std::string(path), kind,
                           std::move(context)};
}

Findings invalid_type_finding(const SchemaValidator& validator, const ValidationContext& context,
                              std::string_view expected) {
  Findings findings;
  findings.push_back(
      new_finding(context.path, DiagnosticKind::SchemaInvalidFieldType,
                  {{"expected", FindingText{std::string(expected)}},
                   {"actual", FindingNodeKind{validator.document.node(context.node).kind()}}}));
  return findings;
}

// A known since changes two things together: the finding takes the kind for a field of a later
// version, and its context gains that version as text. A since of 3 becomes "1.3".
ValidationFinding unknown_field_finding(std::string_view path, std::string_view key,
                                        std::string_view class_name,
                                        std::optional<std::uint32_t> since) {
  std::vector<FindingContextEntry> context = {
      {"field", FindingText{std::string(key)}},
      {"class", FindingText{std::string(class_name)}},
      {"identifier", FindingText{std::string(key)}},
  };
  if (class_name == "root_class" && key == "parents") {
    context.push_back({"hint", FindingText{std::string(kParentsHint)}});
  }
  if (since) context.push_back({"since", FindingText{"1." + std::to_string(*since)}});
  return new_finding(
      path, since ? DiagnosticKind::SchemaUnknownFieldSince : DiagnosticKind::SchemaUnknownField,
      std::move(context));
}

// Does nothing when no trace is kept. With TraceDefinitions::Expressions, an entered named type is
// dropped unless it is a definition of kind Expression, so entered registries are left out; events
// of other kinds pass this filter untouched.
void push_trace_entry(SchemaValidator& validator, const ValidationContext& context,
                      TraceEvent event) {
  if (!validator.trace) return;
  if (validator.trace_definitions == TraceDefinitions::Expressions) {
    if (const auto* entered = std::get_if<TraceDefinitionEntry>(&event)) {
      QUELT_CHECK_LT(entered->named_type, validator.bundle.named_types().size(),
                     "a traced named type is in range");
      const NamedType& named = validator.bundle.named_types()[entered->named_type];
      if (named.kind != NamedTypeKind::Definition ||
          validator.bundle.definition(named.index).descriptor.kind != DefinitionKind::Expression) {
        return;
      }
    }
  }
  std::string path;
  if (validator.trace_paths == TracePaths::Kept) path = context.path;
  validator.trace->push_back(TraceEntry{std::move(event), std::move(path), context.node});
}

// The node and the type must both match. The same node being validated under another type does not
// count as active, and neither does the same type on another node.
bool is_active(const SchemaValidator& validator, std::uint64_t node, std::uint32_t named_type) {
  return std::find(validator.active.begin(), validator.active.end(),
                   ActivePair{node, named_type}) != validator.active.end();
}

// Works in two passes: the class's fields in declared order, which finds bad and missing values,
// then the mapping's entries in document order, which finds unknown keys. Faults of the document
// come back as findings in a successful result; an unexpected result means that validation itself
// could not go on.
ValidationResult validate_class_mapping(SchemaValidator& validator,
                                        std::span<const ClassField> fields,
                                        std::string_view class_name,
                                        const ValidationContext& context) {
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }
  const Document& document = validator.document;
  const DocumentNode& mapping = document.node(context.node);
  // A value that is not a mapping gives this single finding. Going on would report each required
  // field as missing on top of it.
  if (mapping.kind() != DocumentNodeKind::Mapping) {
    return invalid_type_finding(validator, context, class_name);
  }

  // A designated key that names no field of this class does not apply here.
  std::optional<std::string_view> designated = context.designated_key;
  bool partial = context.partial;
  // Dropping the key also ends partial checking for this mapping. With partial set and a
  // designated key "x" that the class lacks, all the missing required fields are reported again,
  // and the values below are checked as complete ones.
  if (designated && !names_field(fields, *designated)) {
    partial = false;
    designated.reset();
  }

  Findings findings;
  for (const ClassField& field : fields) {
    const auto field_path = [&] { return join_path_plain(context.path, field.key, false); };
    const TypeDescriptor& descriptor = validator.bundle.definition(field.definition).descriptor;
    const MappingEntry* entry = find_text_entry(document, mapping, field.key);
    if (entry != nullptr) {
      // Outside layer mode a null takes the normal route below and is checked against the field's
      // type like any other value.
      if (validator.layer_mode && document.node(entry->value).kind() == DocumentNodeKind::Null) {
        // A null clears the inherited field; a required field cannot be cleared.
        if (descriptor.required) {
          findings.push_back(new_finding(field_path(), DiagnosticKind::SchemaLayerInvalidClear,
                                         {{"field", FindingText{field.key}}}));
        }
        continue;
      }
      const std::string path = field_path();
      // child_context is not used here because it would copy context.partial, while the values
      // below must see the local partial, which may just have been turned off.
      ValidationContext child;
      child.path = path;
      child.node = entry->value;
      child.depth = context.depth + 1;
      child.partial = partial;
      // The visit is recorded before the value is validated, so a field stands in the trace ahead
      // of everything found beneath it.
      push_trace_entry(validator, child,
                       TraceFieldVisit{field.definition, class_name, field.key});
      auto value = validate_descriptor_value(validator, field.definition, child);
      // A failure ends the whole mapping and discards the findings gathered so far, whereas
      // findings are appended and the loop goes on to the next field.
      if (!value) return value;
      std::move(value->begin(), value->end(), std::back_inserter(findings));
      continue;
    }
    // A complete mapping has all its required fields checked. A partial one with designated key
    // "id" reports only a missing "id", and a partial one without a designated key reports no
    // missing field at all.
    const bool checked = !partial || (designated && *designated == field.key);
    if (checked && descriptor.required) {
      findings.push_back(new_finding(
          field_path(), DiagnosticKind::SchemaMissingRequiredField,
          {{"field", FindingText{field.key}}, {"class", FindingText{std::string(class_name)}}}));
    }
  }

  for (const MappingEntry& entry : mapping.entries()) {
    const DocumentNode& key = document.node(entry.key);
    const bool text_key = key.kind() == DocumentNodeKind::Text;
    // Known keys were dealt with in the first pass. A key that is not text can never name a field,
    // so it always falls through to the unknown-field finding.
    if (text_key && names_field(fields, key.text_value())) continue;
    std::optional<std::uint32_t> since;
    // schema_bundle_for_version removes fields newer than the declared version from the class and
    // records them as gated. Such a field therefore arrives here as unknown, and this lookup is
    // what lets the finding name the version that introduced it.
    if (text_key) since = find_gated_field(validator.bundle, class_name, key.text_value());
    QUELT_ASSIGN_OR_RETURN(const std::string key_text,
                           render_key_text(document.nodes(), entry.key));
    const std::string path = entry_key_path(context.path, key, key_text, validator.spec_path_keys);
    findings.push_back(unknown_field_finding(path, key_text, class_name, since));
  }
  return findings;
}

}  // namespace quelt
