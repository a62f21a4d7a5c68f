/*
 * Checks how one type declaration is parsed into exactly one of three results: a descriptor when
 * it is accepted, a list of findings when it breaks rules, or a refusal when it cannot be
 * processed at all. Most tests go through a helper that wraps the declaration in a small document
 * and passes on the node of its value with a mode, which decides what keys are known. Node indices
 * in a descriptor refer to that document, so a test that follows one has to keep the document as
 * well.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/schema/descriptor.h"
#include "core/document/document.h"
#include "support/layer_set.h"

namespace quelt {
namespace {

using Kind = DescriptorFindingKind;
using testing::yaml_document;

// Parses the declaration held under the key `d` of a one-entry document.
DefinitionParse parse(std::string_view declaration, DescriptorMode mode, Document* keep = nullptr) {
  Document document = yaml_document("d: " + std::string(declaration));
  const std::uint64_t node = document.root_node().entries()[0].value;
  DefinitionParse parsed = parse_type_definition(document, node, mode);
  // Moved out only after parsing, which still reads it. A descriptor's default_node is an index
  // into this document, so a caller that wants to follow it must pass keep; otherwise the document
  // is destroyed on return.
  if (keep != nullptr) *keep = std::move(document);
  return parsed;
}

// Returns the kinds in the order they were reported. A descriptor and a refusal both give an empty
// list, so an empty result alone does not prove that the declaration was accepted.
std::vector<Kind> finding_kinds(const DefinitionParse& parsed) {
  std::vector<Kind> kinds;
  if (const auto* found = std::get_if<DescriptorFindings>(&parsed)) {
    for (const DescriptorFinding& finding : found->findings) kinds.push_back(finding.kind);
  }
  return kinds;
}

struct FindingCase {
  const char* declaration;
  DescriptorMode mode;
  std::vector<Kind> findings;  // none: the declaration is accepted
};

TEST(SchemaDescriptor, FindingsOfEachRule) {
  constexpr auto field = DescriptorMode::FieldMode;
  constexpr auto definition = DescriptorMode::DefinitionMode;
  constexpr auto operation = DescriptorMode::OperationMode;
  // Findings are compared in order and with repeats. The row with the keys 7 and bogus expects
  // UnknownKey twice and then MissingType, and no finding for its required: 1. Types are compared
  // without their surrounding spaces, so "list[ int ]" and " int" count as a repeated alternative.
  // Quoting matters too: an unquoted 1.0 is refused as a since value, and yes is not taken as a
  // boolean.
  const FindingCase cases[] = {
      {"{type: str, pattern: '^[a-z]+$', kind: identifier}", definition, {}},
      {"{type: str, pattern: '^[a-z]+$', kind: identifier}", field, {Kind::UnknownKey}},
      {"{type: str, required: true}", operation, {Kind::UnknownKey}},
      {"{7: x, bogus: 1, required: 1}",
       field,
       {Kind::UnknownKey, Kind::UnknownKey, Kind::MissingType}},
      {"str", field, {Kind::NotAMapping}},
      {"{type: []}", field, {Kind::InvalidTypeValue}},
      {"{type: [str, 1]}", field, {Kind::InvalidTypeValue}},
      {"{type: {a: b}}", field, {Kind::InvalidTypeValue}},
      {"{type: \"list[str\"}", field, {Kind::TypeSyntax}},
      {"{type: [str, \"list[str]\"]}", field, {Kind::ListAlternativeRepeated}},
      {"{type: [\"list[ int ]\", \" int\"]}", field, {Kind::ListAlternativeRepeated}},
      {"{type: str, required: yes}", field, {Kind::RequiredNotBool}},
      {"{type: str, required: true, default: a}", field, {Kind::DefaultWithRequired}},
      {"{type: str, required: false, default: a}", field, {}},
      {"{type: str, description: '   '}", field, {Kind::InvalidDescription}},
      {"{type: str, description: 3}", field, {Kind::InvalidDescription}},
      {"{type: [str, int], pattern: x}", field, {Kind::PatternNeedsStr}},
      {"{type: str, pattern: 1}", field, {Kind::PatternNotText}},
      {"{type: str, pattern: '(a'}", field, {Kind::PatternInvalid}},
      {"{type: ' str ', min_length: 1}", field, {}},
      {"{type: int, min_length: 1}", field, {Kind::MinLengthNeedsStr}},
      {"{type: str, min_length: '1'}", field, {Kind::InvalidMinLengthValue}},
      {"{type: str, min_length: -1}", field, {Kind::InvalidMinLengthValue}},
      {"{type: \"list[identifier]\", size: 2}", field, {}},
      {"{type: [list, \"dict[str, int]\"], size: 0}", field, {}},
      {"{type: str, size: 2}", field, {Kind::SizeNeedsContainer}},
      {"{type: \"dict[str, str]\", size: -1}", field, {Kind::InvalidSizeValue}},
      {"{type: str, values: []}", field, {}},
      {"{type: str, values: [a, 1]}", field, {Kind::InvalidValues}},
      {"{type: int, values: [a]}", field, {Kind::ValuesNeedStr}},
      {"{type: str, kind: word}", definition, {Kind::InvalidKind}},
      {"{type: str, since: '1.10'}", field, {}},
      {"{type: str, since: 1.0}", field, {Kind::InvalidSince}},
      {"{type: str, since: '2.0'}", field, {Kind::InvalidSince}},
      {"{type: str, since: '1.01'}", field, {Kind::InvalidSince}},
      {"{type: str, since: '1.'}", field, {Kind::InvalidSince}},
      {"{type: int, since: '1.0'}", definition, {Kind::UnknownKey}},
  };
  for (const FindingCase& c : cases) {
    SCOPED_TRACE(c.declaration);
    const DefinitionParse parsed = parse(c.declaration, c.mode);
    // Needed because a refusal would also give an empty list of kinds and pass the comparison
    // below.
    if (c.findings.empty()) {
      EXPECT_TRUE(std::holds_alternative<TypeDescriptor>(parsed));
    }
    EXPECT_EQ(finding_kinds(parsed), c.findings);
  }
}

TEST(SchemaDescriptor, AcceptedDeclarationKeepsItsParts) {
  // A placeholder that each parse call below replaces with the document it parsed.
  Document document = yaml_document("{}");
  const DefinitionParse parsed = parse(
      "{type: [str, \"dict[identifier, list[column_type]]\"], required: true,"
      " since: '1.3', description: A name.}",
      DescriptorMode::FieldMode, &document);
  const auto* descriptor = std::get_if<TypeDescriptor>(&parsed);
  ASSERT_NE(descriptor, nullptr);
  ASSERT_EQ(descriptor->types.size(), 2u);
  EXPECT_EQ(descriptor->types[1].text(), "dict[identifier, list[column_type]]");
  // Only the names inside the containers are collected, in reading order: dict and list themselves
  // do not appear.
  EXPECT_EQ(descriptor->names, (std::vector<std::string>{"str", "identifier", "column_type"}));
  EXPECT_TRUE(descriptor->required);
  // Only the number after the dot is kept, so '1.3' becomes 3.
  EXPECT_EQ(descriptor->since, 3u);
  EXPECT_FALSE(descriptor->default_node.has_value());
  EXPECT_FALSE(descriptor->kind.has_value());

  // This call replaces the kept document, so node indices from the first descriptor no longer
  // belong to it.
  const DefinitionParse with_default =
      parse("{type: str, values: [a, b], default: b, min_length: 1, kind: value}",
            DescriptorMode::DefinitionMode, &document);
  const auto* defaulted = std::get_if<TypeDescriptor>(&with_default);
  ASSERT_NE(defaulted, nullptr);
  ASSERT_TRUE(defaulted->default_node.has_value());
  EXPECT_EQ(document.node(*defaulted->default_node).text_value(), "b");
  EXPECT_EQ(defaulted->values, (std::vector<std::string>{"a", "b"}));
  // The length compares as the text "1", not as a number.
  EXPECT_EQ(defaulted->min_length, "1");
  EXPECT_EQ(defaulted->kind, DefinitionKind::Value);
}

TEST(SchemaDescriptor, FindingPayloads) {
  const DefinitionParse parsed = parse(
      "{type: [\"list[str\", date, \"list[date]\"], pattern: '(a'}", DescriptorMode::FieldMode);
  const auto* found = std::get_if<DescriptorFindings>(&parsed);
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->findings.size(), 4u);
  EXPECT_EQ(found->findings[0].kind, Kind::TypeSyntax);
  EXPECT_EQ(found->findings[0].text, "list[str");
  // The offset is where parsing stopped: "list[str" has 8 characters, so 8 is the end of the text,
  // where the closing bracket is missing.
  EXPECT_EQ(found->findings[0].offset, 8u);
  EXPECT_EQ(found->findings[1].kind, Kind::ListAlternativeRepeated);
  // The text is the repeated element, not the alternative as written: date and list[date] clash
  // over date.
  EXPECT_EQ(found->findings[1].text, "date");
  // Both pattern rules report: that no alternative is a plain str does not keep the pattern text
  // itself from being checked.
  EXPECT_EQ(found->findings[2].kind, Kind::PatternNeedsStr);
  EXPECT_EQ(found->findings[3].kind, Kind::PatternInvalid);
  EXPECT_EQ(found->findings[3].text, "(a");
  EXPECT_FALSE(found->findings[3].message.empty());
  // The names of the alternatives that parsed come back beside the findings.
  EXPECT_EQ(found->names, (std::vector<std::string>{"date", "date"}));
}

TEST(SchemaDescriptor, Refusals) {
  const Document document = yaml_document("d: {type: str}");
  // The node count is one past the last valid index, the smallest value that is out of range.
  EXPECT_EQ(std::get<DescriptorRefusal>(
                parse_type_definition(document, document.nodes().size(), DescriptorMode::FieldMode))
                .kind,
            DescriptorRefusalKind::NodeOutOfRange);

  std::string nested;
  // Wraps str in 128 lists, which is already enough to be refused at the limit of 128.
  for (int i = 0; i < 128; ++i) nested += "list[";
  nested += "str" + std::string(128, ']');
  // The unclosed first alternative would be a TypeSyntax finding by itself. The result holds
  // either findings or a refusal, so the too deep second alternative must win over it.
  const DefinitionParse deep =
      parse("{type: [\"list[str\", \"" + nested + "\"]}", DescriptorMode::FieldMode);
  const auto* refusal = std::get_if<DescriptorRefusal>(&deep);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->kind, DescriptorRefusalKind::TypeNestedTooDeeply);
  EXPECT_EQ(refusal->limit, 128u);
}

TEST(SchemaDescriptor, DefinitionKindTexts) {
  for (std::string_view text : {"expression", "name", "identifier", "value", "path", "structure"}) {
    const auto kind = parse_definition_kind(text);
    ASSERT_TRUE(kind.has_value()) << text;
    EXPECT_EQ(definition_kind_text(*kind), text);
  }
  EXPECT_FALSE(parse_definition_kind("Name").has_value());
}

}  // namespace
}  // namespace quelt
