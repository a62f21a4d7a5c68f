/*
 * Lowers the source part of a column's derivation from the syntax tree into a binding, and checks
 * the fields and the diagnostics that the binding carries. Each derivation text is placed in a
 * small specification by a support function, its single derivation node is found, and that node is
 * lowered. Contradictory or incomplete declarations still produce a binding, with the complaints
 * stored in it in a fixed order. A node that is no source at all yields no binding.
 */
#include "core/specification/binder/source_lowering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "support/front_end_report.h"
#include "support/lowered_sources.h"

namespace quelt {
namespace {

// Keeps the specification, and with it the tree, alive for as long as the binding lowered from it
// is in use.
struct LoweredSource {
  Specification specification;
  binder::SourceBinding binding;
};

// A failed lowering is recorded with EXPECT, since ASSERT macros cannot be used in a function that
// returns a value. The caller then gets a default binding and its own checks still run.
LoweredSource lower_derivation(const std::string& derivation) {
  Specification specification = testing::specification_with_derivation(derivation);
  const AstNodeId node = testing::single_derivation_node(specification);
  auto binding = binder::lower_source_binding(specification.tree, node);
  EXPECT_TRUE(binding.has_value()) << derivation;
  return {std::move(specification), binding.value_or(binder::SourceBinding{})};
}

// Preserves the order of the diagnostics, so comparing the result with a list also checks which
// complaint comes first.
std::vector<std::string> diagnostics_json(const binder::SourceBinding& binding) {
  std::vector<std::string> texts;
  for (const Diagnostic& diagnostic : binding.lowering_diagnostics) {
    texts.push_back(testing::diagnostic_summary_json(diagnostic));
  }
  return texts;
}

TEST(LowerSourceBinding, FieldsAndLoweringDiagnostics) {
  struct Case {
    const char* name;
    std::string derivation;
    std::string variable;
    std::vector<std::string> diagnostics;
  };
  // The expected diagnostics are compared as exact JSON text, so a change to wording, key order or
  // paths fails the case. A range needs at least one bound, and keep and order_by must appear
  // together: the missing one is listed under "missing" and the present one under "declared". The
  // last case breaks two rules at once and expects the unpaired selection before the absence
  // conflict.
  const std::vector<Case> cases = {
      {"a bare variable", "{source: DM.AGE}", "DM.AGE", {}},
      {"a mapping with only its variable", "{source: {variable: AGE}}", "AGE", {}},
      {"a between without bounds",
       "{source: {variable: LB.AVAL, between: {value: ADT}}}",
       "LB.AVAL",
       {"{\"context\":{\"expected\":\"at least one of lower, upper\",\"variable\":\"LB.AVAL\"},\"kind\":\"LookupRangeDeclaration\",\"message\":\"columns.X.derivation.source.between has a value of the wrong type or form (expected at least one of lower, upper)\",\"spec_paths\":[\"columns.X.derivation.source.between\"]}"}},
      {"keep without order_by",
       "{source: {variable: AE.AESEV, keep: first}}",
       "AE.AESEV",
       {"{\"context\":{\"declared\":[\"keep\"],\"missing\":[\"order_by\"],\"operation\":\"source\"},\"kind\":\"LookupSelectionUnpaired\",\"message\":\"the lookup declares keep without order_by\",\"spec_paths\":[\"columns.X.derivation.source\"]}"}},
      {"order_by without keep",
       "{source: {variable: AE.AESEV, order_by: [AESTDTC]}}",
       "AE.AESEV",
       {"{\"context\":{\"declared\":[\"order_by\"],\"missing\":[\"keep\"],\"operation\":\"source\"},\"kind\":\"LookupSelectionUnpaired\",\"message\":\"the lookup declares order_by without keep\",\"spec_paths\":[\"columns.X.derivation.source\"]}"}},
      {"absent with require_match, after the selection finding",
       "{source: {variable: DM.AGE, absent: 0, require_match: true, keep: last}}",
       "DM.AGE",
       {"{\"context\":{\"declared\":[\"keep\"],\"missing\":[\"order_by\"],\"operation\":\"source\"},\"kind\":\"LookupSelectionUnpaired\",\"message\":\"the lookup declares keep without order_by\",\"spec_paths\":[\"columns.X.derivation.source\"]}",
        "{\"context\":{\"dataset\":\"DM\",\"variable\":\"DM.AGE\"},\"kind\":\"LookupAbsenceConflict\",\"message\":\"the lookup of DM declares an answer for absence together with require_match: true\",\"spec_paths\":[\"columns.X.derivation.source.absent\",\"columns.X.derivation.source.require_match\"]}"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoweredSource lowered = lower_derivation(c.derivation);
    // The variable is filled in even when the rest of the declaration draws diagnostics.
    EXPECT_EQ(lowered.binding.variable, c.variable);
    EXPECT_EQ(diagnostics_json(lowered.binding), c.diagnostics);
  }
}

TEST(LowerSourceBinding, KeepsOrderTermsRangeAndAbsentValue) {
  // Every option here is consistent: keep is paired with order_by, the range has one bound, and
  // absent stands without require_match. That is why the list of diagnostics must be empty.
  const LoweredSource lowered = lower_derivation(
      "{source: {variable: AE.AESEV, order_by: [{variable: AESTDTC, direction: desc}], keep: "
      "last, between: {value: ADT, lower: AESTDT}, absent: NONE}}");
  const binder::SourceBinding& binding = lowered.binding;
  ASSERT_EQ(binding.order_by.size(), 1u);
  EXPECT_EQ(binding.order_by[0].variable, "AESTDTC");
  EXPECT_TRUE(binding.order_by[0].descending);
  EXPECT_EQ(binding.keep, KeepPolicy::Last);
  ASSERT_TRUE(binding.between.has_value());
  EXPECT_EQ(binding.between->value, "ADT");
  EXPECT_EQ(binding.between->lower, "AESTDT");
  // A range open at one end is valid, and the undeclared bound stays empty instead of receiving a
  // default.
  EXPECT_EQ(binding.between->upper, std::nullopt);
  EXPECT_EQ(binding.between->path, "columns.X.derivation.source.between");
  ASSERT_TRUE(binding.absent.has_value());
  EXPECT_TRUE(binding.lowering_diagnostics.empty());
  EXPECT_FALSE(binding.require_match);
}

// Covers two ways to be refused: the node of the literal 3, which exists but is not a source, and
// the id 100000, which lies outside this small tree.
TEST(LowerSourceBinding, RefusesNodesThatAreNoSource) {
  Specification specification = testing::specification_with_derivation("3");
  const AstNodeId node = testing::single_derivation_node(specification);
  EXPECT_FALSE(binder::lower_source_binding(specification.tree, node).has_value());
  EXPECT_FALSE(binder::lower_source_binding(specification.tree, 100000).has_value());
}

}  // namespace
}  // namespace quelt
