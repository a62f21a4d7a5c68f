/*
 * Covers the two stages a lookup key value passes through: lowering a YAML match value to a
 * KeyOperand, then binding that operand against a row scope to a KeyBinding. KeyEntries decodes a
 * small specification and lowers one of its key entries. Binding bundles the binder, value kinds,
 * scope and findings that a bind call works with. Most binding tests build operands by hand and
 * pass an empty tree, while the bound expression test chains both stages over one specification.
 * Findings accumulate in a Binding, so separate scenarios use separate instances.
 */
#include "core/ast/specification.h"
#include "core/specification/finding_cause.h"
#include "core/specification/intermediates/key_operand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/expression/typing_scope.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "support/specification_key_binder.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;

// One intermediate whose key mapping holds the entries under test; the
// declared columns are the bare names of the row scope below.
struct KeyEntries {
  // Must stay declared before spec: members initialise in declaration order, and spec is decoded
  // from yaml.document().
  YamlDocument yaml;
  Specification spec;
  // The entries are pasted straight after the "key:" line, which is indented by four spaces, so
  // callers indent theirs by six to nest them under it.
  explicit KeyEntries(std::string_view entries)
      : yaml(std::string(R"(quelt: "1.0"
type: spec
domain: ADAE
input:
  EX: {path: ex.csv}
columns:
  - {name: USUBJID}
  - {name: AVAL, type: float}
intermediates:
  - id: lk
    dataset: EX
    key:
)") + std::string(entries)),
        spec(decode_specification(yaml.document(), nullptr)) {}

  // The entry number is the zero-based position in the key mapping; at() throws if it is out of
  // range.
  KeyOperand lower(std::size_t entry) const {
    const MatchPair& pair = spec.intermediates.at(0).key.pairs.at(entry);
    auto operand = lower_key_operand(spec.tree, pair.name.path, pair.node, false);
    EXPECT_TRUE(operand.has_value());
    // The default operand lets a failed lowering show up as a test failure without reading an
    // empty result.
    return operand.value_or(KeyOperand{});
  }
};

// TRTSDT sits only under the ADSL qualifier, so it resolves as ADSL.TRTSDT, whereas USUBJID and
// AVAL resolve bare.
TypingScope row_scope() {
  TypingScope scope;
  scope.bare_names.emplace("USUBJID", ScopedColumn{0, ColumnType::Str});
  scope.bare_names.emplace("AVAL", ScopedColumn{1, ColumnType::Float});
  QualifiedColumns adsl;
  adsl.columns.emplace("TRTSDT", ScopedColumn{0, ColumnType::Date});
  scope.qualified_names.emplace("ADSL", adsl);
  return scope;
}

// Renders each lookup finding as condition, first spec path and context JSON, for example:
// unknown_field intermediates.lk.key.K {"identifier":"B","intermediate":"lk"}. Other causes become
// "other" rather than being dropped, so an unexpected finding still breaks the comparison.
std::vector<std::string> finding_texts(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    const auto* lookup = std::get_if<finding_cause::Lookup>(&finding);
    if (lookup == nullptr) {
      texts.push_back("other");
      continue;
    }
    const Diagnostic& diagnostic = lookup->finding.diagnostic;
    std::string text = std::string(diagnostic_condition(diagnostic)) + " " +
                       diagnostic.spec_paths.at(0) + " " +
                       to_compact_json(JsonValue::object(diagnostic.context));
    texts.push_back(text);
  }
  return texts;
}

// A specification without declarations, for keys the binder never sees.
const Specification& no_specification() {
  // Static storage keeps the returned reference valid after the call.
  static const Specification specification;
  return specification;
}

struct Binding {
  explicit Binding(const Specification& specification = no_specification())
      : binder(specification) {}
  testing::SpecificationKeyBinder binder;
  OperationValueKinds operations;
  TypingScope scope = row_scope();
  std::vector<FindingCause> findings;

  // Each call passes the same key path and intermediate id, which is why the expected texts all
  // carry intermediates.lk.key.K and lk. An expression operand needs the tree its node came from;
  // names are resolved from the scope, so an empty tree will do for them.
  std::expected<KeyBinding, PlanError> bind(const AstTree& tree, const KeyOperand& operand,
                                            bool lenient = false) {
    const KeyBindingContext context{tree, binder.keys(), operations};
    return bind_intermediate_keys(operand, "intermediates.lk.key.K", "lk", scope, findings, lenient,
                                  context);
  }
};

TEST(KeyOperand, LowersEachFormOfMatchValue) {
  const KeyEntries entries(R"(      SAME: USUBJID
      NUMBER: 3
      TEXT: "'Y'"
      EXPR: "AETERM + AETERM * AEDECOD"
      PAD: {str_pad: {source: AESEQ, width: 3}}
      CASE: {case: [{when: 'A > 1', then: 1}, {otherwise: 0}]}
)");
  struct Case {
    std::size_t entry;
    std::string_view form;
    std::vector<std::string_view> names;
  };
  // Names are listed once, in order of first use: "AETERM + AETERM * AEDECOD" gives AETERM,
  // AEDECOD. The case mapping takes the Literal form and names no columns.
  const Case cases[] = {
      {0, "SameName", {"USUBJID"}},
      {1, "Literal", {}},
      {2, "Literal", {}},
      {3, "Expression", {"AETERM", "AEDECOD"}},
      {4, "PaddedColumn", {"AESEQ"}},
      {5, "Literal", {}},
  };
  for (const Case& c : cases) {
    const KeyOperand operand = entries.lower(c.entry);
    EXPECT_EQ(key_operand_form_name(operand), c.form) << c.entry;
    EXPECT_EQ(key_operand_names(operand), c.names) << c.entry;
  }
  EXPECT_EQ(std::get<key_operand::Literal>(entries.lower(1).form).value,
            OwnedCell(std::int64_t{3}));
  // Unlike NUMBER, whose literal holds the integer 3, the case mapping lowers to a literal without
  // a value.
  EXPECT_EQ(std::get<key_operand::Literal>(entries.lower(5).form).value, std::nullopt);
}

TEST(KeyOperand, NameOperandsResolveOrReportWithSuggestion) {
  const AstTree tree;
  struct Case {
    std::string_view what;
    std::string name;
    std::vector<std::string> findings;
  };
  // All SELF. names are reported, but only a rest that is itself a declared bare name earns a
  // suggestion: SELF.AVAL suggests AVAL, while the rests "X.Y" and "" suggest nothing.
  const Case cases[] = {
      {"declared", "USUBJID", {}},
      {"dotted field", "ADSL.TRTSDT", {}},
      {"SELF. with a declared rest",
       "SELF.AVAL",
       {"unknown_field intermediates.lk.key.K "
        R"({"identifier":"SELF.AVAL","intermediate":"lk","suggestion":"AVAL"})"}},
      {"SELF. with a dotted rest",
       "SELF.X.Y",
       {R"(unknown_field intermediates.lk.key.K {"identifier":"SELF.X.Y","intermediate":"lk"})"}},
      {"SELF. alone",
       "SELF.",
       {R"(unknown_field intermediates.lk.key.K {"identifier":"SELF.","intermediate":"lk"})"}},
  };
  for (const Case& c : cases) {
    Binding binding;
    const auto bound = binding.bind(tree, KeyOperand{0, key_operand::Name{c.name}});
    ASSERT_TRUE(bound.has_value()) << c.what;
    EXPECT_EQ(finding_texts(binding.findings), c.findings) << c.what;
    // A reported name is still a successful bind; the Reported alternative, not an error, marks
    // it.
    EXPECT_EQ(std::holds_alternative<key_binding::Reported>(*bound), !c.findings.empty()) << c.what;
  }
  // In lenient mode an unknown name is handed back with its form and leaves no finding.
  Binding lenient;
  const auto unresolved = lenient.bind(tree, KeyOperand{0, key_operand::SameName{"XX"}}, true);
  ASSERT_TRUE(unresolved.has_value());
  const auto* answer = std::get_if<key_binding::Unresolved>(&*unresolved);
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->name, "XX");
  EXPECT_EQ(answer->form, UnresolvedKeyForm::SameName);
  EXPECT_TRUE(lenient.findings.empty());
}

TEST(KeyOperand, PaddedColumnsBindTheirSourceColumn) {
  const AstTree tree;
  const Diagnostic width = new_diagnostic_at_path(DiagnosticKind::StrPadWidth, "p.width");
  Binding with_request;
  // With a pad request and a known source, the result carries the resolved source column.
  const auto padded = with_request.bind(
      tree, KeyOperand{0, key_operand::PaddedColumn{PadOperation{}, std::nullopt, "USUBJID"}});
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ(std::get<key_binding::PaddedKey>(*padded).source.name, "USUBJID");

  Binding with_finding;
  // A width finding in place of the request does not stop the bind: the source still resolves and
  // the finding is recorded as a Scalar cause.
  const auto finding = with_finding.bind(
      tree, KeyOperand{0, key_operand::PaddedColumn{std::nullopt, width, "USUBJID"}});
  ASSERT_TRUE(finding.has_value());
  EXPECT_TRUE(std::holds_alternative<key_binding::PaddedKeyWithFinding>(*finding));
  ASSERT_EQ(with_finding.findings.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<finding_cause::Scalar>(with_finding.findings[0]));

  Binding without_source;
  // With no source column there is nothing to bind, and the result is a plan error instead of a
  // finding.
  EXPECT_FALSE(without_source
                   .bind(tree, KeyOperand{0, key_operand::PaddedColumn{PadOperation{}, std::nullopt,
                                                                       std::nullopt}})
                   .has_value());
}

TEST(KeyOperand, ExpressionOperandsReportUnknownNamesOnceAndBindThroughTheBinder) {
  const AstTree tree;
  Binding unknown;
  // Only B is unknown, so the repeated USUBJID adds nothing. The bind succeeds although the tree
  // is empty, because unknown names are answered before the expression's node is needed.
  const auto reported =
      unknown.bind(tree, KeyOperand{0, key_operand::Expression{{"USUBJID", "B", "USUBJID"}}});
  ASSERT_TRUE(reported.has_value());
  EXPECT_TRUE(std::holds_alternative<key_binding::Reported>(*reported));
  EXPECT_EQ(finding_texts(unknown.findings),
            (std::vector<std::string>{
                R"(unknown_field intermediates.lk.key.K {"identifier":"B","intermediate":"lk"})"}));

  Binding lenient;
  const auto unresolved =
      lenient.bind(tree, KeyOperand{0, key_operand::Expression{{"A", "B"}}}, true);
  ASSERT_TRUE(unresolved.has_value());
  // Two names are unknown, and the answer carries the first.
  EXPECT_EQ(std::get<key_binding::Unresolved>(*unresolved).name, "A");
  EXPECT_TRUE(lenient.findings.empty());
}

TEST(KeyOperand, BoundExpressionKeepsOneReferencePerNameAndRewritesReads) {
  // The y delimiter is needed because the CALL entry contains a parenthesis followed by a quote,
  // which would end a plain raw string early.
  const KeyEntries entries(R"y(      EXPR: "AVAL + AVAL"
      CALL: "NOSUCHFN(AVAL)"
)y");
  // The binder and the bind call share entries.spec, since the lowered operand refers to a node of
  // that tree.
  Binding binding(entries.spec);
  const auto bound = binding.bind(entries.spec.tree, entries.lower(0));
  ASSERT_TRUE(bound.has_value());
  const auto* expression = std::get_if<key_binding::Expression>(&*bound);
  ASSERT_NE(expression, nullptr);
  // AVAL is read twice but needs one reference.
  ASSERT_EQ(expression->expression->references.size(), 1u);
  EXPECT_EQ(expression->expression->names, (std::vector<KeyName>{{"AVAL", 2}}));
  // The expression's read of AVAL becomes a read of the key's first entry.
  const KeyedDerivation& keyed = expression->expression->keyed;
  EXPECT_EQ(binder::debug_text(keyed.derivation), "Expression(DeclaredColumn AVAL=1 key 0)");
  EXPECT_EQ(keyed.kinds, ValueKinds::from_bits(ValueKinds::kFloat));
  EXPECT_TRUE(binding.findings.empty());

  // A key the binder reports binds nothing; the finding is the binder's
  // (a function not admitted in an expression).
  Binding reported(entries.spec);
  const auto nothing = reported.bind(entries.spec.tree, entries.lower(1));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_TRUE(std::holds_alternative<key_binding::Reported>(*nothing));
  ASSERT_EQ(reported.findings.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<finding_cause::Numeric>(reported.findings[0]));
  const std::string text = record_text(reported.findings[0]);
  // The path ends in CALL, the entry's own name in the specification, not in the K that bind
  // passes, so it comes from the binder.
  EXPECT_NE(text.find(R"(path: "intermediates.lk.key.CALL")"), std::string::npos) << text;
  EXPECT_NE(text.find("ProhibitedFunction"), std::string::npos) << text;
}

}  // namespace
}  // namespace quelt
