/*
 * Assembles diagnostics from a kind, one or more specification paths and a JSON context. Most
 * builders create the context from one or two fixed entries, some then add the owner of the lookup
 * through `reference_context_entry`, and `diagnostic_with` moves the parts into place. The range
 * declaration builder instead starts from `new_diagnostic_at_path` and extends that diagnostic's
 * context directly.
 */
#include "core/specification/lookup_diagnostic.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {

namespace {

// Keeps the order and any duplicates of the input; an empty span gives an empty array, so the
// context key is still present.
JsonValue text_array(std::span<const std::string> texts) {
  JsonArray array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.push_back(json_string_value(text));
  return JsonValue::array(std::move(array));
}

// Takes the paths and context by value so that callers can move them in; every member not assigned
// here keeps its default.
Diagnostic diagnostic_with(DiagnosticKind kind, std::vector<std::string> paths,
                           JsonObject context) {
  Diagnostic diagnostic;
  diagnostic.code = kind;
  diagnostic.spec_paths = std::move(paths);
  diagnostic.context = std::move(context);
  return diagnostic;
}

std::vector<std::string> one_path(std::string_view path) { return {std::string(path)}; }

std::vector<std::string> path_list(std::span<const std::string> paths) {
  return {paths.begin(), paths.end()};
}

}  // namespace

// A switch is used instead of a cast so that an unknown byte cannot produce an enumerator outside
// the declared three. Code 7 becomes Unnamed, which converts back to 2 and not to 7.
ContextReferenceKind context_reference_kind_from_code(std::uint8_t code) {
  switch (code) {
    case 0:
      return ContextReferenceKind::Intermediate;
    case 1:
      return ContextReferenceKind::Variable;
    default:
      return ContextReferenceKind::Unnamed;
  }
}

// The enumerator values double as the byte codes, so renumbering them must go together with the
// switch in `context_reference_kind_from_code`.
std::uint8_t context_reference_kind_code(ContextReferenceKind kind) {
  return static_cast<std::uint8_t>(kind);
}

// The key is copied into an owned string and the value is moved, so the key's view only has to
// last for the call.
JsonObject json_object_from_one_entry(std::pair<std::string_view, JsonValue> entry) {
  JsonObject object;
  insert_json_object_entry(object, std::string(entry.first), std::move(entry.second));
  return object;
}

JsonObject json_object_from_two_entries(std::pair<std::string_view, JsonValue> first,
                                        std::pair<std::string_view, JsonValue> second) {
  JsonObject object;
  insert_json_object_entry(object, std::string(first.first), std::move(first.second));
  insert_json_object_entry(object, std::string(second.first), std::move(second.second));
  return object;
}

// The kind alone decides whether an entry is written: an Intermediate or Variable reference with
// an empty name still adds its key, with an empty text.
void reference_context_entry(const ContextReference& reference, JsonObject& context) {
  switch (reference.kind) {
    case ContextReferenceKind::Intermediate:
      insert_json_object_entry(context, "intermediate", json_string_value(reference.name));
      return;
    case ContextReferenceKind::Variable:
      insert_json_object_entry(context, "variable", json_string_value(reference.name));
      return;
    case ContextReferenceKind::Unnamed:
      return;
  }
}

// Only the path varies; the missing field and the class are fixed texts in the context.
Diagnostic intermediate_class_context(std::string_view path) {
  return diagnostic_with(
      DiagnosticKind::IntermediateKeyRequired, one_path(path),
      json_object_from_two_entries({"field", json_string_value("key")},
                                   {"class", json_string_value("intermediate_class")}));
}

Diagnostic lookup_pair_field_required_diagnostic(std::string_view path, std::string_view field) {
  // Any text other than "key" selects the derivations kind, while the context repeats the text as
  // given. Passing "derivations" therefore gives LookupPairDerivationsRequired with "field":
  // "derivations".
  const DiagnosticKind kind = field == "key" ? DiagnosticKind::LookupPairKeyRequired
                                             : DiagnosticKind::LookupPairDerivationsRequired;
  return diagnostic_with(
      kind, one_path(path),
      json_object_from_two_entries({"field", json_string_value(field)},
                                   {"class", json_string_value("intermediate_class")}));
}

// Several paths may be involved; they are kept in the order given, and an empty span leaves the
// diagnostic without a path.
Diagnostic lookup_pair_construct_diagnostic(std::span<const std::string> paths,
                                            std::string_view intermediate,
                                            std::string_view construct) {
  return diagnostic_with(
      DiagnosticKind::LookupPairConstruct, path_list(paths),
      json_object_from_two_entries({"intermediate", json_string_value(intermediate)},
                                   {"construct", json_string_value(construct)}));
}

Diagnostic lookup_absence_conflict_diagnostic(std::string_view first_path,
                                              std::string_view second_path,
                                              const ContextReference& reference,
                                              std::string_view dataset) {
  JsonObject context = json_object_from_one_entry({"dataset", json_string_value(dataset)});
  // The reference uses the key "intermediate" or "variable", so it cannot replace the "dataset"
  // entry already there.
  reference_context_entry(reference, context);
  return diagnostic_with(DiagnosticKind::LookupAbsenceConflict,
                         {std::string(first_path), std::string(second_path)}, std::move(context));
}

// Both places are reported, in argument order, and the repeated identifier is the sole context
// entry.
Diagnostic lookup_pair_side_repeated_diagnostic(std::string_view first_path,
                                                std::string_view second_path,
                                                std::string_view identifier) {
  return diagnostic_with(DiagnosticKind::LookupPairSideRepeated,
                         {std::string(first_path), std::string(second_path)},
                         json_object_from_one_entry({"identifier", json_string_value(identifier)}));
}

Diagnostic declared_missing_diagnostic(std::string_view path, const ContextReference& reference,
                                       std::span<const std::string> declared,
                                       std::span<const std::string> missing) {
  JsonObject context = json_object_from_two_entries({"declared", text_array(declared)},
                                                    {"missing", text_array(missing)});
  // A Variable reference loses its name here: the context holds "declared", "missing" and
  // "operation". An Intermediate one adds its name under "intermediate", and an Unnamed one leaves
  // just the two lists.
  if (reference.kind == ContextReferenceKind::Variable) {
    insert_json_object_entry(context, "operation", json_string_value("source"));
  } else {
    reference_context_entry(reference, context);
  }
  return diagnostic_with(DiagnosticKind::LookupSelectionUnpaired, one_path(path),
                         std::move(context));
}

Diagnostic lookup_range_declaration_diagnostic(std::string_view path,
                                               const ContextReference& owner) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::LookupRangeDeclaration, path);
  diagnostic.with("expected", JsonValue::string("at least one of lower, upper"));
  // The owner is written straight into the context after "expected" is set; the keys differ, so
  // both remain, and an unnamed owner leaves "expected" as it is.
  reference_context_entry(owner, diagnostic.context);
  return diagnostic;
}

// The construct is always named, while the owner is added only if the reference has a kind to
// name; all given paths are kept in order.
Diagnostic lookup_nearest_selection_diagnostic(std::span<const std::string> paths,
                                               const ContextReference& reference,
                                               std::string_view construct) {
  JsonObject context = json_object_from_one_entry({"construct", json_string_value(construct)});
  reference_context_entry(reference, context);
  return diagnostic_with(DiagnosticKind::LookupNearestSelection, path_list(paths),
                         std::move(context));
}

// The "expected" text is fixed, so the dataset and the reference are what tell two such
// diagnostics at the same path apart.
Diagnostic match_pair_diagnostic(std::string_view path, const ContextReference& reference,
                                 std::string_view dataset) {
  JsonObject context =
      json_object_from_two_entries({"dataset", json_string_value(dataset)},
                                   {"expected", json_string_value("at least one match pair")});
  reference_context_entry(reference, context);
  return diagnostic_with(DiagnosticKind::LookupEmptyKey, one_path(path), std::move(context));
}

// The fields are written as an array even when there is just one, so a consumer can read "fields"
// the same way for any count.
Diagnostic lookup_pair_side_diagnostic(std::string_view path, std::string_view intermediate,
                                       std::span<const std::string> fields) {
  return diagnostic_with(
      DiagnosticKind::LookupPairSide, one_path(path),
      json_object_from_two_entries({"intermediate", json_string_value(intermediate)},
                                   {"fields", text_array(fields)}));
}

}  // namespace quelt
