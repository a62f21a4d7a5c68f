// The facade's small records: failure kinds and messages, the host context
// and cancellation token, engine information, host call arguments, and the
// diagnostic cap of run outcomes.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/file_entry/report/entry_report.h"
#include "application/issue_location/issue_location_index.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/diagnostic/engine_refusal.h"
#include "facade/host/engine_info.h"
#include "facade/texts/failures.h"
#include "facade/host/host_call_arguments.h"
#include "facade/host/host_context.h"
#include "facade/runs/run_outcome.h"
#include "support/fake_host_port.h"

namespace quelt {
namespace {

// Gives count equal diagnostics of the Check step, so the tests can vary the number alone and tell
// these from a diagnostic of another step.
std::vector<Diagnostic> refusals(std::size_t count) {
  return std::vector<Diagnostic>(
      count, new_failure_diagnostic(FailureStep::Check, FailureCode::HostProgressFailure));
}

TEST(FacadeFailure, MessagesNameTheOperationAndItsReason) {
  const RefusedOperation read{RefusalVerb::Read, "dir/spec.yaml"};
  // The operation always opens the message, and Rejected adds nothing to it. A Stream failure
  // words its reason by its code and repeats the code in brackets; "stream_panic" gets the general
  // wording that the run refused.
  const struct {
    FailureKind kind;
    const char* message;
  } kinds[] = {
      {failure_kind::Rejected{}, "cannot read dir/spec.yaml"},
      {failure_kind::Cancelled{}, "cannot read dir/spec.yaml: operation cancelled"},
      {failure_kind::Table{TableError{"limit", "too wide"}},
       "cannot read dir/spec.yaml: table failure (limit): too wide"},
      {failure_kind::Unavailable{"odm"},
       "cannot read dir/spec.yaml: format feature not compiled in: odm"},
      {failure_kind::Internal{"x"}, "cannot read dir/spec.yaml: internal failure: x"},
      {failure_kind::Stream{"busy"},
       "cannot read dir/spec.yaml: the streamed run is in use [busy]"},
      {failure_kind::Stream{"stream_open"},
       "cannot read dir/spec.yaml: the run's output stream has not been read to its end "
       "[stream_open]"},
      {failure_kind::Stream{"stream_panic"},
       "cannot read dir/spec.yaml: the streamed run refused [stream_panic]"},
  };
  for (const auto& kind : kinds) {
    const Failure failure = failure_from_kind(read, kind.kind);
    EXPECT_EQ(failure.message, kind.message);
    EXPECT_EQ(failure.display_text(), failure.message);
    // Without issues the failure still carries a table, one of zero rows. The assertion stops the
    // test before the next line would dereference a null pointer.
    ASSERT_NE(failure.issues, nullptr);
    EXPECT_EQ(failure.issues->rows(), 0u);
  }

  const RefusedOperation save{RefusalVerb::Save, "DM"};
  const std::string first = "cannot save DM: the engine refused the operation in its check step: "
                            "host_progress_failure [engine_rejected]";
  EXPECT_EQ(failure_with_issues(save, {}).message, "cannot save DM");
  // Only the first diagnostic is spelled out and the rest are counted: two give "(and 1 more
  // issue)", three give "(and 2 more issues)". All three still stand in the diagnostics and in the
  // issue table.
  EXPECT_EQ(failure_from_diagnostics(save, refusals(1)).message, first);
  EXPECT_EQ(failure_from_diagnostics(save, refusals(2)).message, first + " (and 1 more issue)");
  const Failure three = failure_from_diagnostics(save, refusals(3));
  EXPECT_EQ(three.message, first + " (and 2 more issues)");
  EXPECT_EQ(three.diagnostics.size(), 3u);
  EXPECT_EQ(three.issues->rows(), 3u);
  // Only the first 40 characters are compared, which end just after the kind, at the first letter
  // of the next field.
  EXPECT_EQ(failure_debug_text(failure_from_kind(save, failure_kind::Stream{"busy"})).substr(0, 40),
            "Failure { kind: Stream { code: busy }, m");
}

TEST(CancelToken, StaysCancelledOnceItsPollReportsAnInterrupt) {
  EXPECT_FALSE(poll_cancellation(new_cancellation_token()));
  int polls = 0;
  CancelToken token;
  // The callback answers true on its second call only, so a third call would answer false. The
  // third poll can therefore be true only if the token remembers the interrupt, and a count of 2
  // shows that the callback was not asked again.
  token.poll = [&polls] { return ++polls == 2; };
  EXPECT_FALSE(poll_cancellation(token));
  EXPECT_TRUE(poll_cancellation(token));
  EXPECT_TRUE(poll_cancellation(token));
  EXPECT_EQ(polls, 2);
  // The copy must carry the cancelled state as well: asking its callback once more would raise the
  // count to 3 and answer false.
  const CancelToken copy = token;
  EXPECT_TRUE(poll_cancellation(copy));
}

TEST(HostContext, WithoutAHostLanguageThePortIsDropped) {
  CallHostContext settings;
  settings.host_port = std::make_shared<testing::ScriptedHost>();
  // Copied before either value is moved from, so the two contexts differ in the host language
  // alone.
  CallHostContext with_language = settings;
  with_language.host_language = HostLanguage::R;
  EXPECT_EQ(build_host_context(std::move(settings))->host_port, nullptr);
  EXPECT_NE(build_host_context(std::move(with_language))->host_port, nullptr);
}

TEST(EngineInfo, AnswersTheBuildAndTheHost) {
  const EngineInfo info = engine_info(HostKind::R, "4.2.2");
  // The version, language versions and features are spelled out, so a change to any of them in the
  // engine needs a change here. Comparing whole vectors makes the order of the features count too.
  EXPECT_EQ(info.version, "0.6.2");
  EXPECT_EQ(info.language_versions, (std::vector<std::string>{"1.0"}));
  EXPECT_EQ(info.features, (std::vector<std::string_view>{"odm", "parquet", "readstat", "yaml"}));
  EXPECT_EQ(info.host_version, "4.2.2");
  EXPECT_EQ(host_kind_name(info.host), "r");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(info.platform, "linux-x86_64");
#endif
  EXPECT_FALSE(engine_info(HostKind::Cli, std::nullopt).host_version.has_value());
}

TEST(HostCallArguments, OneArgumentPerParameterInOrderAMissingCellWhateverItsColumn) {
  std::vector<ColumnBuffer> columns;
  column_storage::Values<std::int64_t> ints;
  // The second cell stores 0 but is marked absent, so row 1 must come out as Missing and not as
  // the integer 0.
  ints.values = {7, 0};
  ints.validity.push(true);
  ints.validity.push(false);
  columns.emplace_back(std::move(ints));
  columns.emplace_back(column_storage::AllMissing{2});
  // The arguments point into the vector of columns, so both columns must be in place first: a
  // later insertion could reallocate the vector and leave the pointers dangling.
  const ArgumentColumn arguments[] = {{"x", &columns[0]}, {"y", &columns[1]}};
  std::vector<HostCallArgument> out;
  out.reserve(2);
  gather_host_call_arguments(arguments, 0, out);
  // Asserted, since the lines below index both elements.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "x");
  EXPECT_EQ(out[0].kind, CellKind::Int);
  EXPECT_EQ(std::get<std::int64_t>(out[0].value), 7);
  EXPECT_EQ(out[1].kind, CellKind::Missing);
  // The same vector is filled again. Its first element turns from Int to Missing, so a call
  // replaces the earlier arguments instead of adding after them.
  gather_host_call_arguments(arguments, 1, out);
  EXPECT_EQ(out[0].kind, CellKind::Missing);
  EXPECT_EQ(out[1].name, "y");
}

TEST(RunOutcome, HoldsAtMostTenThousandDiagnostics) {
  auto report = std::make_shared<EntryRunReport>();
  // Neither list passes the cap alone, but together they hold 12,000 diagnostics, so the cap must
  // apply to their sum.
  report->diagnostics = refusals(9'000);
  report->output_diagnostics = refusals(3'000);
  report->report_table = empty_run_report_table();
  const auto no_locations = std::make_shared<const IssueLocationIndex>();
  RunOutcome outcome = new_run_outcome(std::shared_ptr<const EntryRunReport>(report), nullptr,
                                       no_locations, false);
  EXPECT_EQ(outcome.diagnostics.size(), 10'000u);
  EXPECT_EQ(outcome.issues.size(), 10'000u);
  EXPECT_NE(outcome.report_table, nullptr);
  EXPECT_EQ(outcome.output_table, nullptr);  // the run did not succeed

  // Appending keeps the new diagnostic last, dropping the earliest.
  Diagnostic added = new_failure_diagnostic(FailureStep::Build, FailureCode::HostProgressFailure);
  // The outcome is already full, so room for the new diagnostic comes from dropping one. The new
  // one is of the Build step, unlike the others, so the check of the last element cannot be met by
  // an older diagnostic.
  append_outcome_diagnostics(outcome, {added});
  EXPECT_EQ(outcome.diagnostics.size(), 10'000u);
  EXPECT_EQ(outcome.diagnostics.back(), added);
  // Appending also turns the result into a list of diagnostics and releases the report table, so
  // whatever is needed from the report must be read beforehand.
  EXPECT_TRUE(std::holds_alternative<std::vector<Diagnostic>>(outcome.result));
  EXPECT_EQ(outcome.report_table, nullptr);

  // An outcome built straight from diagnostics, without a report, is held to the same cap: 12,000
  // come down to 10,000.
  RunOutcome refused = new_run_outcome(refusals(12'000), nullptr, no_locations, false);
  EXPECT_EQ(refused.diagnostics.size(), 10'000u);
}

}  // namespace
}  // namespace quelt
