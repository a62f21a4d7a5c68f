// Validation of a node against a type: unions, built-in names, classes,
// named types, lists and dictionaries, and descriptors with constraints.

#include <algorithm>
#include <iterator>
#include <string>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/descriptor_constraints.h"
#include "core/document/document.h"
#include "core/schema/registry_operations.h"
#include "core/schema/render_literal.h"
#include "core/schema/schema_validator.h"
#include "core/schema/type_shorthand.h"
#include "core/schema/validation_memo.h"
#include "core/schema/validation_paths.h"

namespace quelt {

namespace {

// The definitions for which {source: TEXT} counts as the text written short.
bool is_derivation_type(std::optional<std::string_view> name) {
  // Without a type name the answer is no, as for the values of validate_descriptor_value.
  return name && (*name == "derivation" || *name == "untyped_intermediate_derivation" ||
                  *name == "case_result");
}

// An integer fits `float`, but a float does not fit `int`. Bare `list` and `dict` look at the
// node's kind alone, not at what it holds.
bool builtin_admits(std::string_view name, DocumentNodeKind kind) {
  if (name == "str") return kind == DocumentNodeKind::Text;
  if (name == "int") return kind == DocumentNodeKind::Integer;
  if (name == "float") return kind == DocumentNodeKind::Integer || kind == DocumentNodeKind::Float;
  if (name == "bool") return kind == DocumentNodeKind::Bool;
  if (name == "null") return kind == DocumentNodeKind::Null;
  if (name == "list") return kind == DocumentNodeKind::Sequence;
  if (name == "dict") return kind == DocumentNodeKind::Mapping;
  return false;
}

// Gives the whole type as written, brackets included: `list[str]` for a list. Callers look it up
// as a class name or show it in a finding.
std::string_view root_text(const TypeExpression& expression) {
  const auto text = type_node_text(expression, expression.root());
  QUELT_CHECK(text.has_value(), "admitted type node");
  return *text;
}


// A failed alternative of a union, kept until the union is decided. A
// built-in name that does not admit the node's kind keeps only the name:
// most such alternatives are not the one a failed union answers, so their
// finding is made when one is.
struct TriedAlternative {
  Findings findings;
  // The position in the union, not in the list of tried alternatives: the two differ once an
  // active named type was skipped.
  std::size_t alternative = 0;
  // The entries this alternative had added to the validator's trace, put back only if it is
  // chosen.
  std::vector<TraceEntry> trace;
  std::optional<std::string_view> builtin_mismatch = std::nullopt;
};

// The built-in name an alternative's root is, if any. A built-in name is
// never validated as a named type, so it is never active either.
std::optional<std::string_view> root_builtin_name(const TypeExpression& alternative) {
  // A type with brackets has a list or dict node as its root and gives nothing, while bare `list`
  // is a name node and counts as built in.
  const TypeNode& root = alternative.nodes()[alternative.root()];
  if (!std::holds_alternative<TypeNameNode>(root)) return std::nullopt;
  const auto name = type_name_node_text(alternative, root);
  if (!name || !is_builtin_type_name(*name)) return std::nullopt;
  return name;
}

// The text keys of a mapping with at least one entry and text keys only;
// nothing for any other node.
std::optional<std::vector<std::string_view>> text_keys_of(const Document& document,
                                                          const DocumentNode& node) {
  // An empty mapping is refused because a test that all keys are declared holds for no keys at
  // all, and the first class tried would then win.
  if (node.kind() != DocumentNodeKind::Mapping || node.entries().empty()) return std::nullopt;
  std::vector<std::string_view> keys;
  for (const MappingEntry& entry : node.entries()) {
    const DocumentNode& key = document.node(entry.key);
    if (key.kind() != DocumentNodeKind::Text) return std::nullopt;
    keys.push_back(key.text_value());
  }
  return keys;
}

// Chooses which failed alternative's findings a union answers.
std::expected<std::size_t, ValidationFailure> choose_tried(
    SchemaValidator& validator, std::span<const TypeExpression> alternatives,
    std::span<const TriedAlternative> tried, const ValidationContext& context) {
  // Prefers the alternative the writer most likely meant: first one of fitting shape that knows
  // all of the node's keys, then one of fitting shape, then the first tried. For `str | A | B` and
  // a mapping whose two keys only class B declares, B's findings are answered although A failed
  // earlier. The tried list must not be empty, since 0 is returned as an index into it.
  const DocumentNode& node = validator.document.node(context.node);
  if (const auto keys = text_keys_of(validator.document, node)) {
    for (std::size_t i = 0; i < tried.size(); ++i) {
      const TypeExpression& alternative = alternatives[tried[i].alternative];
      QUELT_ASSIGN_OR_RETURN(const bool shape, type_shape_matches(validator, alternative,
                                                                  alternative.root(), context));
      if (!shape) continue;
      QUELT_ASSIGN_OR_RETURN(
          const bool admits,
          type_admits_keys(validator, alternative, alternative.root(), context, *keys));
      if (admits) return i;
    }
  }
  // Reached by nodes without usable text keys and by mappings with a key no alternative knows. A
  // sequence checked against `str | list[int]` gets the findings of the list here.
  for (std::size_t i = 0; i < tried.size(); ++i) {
    const TypeExpression& alternative = alternatives[tried[i].alternative];
    QUELT_ASSIGN_OR_RETURN(const bool shape,
                           type_shape_matches(validator, alternative, alternative.root(), context));
    if (shape) return i;
  }
  return 0;
}

// The long form check of an adopted alternative: a mapping of one text key
// that only restates a value the union accepts written short.
ValidationResult long_form_findings(SchemaValidator& validator,
                                    std::span<const TypeExpression> alternatives,
                                    const TypeExpression& adopted,
                                    std::optional<std::string_view> type_name,
                                    const ValidationContext& context) {
  const Document& document = validator.document;
  const DocumentNode& node = document.node(context.node);
  // With a single alternative there is no other type that could take the short value, so nothing
  // can be redundant.
  if (alternatives.size() < 2 || !validator.report_long_forms ||
      node.kind() != DocumentNodeKind::Mapping || node.entries().size() != 1) {
    return Findings{};
  }
  const MappingEntry& entry = node.entries()[0];
  const DocumentNode& key = document.node(entry.key);
  if (key.kind() != DocumentNodeKind::Text) return Findings{};
  const std::string_view field = key.text_value();
  const bool source_short = is_derivation_type(type_name) && !validator.spec_path_keys;
  const std::string_view adopted_text = root_text(adopted);

  std::optional<std::uint64_t> shorthand;
  bool keyword = false;
  // Only one branch runs: once the adopted type names a class, the source and keyword forms are
  // not looked at, even if no field matches.
  if (const SchemaClass* schema_class = find_schema_class(validator.bundle, adopted_text)) {
    for (const TypeExpression& alternative : alternatives) {
      // The adopted alternative is in this loop too, but its text names a class, for which
      // shorthand_field_of_class answers nothing.
      const ClassField* shorthand_field =
          shorthand_field_of_class(validator.bundle, *schema_class, root_text(alternative));
      if (shorthand_field == nullptr || shorthand_field->key != field) continue;
      // If the class has `path` of type `str` as its only required field and the union also lists
      // `str`, then {path: data} is the long form of the text node `data`.
      shorthand = entry.value;
      if (source_short) {
        // The field's value may itself be a {source: TEXT} mapping. The inner text is then the
        // short form, so both layers are reported in one finding.
        if (const auto text = source_shorthand_value(document, entry.value)) shorthand = *text;
      }
      break;
    }
  } else if (const auto text = source_shorthand_value(document, context.node);
             source_short && text) {
    shorthand = *text;
  } else if (keyword_long_form_alternative(validator.bundle, document, alternatives, adopted, field,
                                           entry.value)) {
    keyword = true;
  }
  if (!shorthand && !keyword) return Findings{};

  // The keyword form has no shorter node to show, so the field name stands for it.
  FindingValue shown = FindingText{std::string(field)};
  if (shorthand) {
    // A list or mapping is rendered to text at once, while a scalar is referred to by its node. A
    // rendering failure returns before the trace entry is pushed.
    if (document.node(*shorthand).is_collection()) {
      QUELT_ASSIGN_OR_RETURN(std::string literal, render_literal(document, *shorthand, 0));
      shown = FindingText{std::move(literal)};
    } else {
      shown = FindingNode{*shorthand};
    }
  }
  push_trace_entry(validator, context,
                   TraceLongForm{std::string(field), shorthand ? *shorthand : entry.key});
  Findings findings;
  findings.push_back(
      new_finding(context.path, DiagnosticKind::SchemaRedundantLongForm,
                  {{"field", FindingText{std::string(field)}}, {"shorthand", std::move(shown)}}));
  return findings;
}

// The memo key of a node validated against a class or a named type.
ValidationMemo::Key memo_key(const SchemaValidator& validator, const ValidationContext& context,
                             ValidationMemo::Target target, std::uint32_t index) {
  // The key has to hold whatever can change the result: the same node checked against the same
  // target may answer differently under other flags, designated keys, active types or paths. A new
  // setting that affects validation must be added here, or a stale answer would be given.
  ValidationMemo::Key key;
  // The address stands for the document, so entries are meaningful only while that document stays
  // where it is.
  key.document = reinterpret_cast<std::uintptr_t>(&validator.document);
  key.node = context.node;
  key.target = target;
  key.target_index = index;
  // Each setting has its own bit: a partial check that reports long forms gives 1 | 4 = 5.
  key.flags = static_cast<std::uint8_t>((context.partial ? 1 : 0) | (validator.layer_mode ? 2 : 0) |
                                        (validator.report_long_forms ? 4 : 0) |
                                        (validator.spec_path_keys ? 8 : 0) |
                                        (validator.emptiness_only ? 16 : 0));
  if (context.designated_key) key.designated_key = std::string(*context.designated_key);
  if (context.element_key) key.element_key = std::string(*context.element_key);
  // A union skips named types already active at its node, so those types are part of the key;
  // types active at other nodes are left out.
  for (const auto& [node, named_type] : validator.active) {
    if (node == context.node) key.active_here.push_back(named_type);
  }
  // The order in which types became active must not split entries: 7 then 3 and 3 then 7 both give
  // 3, 7.
  std::sort(key.active_here.begin(), key.active_here.end());
  // Findings carry their path, but whether there are any is remembered without it, so one entry
  // can serve a node reached under different paths.
  if (!validator.emptiness_only) key.path = std::string(context.path);
  return key;
}

// Validates through the memo: a remembered result is answered when a new
// walk from this depth could not reach the depth limit; otherwise the walk
// runs and its result is remembered.
template <typename Walk>
ValidationResult remembered(SchemaValidator& validator, const ValidationContext& context,
                            ValidationMemo::Target target, std::uint32_t index, Walk walk) {
  // The memo stores no trace entries, so a traced run has to walk again to produce them.
  if (validator.memo == nullptr || validator.trace) return walk();
  ValidationMemo::Key key = memo_key(validator, context, target, index);
  // The reach is how many levels below its start the walk went. A result with reach 5 is reused
  // down to a depth of the limit minus 5; deeper, the walk runs so that it can hit the limit
  // itself.
  if (const ValidationMemo::Result* known = validator.memo->find(key);
      known != nullptr && context.depth + known->reach <= kValidationDepthLimit) {
    // A reused result must count as if it had been walked, or the enclosing walk would remember
    // too small a reach and be reused too deep.
    validator.deepest = std::max(validator.deepest, context.depth + known->reach);
    if (known->clean) return Findings{};
    // A walk that reads only emptiness gets a stand-in for the findings.
    if (validator.emptiness_only) return invalid_type_finding(validator, context, "");
    return known->findings;
  }
  // The deepest level is reset so that the walk measures only what lies below this node, then
  // merged back. With 9 outside, a start at depth 4 and a walk down to 6, the reach is 2 and the
  // value returns to 9.
  const std::uint32_t outer_deepest = validator.deepest;
  validator.deepest = context.depth;
  ValidationResult result = walk();
  const std::uint32_t reach = validator.deepest - context.depth;
  validator.deepest = std::max(outer_deepest, validator.deepest);
  // Failures such as the depth limit are passed on but not remembered, so only completed walks are
  // reused.
  if (result) {
    ValidationMemo::Result remembered_result{result->empty(), reach, {}};
    // When only emptiness is read, the findings are dropped and the clean flag alone is kept. The
    // emptiness bit in the key stops a full run from picking up such an entry.
    if (!validator.emptiness_only) remembered_result.findings = *result;
    validator.memo->remember(std::move(key), std::move(remembered_result));
  }
  return result;
}

// The path of a list item: named by its `name` (else `id`) entry when it
// has one, by its position otherwise.
std::expected<std::string, ValidationFailure> item_path(const SchemaValidator& validator,
                                                        std::string_view path, std::uint64_t item,
                                                        std::size_t position) {
  const Document& document = validator.document;
  const DocumentNode& node = document.node(item);
  const MappingEntry* named = nullptr;
  if (node.kind() == DocumentNodeKind::Mapping) {
    // The identities form the outer loop, so `name` wins even when `id` is written first: {id: 7,
    // name: load} is named by `load`.
    for (const std::string_view identity : {std::string_view("name"), std::string_view("id")}) {
      for (const MappingEntry& entry : node.entries()) {
        const DocumentNode& key = document.node(entry.key);
        if (key.kind() == DocumentNodeKind::Text && key.text_value() == identity) {
          named = &entry;
          break;
        }
      }
      if (named != nullptr) break;
    }
  }
  if (named != nullptr) {
    const DocumentNode& value = document.node(named->value);
    // With specification path keys only a text value names the item, and any other value falls
    // through to the position. In the other mode the value is rendered whatever its kind, and
    // booleans and integers are marked as an index.
    if (validator.spec_path_keys) {
      if (value.kind() == DocumentNodeKind::Text) return join_path_key(path, value.text_value());
    } else {
      QUELT_ASSIGN_OR_RETURN(const std::string text,
                             render_key_text(document.nodes(), named->value));
      const bool index =
          value.kind() == DocumentNodeKind::Bool || value.kind() == DocumentNodeKind::Integer;
      return join_path_plain(path, text, index);
    }
  }
  // The third item of `steps` without an identity becomes `steps[2]`, since positions count from
  // 0.
  return std::string(path) + "[" + std::to_string(position) + "]";
}

// The class or named type a name resolves to, none when it resolves to
// neither. The slot of the name's text remembers the answer: a name's
// resolution depends on its bytes alone, and the bytes are compared with
// the resolved name's before the slot is believed.
ResolvedTypeName resolve_type_name(SchemaValidator& validator, std::string_view name) {
  // The slot is picked by the address of the name's bytes, so the same name in the same expression
  // finds it again. Different names can share a slot; the later one overwrites it, which costs a
  // lookup and not a wrong answer.
  ResolvedTypeName& slot =
      validator.resolved_names[(reinterpret_cast<std::uintptr_t>(name.data()) >> 3) %
                               validator.resolved_names.size()];
  // Only successful answers are stored, so a slot with a text has a class or a named type, and the
  // null test must come first for the last comparison to be valid. That comparison reads the bytes
  // again because the same address may hold another text by now.
  if (slot.text != nullptr && slot.text == name.data() && slot.size == name.size() &&
      name == (slot.schema_class != nullptr ? std::string_view(slot.schema_class->name)
                                            : std::string_view(slot.named_type->name))) {
    return slot;
  }
  ResolvedTypeName resolved{name.data(), name.size(), find_schema_class(validator.bundle, name),
                            nullptr, 0};
  // The class is looked up first, so it wins over a named type of the same name.
  if (resolved.schema_class == nullptr) {
    const auto named = find_named_type(validator.bundle, name);
    if (!named) return ResolvedTypeName{};
    resolved.named_type = named->second;
    resolved.named_index = named->first;
  }
  slot = resolved;
  return resolved;
}

// The named type an alternative's root names, with its position.
std::optional<std::pair<std::uint32_t, const NamedType*>> root_named_type_entry(
    SchemaValidator& validator, const TypeExpression& expression) {
  // A list or dict root has no name and gives nothing, even if a named type stands inside the
  // brackets.
  const auto name = type_name_node_text(expression, expression.root_node());
  if (!name) return std::nullopt;
  const ResolvedTypeName resolved = resolve_type_name(validator, *name);
  // The caller needs the position to ask whether the type is active at the node.
  if (resolved.named_type != nullptr) return std::pair{resolved.named_index, resolved.named_type};
  // A class name may also name a named type.
  if (resolved.schema_class != nullptr) return find_named_type(validator.bundle, *name);
  return std::nullopt;
}

// Tries the built-in names, then classes, then named types. A name that is none of these is a
// failure of the validation itself and not a finding about the document.
ValidationResult validate_name(SchemaValidator& validator, std::string_view name,
                               const ValidationContext& context) {
  if (is_builtin_type_name(name)) {
    if (builtin_admits(name, validator.document.node(context.node).kind())) return Findings{};
    return invalid_type_finding(validator, context, name);
  }
  const ResolvedTypeName resolved = resolve_type_name(validator, name);
  if (const SchemaClass* schema_class = resolved.schema_class) {
    // The memo identifies a class by its position, so the class pointer has to point into the
    // bundle's own class array.
    const auto index = static_cast<std::uint32_t>(schema_class - validator.bundle.classes().data());
    return remembered(validator, context, ValidationMemo::Target::Class, index, [&] {
      return validate_class_mapping(validator, schema_class->fields, schema_class->name, context);
    });
  }
  if (const NamedType* named_type = resolved.named_type) {
    return remembered(validator, context, ValidationMemo::Target::NamedType, resolved.named_index,
                      [&] {
                        // The position goes along with the type, as it is what the active list
                        // stores.
                        return validate_operation_arguments(validator, named_type->name,
                                                            resolved.named_index, *named_type,
                                                            context);
                      });
  }
  return std::unexpected(unresolved_type_name_failure());
}

// A node that is no sequence gets one finding for the list itself. Otherwise the items' findings
// are joined in item order, and a failure in one item ends the whole list.
ValidationResult validate_list(SchemaValidator& validator, const TypeExpression& expression,
                               std::uint32_t element, const ValidationContext& context) {
  const DocumentNode& node = validator.document.node(context.node);
  if (node.kind() != DocumentNodeKind::Sequence) {
    return invalid_type_finding(validator, context, "list");
  }
  Findings findings;
  const auto items = node.items();
  for (std::size_t position = 0; position < items.size(); ++position) {
    QUELT_ASSIGN_OR_RETURN(std::string path,
                           item_path(validator, context.path, items[position], position));
    ValidationContext child = child_context(context, items[position], path);
    // A list does not use its element key itself: it hands the key down one level, where it
    // becomes the designated key of each item.
    child.designated_key = context.element_key;
    auto item = validate_container(validator, expression, element, child);
    if (!item) return item;
    std::move(item->begin(), item->end(), std::back_inserter(findings));
  }
  return findings;
}

// Checks the key and the value of each entry as nodes of their own, the key's findings first. A
// failure in either ends the dictionary.
ValidationResult validate_dict(SchemaValidator& validator, const TypeExpression& expression,
                               const TypeDictNode& dict, const ValidationContext& context) {
  const Document& document = validator.document;
  const DocumentNode& node = document.node(context.node);
  if (node.kind() != DocumentNodeKind::Mapping) {
    return invalid_type_finding(validator, context, "dict");
  }
  Findings findings;
  for (const MappingEntry& entry : node.entries()) {
    QUELT_ASSIGN_OR_RETURN(const std::string key_text,
                           render_key_text(document.nodes(), entry.key));
    // A key gets its own path, so its findings can be told from the value's: key `b` under `a` is
    // `a.key(b)`, and at the root `key(b)`.
    std::string key_path = context.path.empty() ? std::string() : std::string(context.path) + ".";
    key_path += "key(" + key_text + ")";
    auto key = validate_container(validator, expression, dict.key,
                                  child_context(context, entry.key, key_path));
    if (!key) return key;
    std::move(key->begin(), key->end(), std::back_inserter(findings));
    // The key has been checked by now, so a layer that clears an entry must still use a valid key;
    // only the value's type is passed over.
    if (validator.layer_mode && document.node(entry.value).kind() == DocumentNodeKind::Null) {
      continue;  // the entry clears the inherited one
    }
    std::string value_path =
        entry_key_path(context.path, document.node(entry.key), key_text, validator.spec_path_keys);
    auto value = validate_container(validator, expression, dict.value,
                                    child_context(context, entry.value, value_path));
    if (!value) return value;
    std::move(value->begin(), value->end(), std::back_inserter(findings));
  }
  return findings;
}

// Pushes a named type as active at a node for the life of a test.
template <typename Test>
std::expected<bool, ValidationFailure> with_active(SchemaValidator& validator, std::uint64_t node,
                                                   std::uint32_t named_type, Test test) {
  // A type met again at the same node answers no, which ends the recursion of a type that lists
  // itself: for A defined as `A | str`, the inner A is refused and `str` decides.
  if (is_active(validator, node, named_type)) return false;
  validator.active.emplace_back(node, named_type);
  auto answer = test();
  // Failures come back as values, so the entry is removed on that way out too. It takes off the
  // last entry, so the test must leave the list as it found it.
  validator.active.pop_back();
  return answer;
}

}  // namespace

// Takes the first alternative without findings, so the order of a union matters. If none fits, the
// findings of one chosen alternative are answered, not those of all of them.
ValidationResult validate_typed_node(SchemaValidator& validator,
                                     std::span<const TypeExpression> alternatives,
                                     std::optional<std::string_view> type_name,
                                     const ValidationContext& context) {
  // Exceeding the depth is a failure, not a finding, so a union cannot treat it as an alternative
  // that merely did not fit.
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }

  std::vector<TriedAlternative> tried;
  std::optional<std::size_t> adopted;
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const TypeExpression& alternative = alternatives[i];
    const std::optional<std::string_view> builtin = root_builtin_name(alternative);
    if (!builtin) {
      // An alternative whose named type is already being checked at this node is passed over,
      // since trying it would come back here without end. It leaves no entry among the tried ones.
      if (const auto named = root_named_type_entry(validator, alternative);
          named && is_active(validator, context.node, named->first)) {
        continue;
      }
    }
    // A built-in name admits the node or not without a walk.
    if (builtin) {
      if (builtin_admits(*builtin, validator.document.node(context.node).kind())) {
        adopted = i;
        break;
      }
      // Only the name is kept, and its findings stay empty until the union has chosen this
      // alternative.
      tried.push_back(TriedAlternative{{}, i, {}, builtin});
      continue;
    }
    // Marks where this alternative's trace entries begin, so they can be cut off again if it
    // fails.
    const std::size_t trace_length = validator.trace ? validator.trace->size() : 0;
    auto findings = validate_container(validator, alternative, alternative.root(), context);
    // A failure ends the union at once, even if a later alternative would have fitted.
    if (!findings) return findings;
    if (findings->empty()) {
      adopted = i;
      break;
    }
    TriedAlternative failed{std::move(*findings), i, {}};
    if (validator.trace) {
      auto& trace = *validator.trace;
      const auto first = trace.begin() + static_cast<std::ptrdiff_t>(trace_length);
      // The entries are moved out and then erased, so a later alternative that fits leaves a trace
      // without the remains of the failed ones.
      failed.trace.assign(std::make_move_iterator(first), std::make_move_iterator(trace.end()));
      trace.erase(first, trace.end());
    }
    tried.push_back(std::move(failed));
  }

  // The findings of earlier alternatives are dropped here. What can still be reported is that a
  // valid value was written longer than needed.
  if (adopted) {
    return long_form_findings(validator, alternatives, alternatives[*adopted], type_name, context);
  }
  // Nothing was tried when each alternative was skipped as active. The finding then names the
  // whole union, joined as in `a | b`.
  if (tried.empty()) {
    std::string expected;
    for (std::size_t i = 0; i < alternatives.size(); ++i) {
      if (i > 0) expected += " | ";
      expected += root_text(alternatives[i]);
    }
    return invalid_type_finding(validator, context, expected);
  }
  QUELT_ASSIGN_OR_RETURN(const std::size_t chosen,
                         choose_tried(validator, alternatives, tried, context));
  TriedAlternative& answer = tried[chosen];
  // The postponed finding is made now, and only for the alternative that was chosen.
  if (answer.builtin_mismatch) {
    return invalid_type_finding(validator, context, *answer.builtin_mismatch);
  }
  if (validator.trace) {
    // Only the chosen alternative's entries return to the trace, so it matches the findings
    // answered.
    std::move(answer.trace.begin(), answer.trace.end(), std::back_inserter(*validator.trace));
  }
  return std::move(answer.findings);
}

// Checks a node against one node of a type tree. Lists and dictionaries call back into it for
// their inner types, passing the same expression with a child's index, while names lead on to
// classes and named types.
ValidationResult validate_container(SchemaValidator& validator, const TypeExpression& expression,
                                    std::uint32_t type_node, const ValidationContext& context) {
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }
  QUELT_CHECK_LT(type_node, expression.nodes().size(), "admitted type node");
  const TypeNode& node = expression.nodes()[type_node];
  if (std::holds_alternative<TypeNameNode>(node)) {
    const auto name = type_name_node_text(expression, node);
    QUELT_CHECK(name.has_value(), "admitted type node");
    return validate_name(validator, *name, context);
  }
  if (const auto* list = std::get_if<TypeListNode>(&node)) {
    return validate_list(validator, expression, list->element, context);
  }
  return validate_dict(validator, expression, std::get<TypeDictNode>(node), context);
}

ValidationResult validate_descriptor_value(SchemaValidator& validator, std::uint32_t descriptor,
                                           const ValidationContext& context) {
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }
  const SchemaDefinition& definition = validator.bundle.definition(descriptor);
  auto findings = validate_typed_node(validator, definition.descriptor.types, std::nullopt, context);
  // Constraints are checked only once the type fits, so a value of the wrong type gets type
  // findings and no constraint findings on top.
  if (!findings || !findings->empty()) return findings;
  return check_descriptor_constraints(validator.bundle, validator.document, descriptor,
                                      context.node, context.path, ConstraintFamily::Descriptor);
}

// Looks at the node's kind and never at its children: any sequence matches `list[int]`, whatever
// it holds. That is enough for choosing between failed alternatives.
std::expected<bool, ValidationFailure> type_shape_matches(SchemaValidator& validator,
                                                          const TypeExpression& expression,
                                                          std::uint32_t type_node,
                                                          const ValidationContext& context) {
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }
  QUELT_CHECK_LT(type_node, expression.nodes().size(), "admitted type node");
  const TypeNode& node = expression.nodes()[type_node];
  const DocumentNodeKind kind = validator.document.node(context.node).kind();
  if (std::holds_alternative<TypeListNode>(node)) return kind == DocumentNodeKind::Sequence;
  if (std::holds_alternative<TypeDictNode>(node)) return kind == DocumentNodeKind::Mapping;
  // List and dict nodes have returned above, so the node is a name and its text is present.
  const std::string_view name = *type_name_node_text(expression, node);
  if (is_builtin_type_name(name)) return builtin_admits(name, kind);
  // Classes and registries are both written as mappings, so the kind decides. Other named types
  // have to be followed into their definition.
  if (find_schema_class(validator.bundle, name) != nullptr)
    return kind == DocumentNodeKind::Mapping;
  const auto named = find_named_type(validator.bundle, name);
  if (!named) return false;
  if (named->second->kind == NamedTypeKind::Registry) return kind == DocumentNodeKind::Mapping;
  // The type is marked active while its definition is examined, so a definition that leads back to
  // it at this node ends with no.
  return with_active(validator, context.node, named->first, [&] {
    return definition_shape_matches(validator, named->second->index, context);
  });
}

std::expected<bool, ValidationFailure> definition_shape_matches(SchemaValidator& validator,
                                                                std::uint32_t definition,
                                                                const ValidationContext& context) {
  for (const TypeExpression& alternative :
       validator.bundle.definition(definition).descriptor.types) {
    auto shape = type_shape_matches(validator, alternative, alternative.root(), context);
    // Stops at the first match or failure; only a plain no moves on to the next alternative.
    if (!shape || *shape) return shape;
  }
  return false;
}

// Tells whether a name's class, registry or definition knows all the given keys. The keys' values
// are not examined, nor whether a required field is absent.
std::expected<bool, ValidationFailure> type_admits_keys(SchemaValidator& validator,
                                                        const TypeExpression& expression,
                                                        std::uint32_t type_node,
                                                        const ValidationContext& context,
                                                        std::span<const std::string_view> keys) {
  if (validation_depth_exceeded(validator, context.depth)) {
    return std::unexpected(validation_depth_failure());
  }
  QUELT_CHECK_LT(type_node, expression.nodes().size(), "admitted type node");
  const TypeNode& node = expression.nodes()[type_node];
  const auto name = type_name_node_text(expression, node);
  // Lists, dictionaries and built-in names declare no keys of their own, so even `dict`, which
  // would take any mapping, answers no.
  if (!name || is_builtin_type_name(*name)) return false;
  if (const SchemaClass* schema_class = find_schema_class(validator.bundle, *name)) {
    // A class with fields `path` and `format` admits the key `path` alone, but not `path` together
    // with `size`.
    return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) {
      return std::any_of(schema_class->fields.begin(), schema_class->fields.end(),
                         [&](const ClassField& field) { return field.key == key; });
    });
  }
  const auto named = find_named_type(validator.bundle, *name);
  if (!named) return false;
  if (named->second->kind == NamedTypeKind::Registry) {
    return registry_has_operations(validator.bundle.registries()[named->second->index], keys);
  }
  // Guarded like the shape test, since definitions can lead back to the same named type here as
  // well.
  return with_active(validator, context.node, named->first, [&] {
    return definition_admits_keys(validator, named->second->index, context, keys);
  });
}

// One alternative has to know all the keys by itself: if one declares `a` and another `b`, a
// mapping with both is not admitted.
std::expected<bool, ValidationFailure> definition_admits_keys(
    SchemaValidator& validator, std::uint32_t definition, const ValidationContext& context,
    std::span<const std::string_view> keys) {
  for (const TypeExpression& alternative :
       validator.bundle.definition(definition).descriptor.types) {
    auto admits = type_admits_keys(validator, alternative, alternative.root(), context, keys);
    if (!admits || *admits) return admits;
  }
  return false;
}

}  // namespace quelt
