// Window findings, verification declaration findings, schema admission and
// the position lookups.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/specification/diagnostics/input_schema.h"
#include "core/specification/diagnostics/prepared_lookups.h"
#include "core/specification/diagnostics/verification_findings.h"
#include "core/specification/diagnostics/window_finding_diagnostic.h"

namespace quelt {
namespace {

// Comparing the context as text fixes its key order and value types too: a number 0 and a string
// "0" would differ.
std::string context_of(const Diagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

TEST(WindowFindingDiagnostic, KindContextAndMessage) {
  struct Case {
    WindowFinding finding;
    DiagnosticKind kind;
    const char* context;
    const char* message;
  };
  // The contexts hold no path. The RepeatedGroup message still starts with
  // columns.R.derivation.rank, so that part comes from the path of the diagnostic, while the other
  // two messages are filled from the context.
  const Case cases[] = {
      {window_finding::ZeroOffset{"columns.P.derivation.row_value"},
       DiagnosticKind::WindowZeroOffset, R"({"offset":0})",
       "row_value takes a nonzero offset, not 0"},
      {window_finding::Order{"columns.R.derivation.rank", "rank"},
       DiagnosticKind::WindowOrderRequired, R"({"operation":"rank"})",
       "rank needs a window order_by"},
      {window_finding::RepeatedGroup{"columns.R.derivation.rank", "USUBJID"},
       DiagnosticKind::WindowRepeatedGroup,
       R"({"expected":"each variable once","identifier":"USUBJID"})",
       "columns.R.derivation.rank has a value of the wrong type or form (expected each variable "
       "once)"},
  };
  for (const Case& c : cases) {
    const Diagnostic diagnostic = build_window_finding_diagnostic(c.finding);
    EXPECT_EQ(diagnostic.code, c.kind);
    EXPECT_EQ(diagnostic.spec_paths.size(), 1u);
    EXPECT_EQ(context_of(diagnostic), c.context);
    EXPECT_EQ(diagnostic_message(diagnostic), c.message);
  }
}

TEST(VerificationFindings, RegisteredCausesOnly) {
  // The cause is a plain number, and the result is optional because a number may have no
  // diagnostic kind. The given reason goes into the context unchanged.
  const auto bounds = verification_declaration_diagnostic(428, "columns.A.verifications[0]",
                                                          "range requires one bound");
  ASSERT_TRUE(bounds.has_value());
  EXPECT_EQ(bounds->code, DiagnosticKind::VerificationBounds);
  EXPECT_EQ(bounds->spec_paths, std::vector<std::string>{"columns.A.verifications[0]"});
  EXPECT_EQ(context_of(*bounds), R"({"reason":"range requires one bound"})");
  // These four calls probe the edges: 424 and 432 give a diagnostic, while their outer neighbours
  // 423 and 433 give none.
  EXPECT_TRUE(verification_declaration_diagnostic(424, "p", "r").has_value());
  EXPECT_TRUE(verification_declaration_diagnostic(432, "p", "r").has_value());
  EXPECT_FALSE(verification_declaration_diagnostic(423, "p", "r").has_value());
  EXPECT_FALSE(verification_declaration_diagnostic(433, "p", "r").has_value());
}

TEST(VerificationFindings, HeldFirstThenItemsAndNothingVanishes) {
  Diagnostic spanned = new_diagnostic_at_path(DiagnosticKind::VerificationGrouping, "v[0]");
  // The span and the operand route are filled so that the equality check on diagnostics[3] would
  // notice either being lost on the way.
  spanned.source_span = SourceSpan{2, 5};
  spanned.operand_route = std::vector<std::string>{"left"};
  const std::vector<Diagnostic> held = {
      new_diagnostic_at_path(DiagnosticKind::VerificationBounds, "h0"),
      new_diagnostic_at_path(DiagnosticKind::VerificationCardinality, "h1"),
      new_diagnostic_at_path(DiagnosticKind::VerificationColumnType, "h2")};
  // An item is either a pointer to a finished diagnostic, which must stay alive during the call,
  // or a compiled finding with a code, a path and a reason that still has to be turned into one.
  const std::vector<VerificationFindingItem> items = {
      &spanned, CompiledVerificationFinding{426, "v[1]", "repeated id"},
      CompiledVerificationFinding{17, "v[2]", "not a registered cause"}};
  const std::vector<Diagnostic> diagnostics = specification_finding_diagnostics(held, items);
  // Three held diagnostics and three items give six: held ones at 0 to 2, items at 3 to 5, each
  // group in its given order. Code 17 has no kind of its own but still fills a place.
  ASSERT_EQ(diagnostics.size(), 6u);
  EXPECT_EQ(diagnostics[0].spec_paths, std::vector<std::string>{"h0"});
  EXPECT_EQ(diagnostics[2].spec_paths, std::vector<std::string>{"h2"});
  EXPECT_EQ(diagnostics[3], spanned);
  EXPECT_EQ(diagnostics[4].code, DiagnosticKind::VerificationIdentifierRepeated);
  // An unregistered code is an engine refusal that still says what was found.
  EXPECT_EQ(diagnostics[5].code, DiagnosticKind::ApplicationRejected);
  EXPECT_EQ(diagnostics[5].spec_paths, std::vector<std::string>{"v[2]"});
  EXPECT_EQ(context_of(diagnostics[5]),
            R"({"code":"result_projection","finding_code":17,"reason":"not a registered cause",)"
            R"("step":"build"})");
  EXPECT_TRUE(specification_finding_diagnostics({}, {}).empty());
}

TEST(InputSchema, AdmissionOfReads) {
  // The flags run parallel to the names: a listed column with false is refused, one with true is
  // admitted. The last flag decides for names that are not listed, so the second schema admits
  // them and the first refuses them.
  const std::vector<InputFieldSchema> schemas = {
      InputFieldSchema{{"AGE", "SEX", "X.Y"}, {false, true, true}, false},
      InputFieldSchema{{"AGE"}, {false}, true}};
  // The middle value is an index into schemas, so 0 picks the strict schema here and 1 picks the
  // permissive one below.
  const SchemaLookupContext dm{"DM", 0, schemas};
  struct Case {
    SchemaLookupContext context;
    const char* read;
    bool admitted;
  };
  const SchemaLookupContext unschemed{"DM", std::nullopt, schemas};
  // Index 5 lies beyond the two schemas and acts like no index at all: the read is admitted.
  const SchemaLookupContext past_end{"DM", 5, schemas};
  const SchemaLookupContext lenient{"DM", 1, schemas};
  // DM.X.Y is split at its first dot, which leaves the listed column X.Y. A bare AGE is judged as
  // a column of DM and refused, while LB.AGE belongs to another dataset, so the schema of DM has
  // no say and it is admitted.
  const Case cases[] = {
      {dm, "DM.AGE", false},      {dm, "DM.SEX", true},        {dm, "DM.OTHER", false},
      {lenient, "DM.OTHER", true}, {dm, "DM.X.Y", true},       {lenient, "DM.X.Y", true},
      {dm, "LB.AGE", true},       {dm, "AGE", false},          {dm, "SEX", true},
      {unschemed, "DM.AGE", true}, {past_end, "DM.AGE", true},
  };
  for (const Case& c : cases) {
    const SchemaRead read = resolve_schema_read(c.context, c.read);
    // The read keeps its full spelling, prefix included, whether or not it is admitted.
    EXPECT_EQ(read.name, c.read);
    EXPECT_EQ(read.admitted, c.admitted) << c.read;
  }
}

TEST(InputSchema, IntermediateReadFindings) {
  // AGE is listed with false, so it is refused even though this schema admits unlisted names.
  const std::vector<InputFieldSchema> schemas = {InputFieldSchema{{"AGE"}, {false}, true}};
  IntermediateReadRequest request;
  request.read_name = "DM.AGE";
  request.intermediate = "PRIOR";
  request.reference_path = "rows.r1.derivations.A";
  request.caller_path = "rows.r1";
  request.current_read = "PRIOR.AGE";
  // With an intermediate set, the finding points at reference_path and names the read, the
  // intermediate and the current read. Without an input schema there is nothing that could refuse
  // the read.
  const IntermediateReadFinding plain = check_intermediate_read(request);
  EXPECT_EQ(plain.diagnostic.code, DiagnosticKind::IntermediateDerivationDependency);
  EXPECT_EQ(plain.diagnostic.spec_paths, std::vector<std::string>{"rows.r1.derivations.A"});
  EXPECT_EQ(context_of(plain.diagnostic),
            R"({"identifier":"DM.AGE","intermediate":"PRIOR","read":"PRIOR.AGE"})");
  EXPECT_FALSE(plain.refused_by_schema);

  // The rest of the request stays as it was, so the schema alone turns refused_by_schema to true.
  request.input_schema = SchemaLookupContext{"DM", 0, schemas};
  EXPECT_TRUE(check_intermediate_read(request).refused_by_schema);

  // Without an intermediate the same read becomes a lookup match finding. It points at caller_path
  // instead, and current_read fills the intermediate entry of the context.
  request.intermediate.reset();
  const IntermediateReadFinding lookup = check_intermediate_read(request);
  EXPECT_EQ(lookup.diagnostic.code, DiagnosticKind::LookupMatchValueReference);
  EXPECT_EQ(lookup.diagnostic.spec_paths, std::vector<std::string>{"rows.r1"});
  EXPECT_EQ(context_of(lookup.diagnostic), R"({"identifier":"DM.AGE","intermediate":"PRIOR.AGE"})");
}

TEST(PreparedLookups, NamesOfPositions) {
  const std::vector<std::string> columns = {"USUBJID", "AGE", "SEX"};
  // Names follow the order of the positions, and a repeated position repeats its name: 2, 0, 2
  // gives SEX, USUBJID, SEX.
  const std::vector<std::uint64_t> positions = {2, 0, 2};
  EXPECT_EQ(collect_column_names(columns, positions),
            (std::vector<std::string_view>{"SEX", "USUBJID", "SEX"}));
  EXPECT_TRUE(collect_column_names(columns, {}).empty());
}

TEST(SignedDecimalText, ExactDownToTheSmallestValue) {
  // Setting the top bit in the unsigned type and converting gives minus 2 to the power 127. Its
  // magnitude does not fit the signed type, so the digits cannot be found by simply negating the
  // value.
  const __int128 smallest = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(signed_decimal_text(smallest), "-170141183460469231731687303715884105728");
  EXPECT_EQ(signed_decimal_text(0), "0");
  // The cast comes before the addition, because adding 1 to the largest 64-bit value in its own
  // type would overflow.
  EXPECT_EQ(signed_decimal_text(static_cast<__int128>(std::numeric_limits<std::int64_t>::max()) + 1),
            "9223372036854775808");
  EXPECT_EQ(signed_decimal_text(-42), "-42");
}

}  // namespace
}  // namespace quelt
