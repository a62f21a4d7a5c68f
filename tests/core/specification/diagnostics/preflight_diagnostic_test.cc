/*
 * Checks how each preflight finding becomes a diagnostic. A table pairs findings with the kind,
 * spec paths, context and message they must give, and one helper compares all of these for a row.
 * Findings that already carry a diagnostic go through a separate test, since they are handed back
 * as they are instead of being built. The last test covers the list form, which projects findings
 * one by one.
 */
#include "core/specification/diagnostics/preflight_diagnostic.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/codelist_source/codelist_binding.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

namespace pf = preflight_finding;

// One finding with everything its diagnostic must show. The finding converts to the variant from
// its own type, so a row needs no tag.
struct ProjectionCase {
  PreflightFinding finding;
  DiagnosticKind kind;
  // Compared in order. Where a row has two paths and its message names one, it is the first:
  // input.DM before domain, output.path before output.report.
  std::vector<std::string> paths;
  // Exact compact JSON, so key order, number form and nulls all count. The keys stand in
  // alphabetical order in every row, and a new row must follow that.
  const char* context;
  const char* message;
};

// Runs one row through the projection. The checks are non-fatal, so a wrong kind still lets the
// paths, context and message be compared in the same run.
void expect_projection(const ProjectionCase& c) {
  const Diagnostic diagnostic = build_preflight_diagnostic(c.finding);
  // Names the failing row by its message, since all rows share the lines below.
  SCOPED_TRACE(c.message);
  EXPECT_EQ(diagnostic.code, c.kind);
  EXPECT_EQ(diagnostic.spec_paths, c.paths);
  EXPECT_EQ(to_compact_json(JsonValue::object(diagnostic.context)), c.context);
  EXPECT_EQ(diagnostic_message(diagnostic), c.message);
  // Findings in the table give a place only through spec paths; a source span or operand route
  // appears only on carried diagnostics, tested further down.
  EXPECT_FALSE(diagnostic.source_span.has_value());
  EXPECT_FALSE(diagnostic.operand_route.has_value());
}

// Many findings hold a base path that the projection extends: "rows.r1" with column ZZ becomes
// "rows.r1.derivations.ZZ", and a group finding on the same row becomes "rows.r1.group_by". Others
// hold just a name or an index: key index 2 becomes "keys[2]", with no shift to counting from one.
// Names go in unquoted, so column "A B" gives "columns.A B.derivation".
TEST(PreflightDiagnostic, KindPathsContextAndMessageByFinding) {
  // Values worth care when editing rows: 9223372036854775808 is one above the largest 64-bit
  // signed integer, yet "actual" must print it digit for digit as a number, while "value" keeps it
  // as a string. An absent dataset is null in the context and the word null in the message.
  // DriverUnavailable also writes "row":null, though the finding has no row. A repeated group
  // variable stays repeated in "group_by", and row lists are joined with a comma in the message.
  const ProjectionCase cases[] = {
      {pf::LiteralIntegerOverflow{"columns.X.derivation", "9223372036854775808"},
       DiagnosticKind::LiteralIntegerOverflow,
       {"columns.X.derivation"},
       R"({"actual":9223372036854775808,"maximum":9223372036854775807,)"
       R"("minimum":-9223372036854775808,"value":"9223372036854775808"})",
       "9223372036854775808 is outside the int range -9223372036854775808 to "
       "9223372036854775807"},
      {pf::RowDependencyPhase{"rows.r1.derivations.A", "TOTAL", "r1"},
       DiagnosticKind::RowDependencyPhaseBoundary,
       {"rows.r1.derivations.A"},
       R"({"available_phase":"column_derivation","identifier":"TOTAL",)"
       R"("required_phase":"row_construction","row":"r1"})",
       "TOTAL is read before the phase that makes it available"},
      {pf::UndeclaredRowColumn{"rows.r1", "ZZ"},
       DiagnosticKind::PreflightUndeclaredRowColumn,
       {"rows.r1.derivations.ZZ"},
       R"({"column":"ZZ"})",
       "ZZ is not a declared column"},
      {pf::DuplicateRowDefault{"TOTAL", {"r1", "r2"}, "aggregate"},
       DiagnosticKind::PreflightDuplicateRowDefault,
       {"columns.TOTAL.derivation"},
       R"({"column":"TOTAL","identifier":"TOTAL","not_row_local":"aggregate","rows":["r1","r2"]})",
       "TOTAL conflicts with another derivation or field of the same name"},
      {pf::MissingRowDerivation{"PARAM", {"r1"}},
       DiagnosticKind::PreflightMissingRowDerivation,
       {"columns.PARAM.derivation"},
       R"({"column":"PARAM","rows":["r1"]})",
       "no derivation gives column PARAM its value"},
      {pf::ConflictingRowConstruction{{"r1", "r2"}},
       DiagnosticKind::PreflightConflictingRowConstruction,
       {"filter", "rows"},
       R"({"rows":["r1","r2"]})",
       "a root filter cannot be declared together with the rows r1, r2"},
      {pf::InvalidGroup{"rows.r1", "r1", {"A", "A"}},
       DiagnosticKind::PreflightInvalidGroup,
       {"rows.r1.group_by"},
       R"({"expected":"at least one driver variable, each once","group_by":["A","A"],"row":"r1"})",
       "rows.r1.group_by has a value of the wrong type or form (expected at least one driver "
       "variable, each once)"},
      {pf::GroupReference{"rows.r1", "r1", "VISIT", "DM"},
       DiagnosticKind::PreflightGroupReference,
       {"rows.r1.group_by"},
       R"({"dataset":"DM","identifier":"VISIT","row":"r1"})",
       "VISIT is not a known field or reference at rows.r1.group_by"},
      {pf::RowDriverUnavailable{"rows.r1", "r1", std::nullopt},
       DiagnosticKind::PreflightRowDriverUnavailable,
       {"rows.r1.dataset"},
       R"({"dataset":null,"row":"r1"})",
       "the driver dataset null named at rows.r1.dataset is not available"},
      {pf::MissingDerivation{"A B"},
       DiagnosticKind::PreflightMissingDerivation,
       {"columns.A B.derivation"},
       R"({"column":"A B"})",
       "no derivation gives column A B its value"},
      {pf::EmptyKeys{},
       DiagnosticKind::PreflightEmptyKeys,
       {"keys"},
       R"({"actual":"empty list","expected":"at least one key column"})",
       "keys has a value of the wrong type or form (expected at least one key column)"},
      {pf::DuplicateKey{"USUBJID", 2},
       DiagnosticKind::PreflightDuplicateKey,
       {"keys[2]"},
       R"({"identifier":"USUBJID"})",
       "keys[2] repeats the identifier USUBJID, declared earlier"},
      {pf::UndeclaredKey{"ZZ", 0},
       DiagnosticKind::PreflightUndeclaredKey,
       {"keys[0]"},
       R"({"column":"ZZ"})",
       "ZZ is not a declared column"},
      {pf::DriverUnavailable{std::nullopt},
       DiagnosticKind::PreflightDriverUnavailable,
       {"base"},
       R"({"dataset":null,"row":null})",
       "the driver dataset null named at base is not available"},
      {pf::DriverUnavailable{"DM"},
       DiagnosticKind::PreflightDriverUnavailable,
       {"base"},
       R"({"dataset":"DM","row":null})",
       "the driver dataset DM named at base is not available"},
      {pf::DomainInputCollision{"DM"},
       DiagnosticKind::PreflightDomainInputCollision,
       {"input.DM", "domain"},
       R"({"identifier":"DM"})",
       "input.DM repeats the identifier DM, declared earlier"},
      {pf::RedundantSourceType{"EX", "EXDOSE", ColumnType::Float},
       DiagnosticKind::PreflightRedundantSourceType,
       {"input.EX.types.EXDOSE"},
       R"({"dataset":"EX","field":"EXDOSE","type":"float"})",
       "input EX types field EXDOSE as float, but its source already supplies types"},
      {pf::UnknownSourceProfile{"RAW", "raw.dat"},
       DiagnosticKind::SourceUnknownProfile,
       {"input.RAW.path"},
       R"({"dataset":"RAW","path":"raw.dat"})",
       "input RAW names raw.dat, whose extension selects no source profile"},
      {pf::EmptyStringPresent{"RAW"},
       DiagnosticKind::SourceEmptyStringPresentUnsupported,
       {"input.RAW.empty_string"},
       R"({"dataset":"RAW"})",
       "input RAW declares empty_string: present, which a delimited source cannot hold"},
      {pf::DeclaredOrdinal{"ODM"},
       DiagnosticKind::OdmDeclaredOrdinal,
       {"input.ODM.ordinal"},
       R"({"dataset":"ODM","declared":"ordinal"})",
       "the ODM input ODM declares or stores a field type it may not"},
      {pf::OutputTarget{output_target_problem::ReportIsOutput{"out/dm.csv"}},
       DiagnosticKind::ReportPathCollision,
       {"output.path", "output.report"},
       R"({"path":"out/dm.csv"})",
       "output.path would write out/dm.csv, which another output also writes"},
      {pf::FunctionCall{FunctionFinding{"columns.X.derivation", "f", std::nullopt,
                                        function_finding_cause::UnknownFunction{}}},
       DiagnosticKind::UnknownProjectFunction,
       {"columns.X.derivation"},
       R"({"function":"f"})",
       "project function f is not declared"},
      {pf::CodelistBinding{std::make_shared<const CodelistBindingFinding>(CodelistBindingFinding{
           "columns.AGE.submission.codelist", "AGE", "C1",
           codelist_binding_problem::TypeMismatch{CodelistDataType::Text, ColumnType::Date}})},
       DiagnosticKind::CodelistBindingTypeMismatch,
       {"columns.AGE.submission.codelist"},
       R"({"codelist":"C1","codelist_data_type":"text","column":"AGE","column_type":"date"})",
       "column AGE binds codelist C1, whose data type text its type date does not admit"},
  };
  // The checks do not stop the loop, so one run shows every row that differs.
  for (const ProjectionCase& c : cases) expect_projection(c);
}

// SourceProblem and Reported each wrap a finished diagnostic, which must come back equal to the
// one put in. The span and the operand route are filled because the table above expects both to be
// empty, so only this test would notice them being dropped.
TEST(PreflightDiagnostic, CarriedDiagnosticsPassThroughWhole) {
  Diagnostic carried = new_diagnostic_at_path(DiagnosticKind::SourceUnknownProfile, "input.A.path");
  carried.source_span = SourceSpan{1, 4};
  carried.operand_route = std::vector<std::string>{"left"};
  carried.with("dataset", json_string_value("A"));
  EXPECT_EQ(build_preflight_diagnostic(pf::SourceProblem{carried}), carried);
  EXPECT_EQ(build_preflight_diagnostic(pf::Reported{carried}), carried);
}

// The same finding stands at both ends of the list, so removing duplicates, sorting or grouping by
// kind would each change the result. An empty list gives an empty list, not a placeholder
// diagnostic.
TEST(PreflightDiagnostic, ListsKeepOrderAndLength) {
  EXPECT_TRUE(collect_preflight_diagnostics({}).empty());
  const std::vector<PreflightFinding> findings = {pf::EmptyKeys{}, pf::MissingDerivation{"A"},
                                                  pf::EmptyKeys{}};
  const std::vector<Diagnostic> diagnostics = collect_preflight_diagnostics(findings);
  // Fatal, because the index reads below need three elements.
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics[0].code, DiagnosticKind::PreflightEmptyKeys);
  EXPECT_EQ(diagnostics[1].code, DiagnosticKind::PreflightMissingDerivation);
  EXPECT_EQ(diagnostics[2].code, DiagnosticKind::PreflightEmptyKeys);
  // Guards coverage. The table has 23 rows for 22 alternatives, DriverUnavailable being there with
  // and without a dataset; SourceProblem and Reported make 24. A new alternative breaks this
  // count, which is the cue to give it a row above.
  EXPECT_EQ(std::variant_size_v<PreflightFinding>, 24u);
}

}  // namespace
}  // namespace quelt
