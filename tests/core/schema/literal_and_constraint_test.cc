// The JSON-like literal of compound values, the path texts of findings, and
// the constraint checks of descriptors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/schema/descriptor.h"
#include "core/schema/descriptor_constraints.h"
#include "core/document/document.h"
#include "core/document/path_render.h"
#include "core/schema/render_literal.h"
#include "core/schema/validation_paths.h"

namespace quelt {
namespace {

// The last node becomes the root, so each case lists a composite's children ahead of it and refers
// to them by their index in the vector. The vector must not be empty, because size() - 1 would
// wrap around.
Document admitted(std::vector<DocumentNode> nodes) {
  const std::uint64_t root = nodes.size() - 1;
  auto document = admit_document(std::move(nodes), root);
  EXPECT_TRUE(document);
  return std::move(*document);
}

TEST(RenderLiteral, QuotesTextsOnlyBelowTheTopLevel) {
  // {a: [1, x]}
  const Document mapping =
      admitted({DocumentNode::text("a"), DocumentNode::integer("1"), DocumentNode::text("x"),
                DocumentNode::sequence({1, 2}), DocumentNode::mapping({{0, 3}})});
  EXPECT_EQ(render_literal(mapping, mapping.root(), 0), R"({"a": [1, "x"]})");
  // Node 2 is the same text that appeared quoted inside the sequence. Rendered as the starting
  // node it comes out bare, so quoting depends on where rendering starts and not on the node.
  EXPECT_EQ(render_literal(mapping, 2, 0), "x");

  const Document top = admitted({DocumentNode::text("say \"hi\"")});
  EXPECT_EQ(render_literal(top, 0, 0), "say \"hi\"");
  // The message notation of the same text differs.
  std::string message;
  // This notation puts single quotes around even a top-level text, which lets the inner double
  // quotes stand without a backslash.
  ASSERT_TRUE(render_node_literal(message, top.nodes(), 0, true, 0));
  EXPECT_EQ(message, "'say \"hi\"'");

  const Document escapes =
      admitted({DocumentNode::text("q\"b\\n\nt\tr\r\x7f\xc2\x85\xc3\xa9"), DocumentNode::null(),
                DocumentNode::boolean(true), DocumentNode::sequence({0, 1, 2})});
  EXPECT_EQ(render_literal(escapes, escapes.root(), 0), R"(["q\"b\\n\nt\tr\u000d\u007f\u0085)"
                                                        "\xc3\xa9"
                                                        R"(", null, true])");
}

TEST(RenderLiteral, WritesFloatsShortestWithAFractionOrAnExponent) {
  // A whole value keeps ".0", so that its text still reads as a float and not as an integer. The
  // cases pin both switches to an exponent: 9.5e15 is written out but 1e16 is not, and 0.0001 is
  // written out but 1.5e-5 is not. Comparing texts also tells -0.0 from 0.0, which are equal as
  // numbers.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},
      {0.5, "0.5"},
      {-0.0, "-0.0"},
      {0.0, "0.0"},
      {1e16, "1e16"},
      {1.5e-5, "1.5e-5"},
      {0.0001, "0.0001"},
      {123.25, "123.25"},
      {9.5e15, "9500000000000000.0"},
      {-2.5e-7, "-2.5e-7"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(render_literal_float(value), text) << value;
}

TEST(RenderLiteral, FailsPastTheNestingLimit) {
  const Document scalar = admitted({DocumentNode::integer("1")});
  // The third argument is the depth at which rendering starts, so a lone scalar can probe the
  // limit without a deep tree. Depth 128 is still accepted and 129 is refused; the failure carries
  // the limit, not the depth reached.
  EXPECT_EQ(render_literal(scalar, 0, 128), "1");
  const auto refused = render_literal(scalar, 0, 129);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ValidationFailure{ValidationFailureKind::DepthLimit, 128}));
}

TEST(FindingPaths, JoinKeysInPlainAndSpecPathForms) {
  EXPECT_EQ(join_path_plain("", "a", false), "a");
  EXPECT_EQ(join_path_plain("x", "a b", false), "x.a b");
  EXPECT_EQ(join_path_plain("x", "3", true), "x[3]");
  EXPECT_EQ(join_path_key("", "AGE"), "AGE");
  EXPECT_EQ(join_path_key("columns", "A-B_1"), "columns.A-B_1");
  // A key with characters beyond letters, digits, hyphen and underscore goes into quoted brackets,
  // and a single quote inside it is doubled. An empty key is quoted too, since it would otherwise
  // leave no trace in the path.
  EXPECT_EQ(join_path_key("w", "it's"), "w['it''s']");
  EXPECT_EQ(join_path_key("", ""), "['']");
  const DocumentNode integer = DocumentNode::integer("3");
  const DocumentNode text = DocumentNode::text("a b");
  const DocumentNode decimal = DocumentNode::floating(1.5);
  // The last argument selects the spec form. In that form an integer key gets bare brackets, while
  // the decimal is quoted like a text, so its dot cannot be taken for a path separator.
  EXPECT_EQ(entry_key_path("windows", integer, "3", true), "windows[3]");
  EXPECT_EQ(entry_key_path("windows", text, "a b", true), "windows['a b']");
  EXPECT_EQ(entry_key_path("windows", text, "a b", false), "windows.a b");
  EXPECT_EQ(entry_key_path("windows", decimal, "1.5", true), "windows['1.5']");
}

TEST(DescriptorConstraints, CountCodePointsItemsAndEntries) {
  TypeDescriptor descriptor;
  descriptor.min_length = "3";
  // Three code points in six bytes.
  EXPECT_TRUE(
      evaluate_descriptor_constraints(DocumentNode::text("\xc3\xa4\xc3\xb6\xc3\xbc"), descriptor)
          .empty());
  EXPECT_EQ(evaluate_descriptor_constraints(DocumentNode::text("ab"), descriptor),
            std::vector{ConstraintCheck::MinimumLength});

  // A value without a count fails both a minimum length and a size.
  descriptor.min_length = "1";
  descriptor.size = "2";
  // Both failures are reported, minimum length first; the first one does not end the checks.
  EXPECT_EQ(evaluate_descriptor_constraints(DocumentNode::integer("7"), descriptor),
            (std::vector{ConstraintCheck::MinimumLength, ConstraintCheck::InvalidSize}));
  // The check receives the node alone, so the indices 0 and 1 need not lead anywhere: the count of
  // two items meets both bounds.
  EXPECT_TRUE(evaluate_descriptor_constraints(DocumentNode::sequence({0, 1}), descriptor).empty());

  // Starting afresh drops the length and size bounds, which would otherwise add their own failures
  // for the integer below.
  descriptor = TypeDescriptor{};
  descriptor.values = std::vector<std::string>{"asc", "desc"};
  EXPECT_EQ(evaluate_descriptor_constraints(DocumentNode::integer("1"), descriptor),
            std::vector{ConstraintCheck::ValueNotPermitted});
  EXPECT_TRUE(evaluate_descriptor_constraints(DocumentNode::text("desc"), descriptor).empty());

  // Bounds beyond any machine integer compare as numbers written out.
  descriptor = TypeDescriptor{};
  descriptor.min_length = "100000000000000000000000";
  // The bound has more digits than the largest 64-bit count, so converting it to that type would
  // overflow.
  EXPECT_FALSE(count_reaches_minimum(descriptor, std::numeric_limits<std::uint64_t>::max()));
  descriptor.size = "10";
  // The huge minimum length is still set here, which shows that this function looks at the size
  // alone.
  EXPECT_TRUE(count_equals_size(descriptor, 10));
  EXPECT_FALSE(count_equals_size(descriptor, 9));
  // An absent minimum is met even by a count of zero.
  EXPECT_TRUE(count_reaches_minimum(TypeDescriptor{}, 0));
}

TEST(DescriptorConstraints, NameTheirKindByFamily) {
  EXPECT_EQ(constraint_family_of_name("column_type"), ConstraintFamily::ColumnType);
  EXPECT_EQ(constraint_family_of_name("day_rule"), ConstraintFamily::DayRule);
  EXPECT_EQ(constraint_family_of_name("time_rule"), ConstraintFamily::TimeRule);
  EXPECT_EQ(constraint_family_of_name("identifier"), ConstraintFamily::Descriptor);
  EXPECT_EQ(
      constraint_finding_kind(ConstraintFamily::Descriptor, ConstraintCheck::ValueNotPermitted),
      DiagnosticKind::SchemaDescriptorValueNotPermitted);
  // The same check as above gives a different kind, because the family takes part in the choice.
  EXPECT_EQ(
      constraint_finding_kind(ConstraintFamily::ColumnType, ConstraintCheck::ValueNotPermitted),
      DiagnosticKind::SchemaColumnTypeValueNotPermitted);
  EXPECT_EQ(constraint_finding_kind(ConstraintFamily::TimeRule, ConstraintCheck::InvalidSize),
            DiagnosticKind::SchemaTimeRuleInvalidSize);
}

}  // namespace
}  // namespace quelt
