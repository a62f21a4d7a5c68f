/*
 * Pins the words an engine refusal is made of and the diagnostics built from them. Step and code
 * values run from zero without gaps, so the tests walk the numeric range and compare the word of
 * each value. Both builders put those words into a diagnostic's context, and the message is
 * rendered from that context. The limit builder also records a resource, its limit and, when
 * known, the actual amount.
 */
#include "core/diagnostic/engine_refusal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

using ::testing::ElementsAre;

// Keys are collected in iteration order, so a test can assert both which entries exist and that
// they come out sorted.
std::vector<std::string> context_keys(const Diagnostic& diagnostic) {
  std::vector<std::string> keys;
  for (const JsonEntry& entry : diagnostic.context) keys.push_back(entry.key);
  return keys;
}

TEST(FailureVocabulary, StepsAndCodesFollowTheirValues) {
  const char* steps[] = {"bind",        "build",
                         "capture",     "check",
                         "define",      "dictionary",
                         "environment", "execute",
                         "ingest",      "inheritance",
                         "output",      "prepare",
                         "project",     "publication_target_admission",
                         "report",      "resolve"};
  // This has to stop the test on a mismatch: the loop below indexes steps up to kFailureStepCount
  // and would read past the end of the array if the enumeration had more values than words here.
  ASSERT_EQ(std::size(steps), kFailureStepCount);
  for (std::uint8_t value = 0; value < kFailureStepCount; ++value) {
    EXPECT_EQ(failure_step_name(static_cast<FailureStep>(value)), steps[value]);
  }

  const std::pair<FailureCode, const char*> spot[] = {
      {FailureCode::ActivationBoundary, "activation_boundary"},
      {FailureCode::Internal, "internal"},
      {FailureCode::OutputPublicationFailed, "output_publication_failed"},
      {FailureCode::PublicationCancelled, "publication_cancelled"},
      {FailureCode::PublicationFailed, "publication_failed"},
      {FailureCode::PublicationLimit, "publication_limit"},
      {FailureCode::ResourcePath, "resource_path"},
      {FailureCode::TableLimit, "table_limit"},
      {FailureCode::YamlReaderUnavailable, "yaml_reader_unavailable"},
  };
  for (const auto& [code, text] : spot) EXPECT_EQ(failure_kind_name(code), text);
  // Fixed numbers catch a code inserted or removed earlier in the enumeration. The loop below
  // would still pass then, because the words stay in order, but the later values would have
  // shifted.
  EXPECT_EQ(static_cast<int>(FailureCode::PublicationFailed), 41);
  EXPECT_EQ(static_cast<int>(FailureCode::ResourcePath), 54);
  EXPECT_EQ(static_cast<int>(FailureCode::YamlReaderUnavailable), 76);

  // The codes are distinct snake_case words in strictly ascending order.
  std::string_view previous;
  for (std::uint8_t value = 0; value < kFailureCodeCount; ++value) {
    std::string_view text = failure_kind_name(static_cast<FailureCode>(value));
    EXPECT_FALSE(text.empty());
    // A digit, a capital or a hyphen in a word would be found here, and the failure prints the
    // word.
    EXPECT_EQ(text.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos)
        << text;
    // previous starts empty and so sorts before the first word. The cast to int matters for the
    // failure text, since a std::uint8_t would be streamed as a character.
    EXPECT_LT(previous, text) << static_cast<int>(value);
    previous = text;
  }
}

TEST(NewFailureDiagnostic, NamesStepAndCodeOnly) {
  Diagnostic refusal = new_failure_diagnostic(FailureStep::Prepare, FailureCode::ResourcePath);
  EXPECT_EQ(refusal.code, DiagnosticKind::ApplicationRejected);
  EXPECT_TRUE(refusal.spec_paths.empty());
  EXPECT_EQ(to_compact_json(JsonValue::object(refusal.context)),
            R"({"code":"resource_path","step":"prepare"})");
  EXPECT_FALSE(refusal.source_span.has_value());
  EXPECT_FALSE(refusal.operand_route.has_value());
  EXPECT_EQ(diagnostic_message(refusal),
            "the engine refused the operation in its prepare step: resource_path");
}

TEST(NewLimitFailureDiagnostic, AddsResourceLimitAndActualWhenKnown) {
  // An unknown amount leaves the "actual" key out altogether; it is not written as null.
  Diagnostic without_actual = new_limit_failure_diagnostic(
      FailureStep::Execute, FailureCode::TableLimit, "table_rows", 10000000, std::nullopt, {});
  EXPECT_THAT(context_keys(without_actual), ElementsAre("code", "limit", "resource", "step"));
  EXPECT_EQ(to_compact_json(JsonValue::object(without_actual.context)),
            R"({"code":"table_limit","limit":10000000,"resource":"table_rows","step":"execute"})");

  Diagnostic with_actual =
      new_limit_failure_diagnostic(FailureStep::Execute, FailureCode::TableLimit, "table_rows",
                                   10000000, 10000001, {"columns.A", "columns.B"});
  EXPECT_THAT(context_keys(with_actual),
              ElementsAre("actual", "code", "limit", "resource", "step"));
  // Comparing the number's text checks the exact digits, with no conversion that could round them.
  EXPECT_EQ(with_actual.context.find("actual")->as_number().text(), "10000001");
  EXPECT_THAT(with_actual.spec_paths, ElementsAre("columns.A", "columns.B"));
  // The refusal template shows no path, so the paths do not change the message.
  EXPECT_EQ(diagnostic_message(with_actual), diagnostic_message(without_actual));
  EXPECT_EQ(diagnostic_message(with_actual),
            "the engine refused the operation in its execute step: table_limit");

  // A measured zero is not an unknown amount: the presence of the optional decides, not its value,
  // so "actual" is written as 0. The limit is 10 * 1024 * 1024 * 1024 = 10737418240, above the
  // 32-bit maximum of 4294967295, so a narrowed limit would show.
  Diagnostic zero_actual = new_limit_failure_diagnostic(
      FailureStep::Ingest, FailureCode::SourceLimit, "source_bytes", 10737418240u, 0, {});
  EXPECT_EQ(zero_actual.context.find("actual")->as_number().text(), "0");
  EXPECT_EQ(zero_actual.context.find("limit")->as_number().text(), "10737418240");
}

}  // namespace
}  // namespace quelt
