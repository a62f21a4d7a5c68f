#include "adapters/json_wire/context_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "adapters/json_wire/exact_json.h"

namespace quelt {
namespace {

TEST(ContextJson, CellValues) {
  struct Case {
    OwnedCell cell;
    const char* text;
  };
  const Case cases[] = {
      {Missing{}, "null"},
      {std::string("t\u00e9"), "\"t\u00e9\""},
      {std::int64_t{-5}, "-5"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {true, "true"},
      {CalendarDate{812, 3, 4}, "\"0812-03-04\""},
      {DateTime{{2024, 12, 31}, 5, 6, 7}, "\"2024-12-31T05:06:07\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write_canonical_json_text(cell_value_to_json(c.cell)), c.text);
  }
}

TEST(ContextJson, VerificationOutcomePartsConvertInOrder) {
  VerificationDiagnostics found;
  ContextMap first;
  first.emplace("b", ContextValue::unsigned_integer(18'446'744'073'709'551'615ULL));
  first.emplace("a", ContextValue::integer_text(std::string(30, '9')));
  found.results.push_back(std::move(first));
  found.results.emplace_back();
  found.diagnostics.push_back(
      DiagnosticDraft{"columns.AGE", {}, DiagnosticKind::ApplicationRejected});
  auto parts = verification_outcome_parts(std::move(found));
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->results.size(), 2u);
  EXPECT_EQ(write_canonical_json_text(parts->results[0]),
            "{\"a\":" + std::string(30, '9') + ",\"b\":18446744073709551615}");
  EXPECT_EQ(write_canonical_json_text(parts->results[1]), "{}");
  ASSERT_EQ(parts->diagnostics.size(), 1u);
  const Diagnostic& diagnostic = parts->diagnostics[0];
  EXPECT_EQ(diagnostic.spec_paths, std::vector<std::string>{"columns.AGE"});
  EXPECT_EQ(write_json_text(diagnostic.context), "{}");
  EXPECT_FALSE(diagnostic.source_span.has_value());
  EXPECT_FALSE(diagnostic.operand_route.has_value());

  EXPECT_EQ(
      verification_outcome_parts(std::unexpected(VerificationReportFailure::InconsistentOutcome))
          .error(),
      VerificationReportFailure::InconsistentOutcome);
}

TEST(ContextJson, KeyFailureDiagnostics) {
  Diagnostic base;
  base.code = DiagnosticKind::ApplicationRejected;
  base.spec_paths = {"keys"};
  base.context.insert("keys", JsonValue::string("replaced"));
  const std::vector<std::string> key_columns = {"USUBJID", "AVISITN"};

  KeyFailureRecord record{base, std::vector<OwnedCell>{std::string("S-1"), 2.0}, std::nullopt,
                          std::nullopt};
  auto diagnostic = key_failure_diagnostic(key_columns, record);
  ASSERT_TRUE(diagnostic.has_value());
  EXPECT_EQ(write_json_text(diagnostic->context),
            "{\"keys\":[{\"AVISITN\":2.0,\"USUBJID\":\"S-1\"}]}");
  EXPECT_EQ(diagnostic->spec_paths, base.spec_paths);

  record.key_values = std::vector<OwnedCell>{std::string("S-1")};
  EXPECT_EQ(key_failure_diagnostic(key_columns, record).error(), (KeyValuesMismatch{2, 1}));

  KeyFailureRecord intermediate{
      base, std::nullopt, NamedCellValues{{"PARAMCD", std::string("HR")}, {"AVAL", Missing{}}},
      std::nullopt};
  auto with_intermediate = key_failure_diagnostic(key_columns, intermediate);
  ASSERT_TRUE(with_intermediate.has_value());
  EXPECT_EQ(write_json_text(with_intermediate->context),
            "{\"intermediate_key\":{\"AVAL\":null,\"PARAMCD\":\"HR\"},\"key\":[\"PARAMCD\","
            "\"AVAL\"],\"keys\":\"replaced\"}");

  KeyFailureRecord named{base, std::nullopt, std::nullopt, NamedCellValues{{"N", std::int64_t{1}}}};
  auto with_named = key_failure_diagnostic(key_columns, named);
  ASSERT_TRUE(with_named.has_value());
  EXPECT_EQ(write_json_text(with_named->context), "{\"keys\":[{\"N\":1}]}");
}

}  // namespace
}  // namespace quelt
