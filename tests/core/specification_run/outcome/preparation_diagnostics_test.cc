/*
 * Checks how a preparation failure, which may be a tree of groups, is flattened into a list of
 * diagnostics. A narrow projection handles source failures and a full one also handles mixtures
 * with limits; where both succeed they must agree. A failure's source context comes from its group
 * child or list entry, or from the pointer given by the caller. A refusal replaces the whole list,
 * so no partial result is handed out. The final test places table limits at the inputs they
 * concern.
 */
#include "core/specification_run/outcome/preparation_diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/source_declaration/source_diagnostic.h"
#include "core/specification_run/preparation_failure.h"

namespace quelt {
namespace {

namespace pf = preparation_failure;

// The record number is the marker for order checks; kind, path and field are fixed.
SourceDecodeError csv_error(std::string dataset, std::uint64_t record) {
  source_decode_error::Csv error;
  error.kind = CsvErrorKind::RecordWidth;
  error.dataset = std::move(dataset);
  error.path = "data/dm.csv";
  error.record = record;
  error.field = std::uint64_t{3};
  return error;
}

// A budget names no source, so its location must come from a context: beside SourceContext EX it
// is reported at input.EX, and without any context it is refused.
PreparationFailure budget(std::string resource, std::uint64_t limit, std::uint64_t actual) {
  return pf::TabularReadError{SourceReadLimit{std::move(resource), limit, actual}};
}

// A child pairs a context with a failure, and that failure may be another group.
PreparationFailure group(std::vector<PreparationChild> children) {
  return pf::Group{std::move(children)};
}

// Only names are set, since table limits are located by name and position.
std::vector<InputDeclaration> inputs_named(std::vector<std::string> names) {
  std::vector<InputDeclaration> inputs(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) inputs[i].name.text = names[i];
  return inputs;
}

// One budget among the children makes the narrow projection refuse the whole group, including the
// read error it could handle. The full projection reports both, in child order.
TEST(PreparationDiagnostics, GroupMixingReadErrorAndLimitNeedsTheFullProjection) {
  PreparationFailure failure =
      group({{SourceContext{"DM", "data/dm.csv"}, pf::TabularReadError{csv_error("DM", 4)}},
             {SourceContext{"EX", "data/ex.csv"}, budget("rows", 10, 11)}});
  // Holds a pointer, so the failure must stay alive. The null second member means there is no
  // outer context, and the span below presents this one object as a list.
  ContextedFailure whole{&failure, nullptr};
  EXPECT_EQ(source_failure_diagnostics(std::span(&whole, 1)),
            std::unexpected(ProjectionRefusal::NotProjected));

  PreparationDiagnostics full = preparation_failure_diagnostics(failure, nullptr);
  ASSERT_TRUE(full.has_value());
  std::vector<Diagnostic> expected = {
      source_read_error_diagnostic(csv_error("DM", 4)),
      new_limit_failure_diagnostic(FailureStep::Ingest, FailureCode::SourceLimit, "rows", 10, 11,
                                   {"input.EX"})};
  EXPECT_EQ(*full, expected);
}

TEST(PreparationDiagnostics, ReadErrorsKeepDocumentOrderAndListOrder) {
  // The walk is depth first: records 1, 2 and 3 sit two levels down under DM and still come before
  // the finding of AE, the next child of the outer group.
  PreparationFailure nested = group(
      {{SourceContext{"DM", std::nullopt},
        group({{SourceContext{"DM", std::nullopt},
                pf::RecordProblems{{csv_error("DM", 1), csv_error("DM", 2), csv_error("DM", 3)}}}})},
       {SourceContext{"AE", std::nullopt}, pf::Built{new_failure_diagnostic(
                                               FailureStep::Ingest, FailureCode::SourceCount)}}});
  std::vector<Diagnostic> expected = {source_read_error_diagnostic(csv_error("DM", 1)),
                                      source_read_error_diagnostic(csv_error("DM", 2)),
                                      source_read_error_diagnostic(csv_error("DM", 3)),
                                      new_failure_diagnostic(FailureStep::Ingest,
                                                             FailureCode::SourceCount)};
  ContextedFailure whole{&nested, nullptr};
  EXPECT_EQ(source_failure_diagnostics(std::span(&whole, 1)), expected);
  EXPECT_EQ(preparation_failure_diagnostics(nested, nullptr), expected);
}

// The two refusals differ in what the caller can do: NeedsContext is about the missing context,
// while NotProjected is also given when a context is present.
TEST(PreparationDiagnostics, RefusalsAndEmptyGroups) {
  const SourceContext dm{"DM", std::nullopt};
  struct Case {
    const char* name;
    PreparationFailure failure;
    // Null means no context. Otherwise it points at the local above, which has to outlive the
    // table.
    const SourceContext* context;
    PreparationDiagnostics expected;
  };
  // The first read error names its dataset itself and still needs a context. Empty groups succeed
  // with an empty list, so success does not imply that there is something to report.
  const Case cases[] = {
      {"top-level read error without a context", pf::TabularReadError{csv_error("DM", 1)},
       nullptr, std::unexpected(ProjectionRefusal::NeedsContext)},
      {"reader budget without a context", budget("cells", 5, 6), nullptr,
       std::unexpected(ProjectionRefusal::NotProjected)},
      {"unsupported failure", pf::Unsupported{"codec"}, &dm,
       std::unexpected(ProjectionRefusal::NotProjected)},
      {"specification error without findings", pf::SpecificationError{std::nullopt, "bad"}, &dm,
       std::unexpected(ProjectionRefusal::NotProjected)},
      {"unsupported failure inside a group", group({{dm, pf::Unsupported{"codec"}}}), nullptr,
       std::unexpected(ProjectionRefusal::NotProjected)},
      {"empty group", group({}), nullptr, std::vector<Diagnostic>{}},
      {"empty group inside a group", group({{dm, group({})}}), nullptr, std::vector<Diagnostic>{}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preparation_failure_diagnostics(c.failure, c.context), c.expected) << c.name;
  }
}

// Read error, limit and row problem are of different kinds, yet each contributes its diagnostics
// in list order. The limit keeps its own two paths, input.DM and input.EX, although its context
// names only EX.
TEST(PreparationDiagnostics, ListOfInputsFallsBackPairByPair) {
  std::vector<PreparationChild> failures = {
      {SourceContext{"DM", std::nullopt}, pf::TabularReadError{csv_error("DM", 7)}},
      {SourceContext{"EX", std::nullopt},
       pf::Limit{LimitRecord{"sources", 2, 3, {"input.DM", "input.EX"}}}},
      {SourceContext{"AE", std::nullopt},
       pf::RowProblems{{new_failure_diagnostic(FailureStep::Bind, FailureCode::Internal)}}}};
  std::vector<Diagnostic> expected = {
      source_read_error_diagnostic(csv_error("DM", 7)),
      new_limit_failure_diagnostic(FailureStep::Ingest, FailureCode::SourceLimit, "sources", 2, 3,
                                   {"input.DM", "input.EX"}),
      new_failure_diagnostic(FailureStep::Bind, FailureCode::Internal)};
  EXPECT_EQ(preparation_failures_diagnostics(failures), expected);

  // A single entry that cannot be projected discards the three results that were fine a moment
  // ago.
  failures.push_back({SourceContext{"LB", std::nullopt}, pf::Unsupported{"x"}});
  EXPECT_EQ(preparation_failures_diagnostics(failures),
            std::unexpected(ProjectionRefusal::NotProjected));
}

// A position counts the driving input first and then the others in declaration order, so it is not
// an index into the declarations.
TEST(PreparationDiagnostics, TableLimitsLocatedAtInputs) {
  const std::vector<InputDeclaration> inputs = inputs_named({"DM", "EX", "AE.1"});
  struct Case {
    const char* name;
    // Filled by position: whether there is a limit at all, the resource, the limit, the actual
    // value, the position and the record's own paths.
    TableLimitRecord record;
    // Zero-based index into the inputs above.
    std::uint64_t driving;
    std::optional<std::vector<std::string>> paths;  // none: not located
  };
  // With driving input 1 the order is EX, DM, AE.1, so positions 0, 1 and 2 give those names and 3
  // is past the end. An empty path list still counts as located, as for output rows, and differs
  // from no result.
  const Case cases[] = {
      {"output rows without paths", {true, "output_rows", 9, 10, std::nullopt, {}}, 0,
       std::vector<std::string>{}},
      {"rows without position: every input",
       {true, "rows", 9, 10, std::nullopt, {}},
       0,
       std::vector<std::string>{"input.DM", "input.EX", "input.AE.1"}},
      {"own paths kept", {true, "output_columns", 9, 10, std::nullopt, {"output.columns"}}, 0,
       std::vector<std::string>{"output.columns"}},
      {"position 0 is the driving input", {true, "cells", 9, 10, 0, {}}, 1,
       std::vector<std::string>{"input.EX"}},
      {"later positions skip the driving input", {true, "cells", 9, 10, 1, {}}, 1,
       std::vector<std::string>{"input.DM"}},
      {"names are never quoted", {true, "cells", 9, 10, 2, {}}, 1,
       std::vector<std::string>{"input.AE.1"}},
      {"position past the last input", {true, "cells", 9, 10, 3, {}}, 1, std::nullopt},
      {"shape carries no limit", {false, "shape", 0, std::nullopt, std::nullopt, {}}, 0,
       std::nullopt},
      {"resource of no table", {true, "bytes", 9, 10, std::nullopt, {}}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<LimitRecord> located = table_limit_failure(c.record, inputs, c.driving);
    // Stops the test on a mismatch, because c.paths is dereferenced below. Once both agree,
    // skipping on an empty result covers the cases that expect none.
    ASSERT_EQ(located.has_value(), c.paths.has_value()) << c.name;
    if (!located) continue;
    EXPECT_EQ(located->spec_paths, *c.paths) << c.name;
    EXPECT_EQ(located->resource, c.record.resource) << c.name;
    EXPECT_EQ(located->limit, c.record.limit) << c.name;
    EXPECT_EQ(located->actual, c.record.actual) << c.name;
  }
}

}  // namespace
}  // namespace quelt
