/*
 * Checks the conversions from core values to JSON: single cells, the results and diagnostics of a
 * verification, and the context of a diagnostic about failing keys. Results are compared as
 * written text, so the order of keys and the form of numbers are part of what is fixed. A failed
 * verification passes through the conversion with its error unchanged.
 */
#include "adapters/json_wire/context_json.h"

#include <gtest/gtest.h>

#include <limits>

#include "adapters/json_wire/exact_json.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/specification_run/run_result.h"

namespace quelt {
namespace {

TEST(ContextJson, CellValues) {
  struct Case {
    OwnedCell cell;
    const char* text;
  };
  // JSON has no NaN or infinity, so both become null, the same as a missing cell. Years are padded
  // to four digits, 812 giving "0812", and a large float keeps its exponent form, so 1e16 is not
  // mistaken for an integer.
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
  // The largest unsigned 64-bit value, which neither a signed integer nor a double can hold
  // exactly. It goes in before "a" to show that the output is sorted by key.
  first.emplace("b", ContextValue::unsigned_integer(18'446'744'073'709'551'615ULL));
  // Thirty nines exceed any 64-bit integer, so the number has to travel as digits and come out
  // unquoted.
  first.emplace("a", ContextValue::integer_text(std::string(30, '9')));
  found.results.push_back(std::move(first));
  // An empty map has to become "{}" and keep its place; dropping it would shift the results after
  // it.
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
  // A draft has no source position and no operand route, so both stay unset and are not filled
  // with defaults.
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
  base.spec_paths = {"columns.AGE.derivation"};
  base.context.insert("column", JsonValue::string("AGE"));
  // A second diagnostic that already has "keys", needed for the case where the companion brings a
  // value of its own.
  Diagnostic own_keys = base;
  own_keys.with("keys", JsonValue::string("its own"));

  JsonObject companion;
  JsonArray keys;
  JsonObject key;
  key.insert("USUBJID", JsonValue::string("S-1"));
  // Added after USUBJID but written before it, since nested objects are sorted by key too.
  key.insert("AVISITN", JsonValue::integer(2));
  keys.push_back(JsonValue::object(std::move(key)));
  companion.insert("keys", JsonValue::array(std::move(keys)));
  companion.insert("row", JsonValue::integer(3));

  struct Case {
    const char* what;
    DiagnosticBox box;
    const char* context;
  };
  // The companion fills gaps and does not overwrite. In the last case "keys" stays "its own",
  // while "row" is absent from the diagnostic and so comes over as 3.
  const Case cases[] = {
      {"no companion leaves the diagnostic as it is", {base, std::nullopt}, R"({"column":"AGE"})"},
      {"the companion's keys and row join the context",
       {base, companion},
       R"({"column":"AGE","keys":[{"AVISITN":2,"USUBJID":"S-1"}],"row":3})"},
      {"what the diagnostic says already is kept",
       {own_keys, companion},
       R"({"column":"AGE","keys":"its own","row":3})"},
  };
  for (const Case& c : cases) {
    const Diagnostic shown = key_failure_diagnostic(c.box);
    EXPECT_EQ(write_json_text(shown.context), c.context) << c.what;
    // Merging touches the context alone; the paths and the code stay those of the diagnostic.
    EXPECT_EQ(shown.spec_paths, base.spec_paths) << c.what;
    EXPECT_EQ(shown.code, base.code) << c.what;
  }
}

}  // namespace
}  // namespace quelt
