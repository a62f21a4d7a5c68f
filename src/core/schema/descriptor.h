// Schema declarations and their checked form.
//
// Three kinds of declaration in a schema layer describe a value: a named
// top-level definition, a field of a class (or of a registry entry's class),
// and a registry entry written as one mapping. All three are mappings of one
// small set of keys; the descriptor parser reads such a mapping from the
// layer's document and yields a TypeDescriptor, or the findings that say how
// the declaration breaks the layer language, or a refusal when it exceeds a
// nesting limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/portable_regex/portable_regex.h"
#include "core/schema/type_expression.h"

namespace quelt {

class Document;

// Where a declaration stands, which decides the keys it may hold beyond the
// common ones (type, size, values, pattern, default, min_length, description).
enum class DescriptorMode : std::uint8_t {
  FieldMode = 0,       // a class field or an operation argument: also required, since
  DefinitionMode = 1,  // a named top-level definition: also kind
  OperationMode = 2,   // a registry entry given as a single definition: nothing more
};

// What the texts of a definition are; validation and normalisation treat
// each kind in its own way.
enum class DefinitionKind : std::uint8_t {
  Expression = 0,
  Name = 1,
  Identifier = 2,
  Value = 3,
  Path = 4,
  Structure = 5,
};

// "expression", "name", "identifier", "value", "path", "structure".
std::string_view definition_kind_text(DefinitionKind kind);
// The kind a text names; nothing for any other text.
std::optional<DefinitionKind> parse_definition_kind(std::string_view text);

// A `pattern` constraint: the text as written and its compiled matcher, which
// a value must match as a whole (matches_whole_text).
struct DescriptorPattern {
  std::string text;
  PortableRegex matcher;
};

// The checked form of one declaration.
struct TypeDescriptor {
  // The alternatives of the declared type in written order: one for a single
  // type text, several for a union.
  std::vector<TypeExpression> types;
  // Every name the alternatives mention, built-in names included, in order.
  std::vector<std::string> names;
  // True only when `required` holds the boolean true.
  bool required = false;
  // The node of the default value in the layer's document; the value is read
  // where it is used.
  std::optional<std::uint64_t> default_node;
  std::optional<DescriptorPattern> pattern;
  // Non-negative integers as their canonical decimal text.
  std::optional<std::string> min_length;
  std::optional<std::string> size;
  // The permitted texts, in written order (possibly none).
  std::optional<std::vector<std::string>> values;
  // Top-level definitions only.
  std::optional<DefinitionKind> kind;
  // Fields only: the minor version from which the field exists.
  std::optional<std::uint32_t> since;
};

// The codes are fixed.
enum class DescriptorFindingKind : std::uint8_t {
  NotAMapping = 0,  // reported alone
  UnknownKey = 1,   // node: the key node
  MissingType = 2,  // ends the parse
  InvalidTypeValue = 3,
  TypeSyntax = 4,  // text: the alternative; offset
  RequiredNotBool = 5,
  DefaultWithRequired = 6,
  InvalidDescription = 7,
  PatternNeedsStr = 8,
  PatternNotText = 9,
  PatternInvalid = 10,  // text: the pattern; message; offset
  MinLengthNeedsStr = 11,
  InvalidMinLengthValue = 12,
  SizeNeedsContainer = 13,
  InvalidSizeValue = 14,
  ValuesNeedStr = 15,
  InvalidValues = 16,
  ListAlternativeRepeated = 17,  // text: the element type's text
  InvalidKind = 18,
  InvalidSince = 19,
};

// One way a declaration breaks the layer language. The payload fields that a
// kind does not use (see the enumeration) are left empty.
struct DescriptorFinding {
  DescriptorFindingKind kind{};
  std::optional<std::uint64_t> node = {};
  std::string text = {};
  std::string message = {};
  std::optional<std::size_t> offset = {};
  friend bool operator==(const DescriptorFinding&, const DescriptorFinding&) = default;
};

// The findings of a declaration, with the names its parsed alternatives
// mention (the bundle records those as references either way).
struct DescriptorFindings {
  std::vector<DescriptorFinding> findings = {};
  std::vector<std::string> names = {};
};

enum class DescriptorRefusalKind : std::uint8_t {
  NodeOutOfRange = 0,       // the declaration index names no node
  TypeNestedTooDeeply = 1,  // limit: 128
  PatternLimit = 2,         // pattern_failure: the compiler's refusal
};

// What ends a parse without a descriptor or findings.
struct DescriptorRefusal {
  DescriptorRefusalKind kind{};
  std::uint32_t limit = 0;
  std::optional<PortableRegexLimitError> pattern_failure = {};
  friend bool operator==(const DescriptorRefusal&, const DescriptorRefusal&) = default;
};

using DefinitionParse = std::variant<TypeDescriptor, DescriptorFindings, DescriptorRefusal>;

// Reads the declaration at `node` of a layer document in the given mode. The
// descriptor refers to the document by node index, so the caller keeps the
// document as long as the descriptor.
DefinitionParse parse_type_definition(const Document& document, std::uint64_t node,
                                      DescriptorMode mode);

// The texts of a sequence of Text nodes, borrowed from the document, in
// order; a node that is not a Text is an internal error (check first with
// all_texts).
std::vector<std::string_view> collect_type_texts(const Document& document,
                                                 std::span<const std::uint64_t> items);
// The same texts, copied.
std::vector<std::string> collect_value_texts(const Document& document,
                                             std::span<const std::uint64_t> items);
// True when every listed node is a Text (true for none).
bool all_texts(const Document& document, std::span<const std::uint64_t> items);
// True when `text` equals one of `texts`.
bool contains_text(std::initializer_list<std::string_view> texts, std::string_view text);

}  // namespace quelt
