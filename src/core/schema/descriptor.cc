/*
 * Reads one schema declaration, a mapping node of a document, into a checked TypeDescriptor.
 * parse_type_definition drives the work: it checks the keys, reads the type alternatives, then the
 * constraints, which are judged against the texts of those alternatives, and last the keys special
 * to the mode. Faults in the declaration gather in one findings list, so a single pass can report
 * several, while a refusal returns at once and drops what was gathered. The descriptor is filled
 * along the way and handed out only if the list is still empty at the end.
 */
#include "core/schema/descriptor.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/internal_error.h"
#include "core/document/language.h"
#include "core/document/document.h"

namespace quelt {

namespace {

constexpr std::array<std::string_view, 7> kCommonKeys = {
    "type", "size", "values", "pattern", "default", "min_length", "description"};

// Indexed by the code of DefinitionKind, and the position found here is cast back to a kind, so
// the order must follow the enumeration: "value" at index 3 is DefinitionKind::Value.
constexpr std::array<std::string_view, 6> kKindTexts = {"expression", "name", "identifier",
                                                        "value",      "path", "structure"};

bool accepts_key(DescriptorMode mode, std::string_view key) {
  for (std::string_view common : kCommonKeys) {
    if (common == key) return true;
  }
  switch (mode) {
    case DescriptorMode::FieldMode:
      return key == "required" || key == "since";
    case DescriptorMode::DefinitionMode:
      return key == "kind";
    case DescriptorMode::OperationMode:
      return false;
  }
  // Reached only by a mode value outside the enumeration, since each named mode returns from the
  // switch.
  return false;
}

// Looks at the sign of the integer's text alone. No number is computed, so an integer of any
// length passes without overflow.
bool is_non_negative_integer(const DocumentNode& node) {
  return node.kind() == DocumentNodeKind::Integer && !node.integer_text().starts_with('-');
}

DescriptorFinding finding(DescriptorFindingKind kind) { return DescriptorFinding{.kind = kind}; }

// Judges by spelling, and expects outer white space to be gone: "list[str]" and "dict" pass, while
// the name of a definition that is itself a list does not.
bool is_container_text(std::string_view trimmed) {
  return trimmed == "list" || trimmed == "dict" || trimmed.starts_with("list[") ||
         trimmed.starts_with("dict[");
}

}  // namespace

std::string_view definition_kind_text(DefinitionKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  QUELT_CHECK_LT(index, kKindTexts.size(), "a definition kind is one of six");
  return kKindTexts[index];
}

std::optional<DefinitionKind> parse_definition_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindTexts.size(); ++i) {
    if (kKindTexts[i] == text) return static_cast<DefinitionKind>(i);
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_type_texts(const Document& document,
                                                 std::span<const std::uint64_t> items) {
  std::vector<std::string_view> texts;
  texts.reserve(items.size());
  for (std::uint64_t item : items) texts.push_back(document.node(item).text_value());
  return texts;
}

std::vector<std::string> collect_value_texts(const Document& document,
                                             std::span<const std::uint64_t> items) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (std::uint64_t item : items) texts.emplace_back(document.node(item).text_value());
  return texts;
}

bool all_texts(const Document& document, std::span<const std::uint64_t> items) {
  for (std::uint64_t item : items) {
    if (document.node(item).kind() != DocumentNodeKind::Text) return false;
  }
  return true;
}

bool contains_text(std::initializer_list<std::string_view> texts, std::string_view text) {
  for (std::string_view candidate : texts) {
    if (candidate == text) return true;
  }
  return false;
}

namespace {

// The alternatives of the `type` entry as written, parsed into the
// descriptor; a refusal when one nests too deeply.
std::optional<DescriptorRefusal> read_type_alternatives(const Document& document,
                                                        const DocumentNode& type_value,
                                                        std::vector<std::string_view>& alternatives,
                                                        TypeDescriptor& descriptor,
                                                        std::vector<DescriptorFinding>& findings) {
  if (type_value.kind() == DocumentNodeKind::Text) {
    alternatives.push_back(type_value.text_value());
  } else if (type_value.kind() == DocumentNodeKind::Sequence && !type_value.items().empty() &&
             all_texts(document, type_value.items())) {
    alternatives = collect_type_texts(document, type_value.items());
  } else {
    findings.push_back(finding(DescriptorFindingKind::InvalidTypeValue));
  }

  for (std::string_view text : alternatives) {
    auto parsed = parse_type_expression(text);
    if (!parsed) {
      if (parsed.error().kind == TypeExpressionErrorKind::NestedTooDeeply) {
        return DescriptorRefusal{.kind = DescriptorRefusalKind::TypeNestedTooDeeply,
                                 .limit = kTypeExpressionDepthLimit};
      }
      // A syntax error costs only this alternative; the others are still parsed. descriptor.types
      // can therefore be shorter than `alternatives`, though only in a parse that ends in findings
      // or a refusal.
      findings.push_back(DescriptorFinding{.kind = DescriptorFindingKind::TypeSyntax,
                                           .text = std::string(text),
                                           .offset = parsed.error().value});
      continue;
    }
    // The names must be collected before the next line moves the parsed expression away.
    collect_type_names(*parsed, descriptor.names);
    descriptor.types.push_back(std::move(*parsed));
  }

  // A union of some x and a list of x leaves a single value ambiguous
  // between the two.
  for (const TypeExpression& alternative : descriptor.types) {
    // Only a list at the root of an alternative counts. For "str" beside "list[str]", the element
    // text "str" equals the root text of the first alternative, which gives one finding with the
    // text "str".
    const auto* list = std::get_if<TypeListNode>(&alternative.root_node());
    if (list == nullptr) continue;
    const std::string_view element = *type_node_text(alternative, list->element);
    for (const TypeExpression& other : descriptor.types) {
      if (*type_node_text(other, other.root()) == element) {
        findings.push_back(DescriptorFinding{.kind = DescriptorFindingKind::ListAlternativeRepeated,
                                             .text = std::string(element)});
        // One finding per list alternative is enough, even if its element type is written several
        // times in the union.
        break;
      }
    }
  }
  return std::nullopt;
}

// The constraints the type admits (pattern, min_length, size, values),
// judged from the alternatives' texts; a refusal when a pattern passes a
// limit.
std::optional<DescriptorRefusal> read_type_constraints(
    const Document& document, const DocumentNode& declaration,
    std::span<const std::string_view> alternatives, TypeDescriptor& descriptor,
    std::vector<DescriptorFinding>& findings) {
  // One alternative spelt "str" counts, whether written as a text or as a sequence of one; a union
  // containing str, or a named definition standing for a str, does not.
  const bool exactly_str =
      alternatives.size() == 1 && trim_type_white_space(alternatives.front()) == "str";
  // Starts false for no alternatives, since the loop only narrows the value and would otherwise
  // leave an unreadable type counted as a container. "list[str]" with "dict" stays true;
  // "list[str]" with "str" becomes false.
  bool container = !alternatives.empty();
  for (std::string_view text : alternatives) {
    container = container && is_container_text(trim_type_white_space(text));
  }

  if (const auto pattern = find_text_key(document, declaration, "pattern")) {
    // The pattern is still examined when the type is wrong, so one entry can yield this finding
    // and a second one about the pattern itself. The other constraints below work the same way.
    if (!exactly_str) findings.push_back(finding(DescriptorFindingKind::PatternNeedsStr));
    const DocumentNode& value = document.node(*pattern);
    if (value.kind() != DocumentNodeKind::Text) {
      findings.push_back(finding(DescriptorFindingKind::PatternNotText));
    } else {
      auto compiled = compile_portable_regex(value.text_value());
      if (compiled) {
        descriptor.pattern =
            DescriptorPattern{std::string(value.text_value()), std::move(*compiled)};
      } else if (const auto* syntax = std::get_if<PortableRegexSyntaxError>(&compiled.error())) {
        findings.push_back(DescriptorFinding{.kind = DescriptorFindingKind::PatternInvalid,
                                             .text = std::string(value.text_value()),
                                             .message = std::string(syntax->message),
                                             .offset = syntax->offset});
      } else {
        // With the syntax error ruled out, the error must hold the limit alternative, which
        // std::get relies on. A limit is no fault of the layer language, so it ends the parse
        // instead of joining the findings.
        return DescriptorRefusal{
            .kind = DescriptorRefusalKind::PatternLimit,
            .pattern_failure = std::get<PortableRegexLimitError>(compiled.error())};
      }
    }
  }

  if (const auto min_length = find_text_key(document, declaration, "min_length")) {
    if (!exactly_str) findings.push_back(finding(DescriptorFindingKind::MinLengthNeedsStr));
    const DocumentNode& value = document.node(*min_length);
    if (is_non_negative_integer(value)) {
      descriptor.min_length = std::string(value.integer_text());
    } else {
      findings.push_back(finding(DescriptorFindingKind::InvalidMinLengthValue));
    }
  }

  if (const auto size = find_text_key(document, declaration, "size")) {
    if (!container) findings.push_back(finding(DescriptorFindingKind::SizeNeedsContainer));
    const DocumentNode& value = document.node(*size);
    if (is_non_negative_integer(value)) {
      descriptor.size = std::string(value.integer_text());
    } else {
      findings.push_back(finding(DescriptorFindingKind::InvalidSizeValue));
    }
  }

  if (const auto values = find_text_key(document, declaration, "values")) {
    if (!exactly_str) findings.push_back(finding(DescriptorFindingKind::ValuesNeedStr));
    const DocumentNode& value = document.node(*values);
    // An empty sequence is accepted and stores an empty list, which differs from an absent key:
    // the optional is then set but permits no text.
    if (value.kind() == DocumentNodeKind::Sequence && all_texts(document, value.items())) {
      descriptor.values = collect_value_texts(document, value.items());
    } else {
      findings.push_back(finding(DescriptorFindingKind::InvalidValues));
    }
  }
  return std::nullopt;
}

}  // namespace

DefinitionParse parse_type_definition(const Document& document, std::uint64_t node,
                                      DescriptorMode mode) {
  // The index is checked before the first node lookup that uses it.
  if (node >= document.nodes().size()) {
    return DescriptorRefusal{.kind = DescriptorRefusalKind::NodeOutOfRange};
  }
  const DocumentNode& declaration = document.node(node);
  if (declaration.kind() != DocumentNodeKind::Mapping) {
    return DescriptorFindings{.findings = {finding(DescriptorFindingKind::NotAMapping)}};
  }

  std::vector<DescriptorFinding> findings;
  for (const MappingEntry& entry : declaration.entries()) {
    const DocumentNode& key = document.node(entry.key);
    // The kind is tested first because reading the text of a node that is not a Text is an
    // internal error. An unknown key does not stop the parse.
    if (key.kind() != DocumentNodeKind::Text || !accepts_key(mode, key.text_value())) {
      findings.push_back(
          DescriptorFinding{.kind = DescriptorFindingKind::UnknownKey, .node = entry.key});
    }
  }
  const auto lookup = [&](std::string_view key) {
    return find_text_key(document, declaration, key);
  };

  const auto type_node = lookup("type");
  if (!type_node) {
    findings.push_back(finding(DescriptorFindingKind::MissingType));
    return DescriptorFindings{.findings = std::move(findings)};
  }

  // The alternatives as written.
  std::vector<std::string_view> alternatives;
  TypeDescriptor descriptor;
  if (auto refused = read_type_alternatives(document, document.node(*type_node), alternatives,
                                           descriptor, findings)) {
    return *std::move(refused);
  }

  // Looked up in every mode, but outside FieldMode the key has already been reported as unknown,
  // so only a field's descriptor can be returned with it set. A value that is not a boolean leaves
  // `required` false.
  if (const auto required = lookup("required")) {
    const DocumentNode& value = document.node(*required);
    if (value.kind() == DocumentNodeKind::Bool) {
      descriptor.required = value.bool_value();
    } else {
      findings.push_back(finding(DescriptorFindingKind::RequiredNotBool));
    }
  }

  // Must follow the reading of `required`, which decides whether a default is allowed: `required:
  // false` with a default passes, `required: true` does not. Only the node index is kept; the
  // value is not compared with the type here.
  if (const auto default_node = lookup("default")) {
    descriptor.default_node = *default_node;
    if (descriptor.required)
      findings.push_back(finding(DescriptorFindingKind::DefaultWithRequired));
  }

  // The description is checked but not stored; one made only of white space is refused like one
  // that is not a text.
  if (const auto description = lookup("description")) {
    const DocumentNode& value = document.node(*description);
    if (value.kind() != DocumentNodeKind::Text ||
        trim_type_white_space(value.text_value()).empty()) {
      findings.push_back(finding(DescriptorFindingKind::InvalidDescription));
    }
  }

  // Needs the alternatives filled by read_type_alternatives above. They are views into the
  // document's texts, so nothing is copied for this check.
  if (auto refused =
          read_type_constraints(document, declaration, alternatives, descriptor, findings)) {
    return *std::move(refused);
  }

  // The mode test keeps a misplaced `kind` to its single UnknownKey finding; without it a bad
  // value would be reported a second time as InvalidKind. `since` is guarded likewise below.
  if (mode == DescriptorMode::DefinitionMode) {
    if (const auto kind = lookup("kind")) {
      const DocumentNode& value = document.node(*kind);
      std::optional<DefinitionKind> parsed;
      if (value.kind() == DocumentNodeKind::Text)
        parsed = parse_definition_kind(value.text_value());
      if (parsed) {
        descriptor.kind = *parsed;
      } else {
        findings.push_back(finding(DescriptorFindingKind::InvalidKind));
      }
    }
  }

  if (mode == DescriptorMode::FieldMode) {
    if (const auto since = lookup("since")) {
      const DocumentNode& value = document.node(*since);
      std::optional<std::uint32_t> minor;
      // Only a Text is parsed as a version, so a value of any other node kind leaves `minor` empty
      // and ends as InvalidSince.
      if (value.kind() == DocumentNodeKind::Text) {
        if (auto parsed = parse_language_minor_version(value.text_value())) minor = *parsed;
      }
      if (minor) {
        descriptor.since = *minor;
      } else {
        findings.push_back(finding(DescriptorFindingKind::InvalidSince));
      }
    }
  }

  // A single finding withholds the whole descriptor. The names still go out, so references made by
  // the alternatives that did parse are not lost.
  if (!findings.empty()) {
    return DescriptorFindings{.findings = std::move(findings),
                              .names = std::move(descriptor.names)};
  }
  return descriptor;
}

}  // namespace quelt
