/*
 * Decodes short specification texts, builds an identifier scope from them and checks two things:
 * the value kinds a name may have, and the findings that built-in calls give for operands of the
 * wrong type. Scoped does the shared work: its constructor decodes the text, reads the input types
 * and builds the scope, and findings() runs the call checks over that specification and scope. The
 * tests differ only in the body they append to the common head and in the results they expect.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/producer_contract/builtin_call_types.h"
#include "core/producer_contract/input_types.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "support/document_reading.h"
#include "support/front_end_report.h"
#include "support/verification_report.h"

namespace quelt {
namespace {

// The inputs differ in how much is known of their columns. A csv column without a declared type
// counts as str, so LB.LBORRES is str beside the declared int LBSEQ, while an undeclared parquet
// or xpt column stays open to all kinds. The text ends in a newline, so a body starts with a
// top-level key.
constexpr char kHead[] =
    "quelt: \"1.0\"\ntype: spec\ndomain: AD\nkeys: [S]\n"
    "input:\n  DM: {path: dm.csv, schema: dm.yaml}\n  LB: {path: lb.csv, types: {LBSEQ: int}}\n"
    "  PQ: {path: pq.parquet}\n  XP: {path: xp.xpt, types: {N: float}}\n";

struct Scoped {
  Specification specification;
  IdentifierScope scope;

  explicit Scoped(const std::string& body)
      : specification(testing::decode_specification_text(kHead + body)) {
    ProducerSchema dm;
    // AGE is the one column of the linked DM schema. DM.AGE is therefore int, while DM.SEX, which
    // the schema lacks, keeps all kinds.
    dm.columns = {{"AGE", "Age", {}, {}, {}, {}, {}, ColumnType::Int}};
    const std::vector<LinkedInputSchema> linked = {{"DM", dm}};
    const auto summary = read_input_types(specification.inputs, {}, linked);
    EXPECT_TRUE(summary);
    // EXPECT_TRUE does not stop the test, so the summary is tested again before it is
    // dereferenced; after a failed read the scope stays default-constructed.
    if (summary) scope = build_identifier_scope(specification, summary->inputs, summary->schemas);
  }

  std::vector<std::string> findings() const {
    std::vector<PreflightFinding> found;
    const auto checked = check_builtin_calls_by_family(specification, scope, found);
    std::vector<std::string> out =
        testing::describe_diagnostics(collect_preflight_diagnostics(found));
    // A failed check adds its error after the findings collected so far, so a test that compares
    // the whole list also notices an unexpected failure.
    if (!checked) out.push_back(testing::spec_error_text(checked.error()));
    return out;
  }
};

TEST(IdentifierScope, KindsOfColumnsAndDatasetFields) {
  // Kinds follow the declared type and not the derivation: S and N both derive from DM.X yet are
  // str and int. In the intermediate P, T declares date and U declares nothing, so P.U stays open.
  const Scoped scoped(
      "columns:\n  - {name: S, type: str, derivation: DM.X}\n  - {name: N, type: int, derivation: "
      "DM.X}\n"
      "intermediates:\n  - {id: P, dataset: LB, inner_join: DM, key: [S], "
      "derivations: {T: {type: date, derivation: LB.X}, U: LB.Y}}\n");
  struct Case {
    const char* name;
    std::uint8_t bits;
  };
  // An unknown column (X) and an unknown dataset (ZZ) are no error here: both give all kinds.
  const std::vector<Case> cases = {
      {"S", ValueKinds::kStr},        {"N", ValueKinds::kInt},
      {"X", ValueKinds::kAll},        {"DM.AGE", ValueKinds::kInt},
      {"DM.SEX", ValueKinds::kAll},   {"ZZ.AGE", ValueKinds::kAll},
      {"LB.LBSEQ", ValueKinds::kInt}, {"LB.LBORRES", ValueKinds::kStr},
      {"PQ.A", ValueKinds::kAll},     {"XP.N", ValueKinds::kFloat},
      {"XP.M", ValueKinds::kAll},     {"P.T", ValueKinds::kDate},
      {"P.U", ValueKinds::kAll},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup_identifier_kinds(scoped.scope, c.name).bits(), c.bits) << c.name;
  }
  EXPECT_EQ(identifier_column_type(scoped.scope, "DM.AGE"), ColumnType::Int);
  // An open column has no single type, so the column type is empty and the operand kind Unknown.
  EXPECT_EQ(identifier_column_type(scoped.scope, "PQ.A"), std::nullopt);
  EXPECT_EQ(ScopeOperandKinds(scoped.scope).operand_kind("PQ.A"), OperandKind::Unknown);
  EXPECT_EQ(ScopeOperandKinds(scoped.scope).operand_kind("LB.X"), OperandKind::Str);
}

TEST(BuiltinCallSweeps, FindingsComeOutByFamily) {
  const Scoped scoped(
      "columns:\n"
      "  - {name: S, type: str, derivation: {str_substr: {source: DM.AGE, start: 1, length: 2}}}\n"
      "  - {name: M, type: str, derivation: {mapping: {source: DM.AGE, dict: {1: A}}}}\n"
      "  - {name: G, type: str, derivation: {greatest: {sources: [LB.LBSEQ, LB.LBORRES]}}}\n"
      "  - {name: I, type: date, derivation: {impute: {type: date, source: DM.AGE, day: first}}}\n"
      "  - {name: D, type: int, derivation: {diff: {type: date, start: LB.LBORRES, end: LB.LBSEQ, "
      "unit: day}}}\n");
  // The str_substr call stands first and is reported last; mapping is never
  // examined.
  EXPECT_EQ(
      scoped.findings(),
      (std::vector<std::string>{
          R"(TemporalOperand at columns.D.derivation.diff.start {"actual":"str","expected":"date","source":"LB.LBORRES"})",
          R"(TemporalOperand at columns.D.derivation.diff.end {"actual":"int","expected":"date","source":"LB.LBSEQ"})",
          R"(TemporalOperand at columns.I.derivation.impute.source {"actual":"int","expected":"str or date","source":"DM.AGE"})",
          R"(ExtremeIncomparable at columns.G.derivation.greatest {"sources":["LB.LBSEQ","LB.LBORRES"],"types":["int","str"]})",
          R"(StrCaseInput at columns.S.derivation.str_substr.source {"actual":"int","expected":"str","source":"DM.AGE"})"}));
}

TEST(BuiltinCallSweeps, RowEntriesAndDeriveBindings) {
  // The same ill-typed diff that gives two findings in a column derivation gives none here.
  const Scoped scoped(
      "columns:\n  - {name: S, type: str}\n  - {name: N, type: int}\n"
      "rows:\n  - id: r\n    dataset: LB\n    derivations:\n"
      "      S: {str_case: {source: LB.LBSEQ, to: upper}}\n"
      "      N: {diff: {type: date, start: LB.LBORRES, end: LB.LBSEQ, unit: day}}\n");
  // A temporal call in a row entry waits for the data; str_case is checked.
  EXPECT_EQ(
      scoped.findings(),
      std::vector<std::string>{
          R"(StrCaseInput at rows.r.derivations.S.str_case.source {"actual":"int","expected":"str","source":"LB.LBSEQ"})"});
}

}  // namespace
}  // namespace quelt
