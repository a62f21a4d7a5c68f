/*
 * Builds issues from diagnostics, turns them into the public issue table and checks that table
 * mostly as a reader of its exported Arrow stream receives it, so row conversion and export are
 * tested together. The tests make an issue with issue_from_condition and a location index, some
 * overwrite its fields, and issues_table then feeds read_issue_table, which drains the stream into
 * one vector per column. Entry n of every vector belongs to issue n, so the expected values line
 * up by row. The empty list is checked on the PublicTable itself.
 */
#include "facade/texts/issue_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "adapters/arrow_bridge/arrow_bridge.h"
#include "adapters/public_table/public_table.h"
#include "application/issue_location/issue_location_index.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "support/arrow_consumer.h"

namespace quelt {
namespace {

// The top of a signed "l" column. Unsigned 64-bit positions and offsets above it are expected to
// come out as this value.
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// One entry per row in each member; std::nullopt stands for a null cell.
struct IssueColumns {
  testing::Texts severity, phase, condition, rule, file, message, context;
  testing::Ints line, column;
  // The outer optional tells a null list from an empty one: std::nullopt is a null cell, while
  // Texts{} is a list without items. The expectations below depend on that difference.
  std::vector<std::optional<testing::Texts>> spec_paths, operand_route;
  std::vector<std::optional<testing::Ints>> source_span;
};

// The issue table as an Arrow consumer reads its one batch.
IssueColumns read_issue_table(const PublicTable& table) {
  ArrowArrayStream stream{};
  export_public_table_stream(table, &stream);
  ArrowSchema schema{};
  EXPECT_EQ(stream.get_schema(&stream, &schema), 0);
  // A list column is "+l" with a single child called "item" that carries the element format.
  const auto list = [](const char* name, const char* item) {
    return testing::field(name, "+l", {testing::field("item", item)});
  };
  // The root is a struct with one child per column. The child order here is also the order of the
  // batch.children indexes below, so a moved or added column changes both.
  const testing::SchemaNode expected{
      "+s",
      "",
      0,
      false,
      {testing::field("severity", "u"), testing::field("phase", "u"),
       testing::field("condition", "u"), testing::field("rule", "u"), list("spec_paths", "u"),
       testing::field("file", "u"), testing::field("line", "l"), testing::field("column", "l"),
       testing::field("message", "u"), testing::field("context", "u"), list("source_span", "l"),
       list("operand_route", "u")}};
  EXPECT_EQ(testing::read_schema(schema), expected);
  // The schema belongs to the consumer and is released on its own, apart from the stream.
  schema.release(&schema);

  IssueColumns columns;
  ArrowArray batch{};
  // gtest's ASSERT macros compile only in functions returning void, so this helper uses EXPECT,
  // which records a failure and carries on.
  EXPECT_EQ(stream.get_next(&stream, &batch), 0);
  EXPECT_NE(batch.release, nullptr);
  EXPECT_EQ(batch.n_children, 12);
  columns.severity = testing::read_texts(*batch.children[0]);
  columns.phase = testing::read_texts(*batch.children[1]);
  columns.condition = testing::read_texts(*batch.children[2]);
  columns.rule = testing::read_texts(*batch.children[3]);
  columns.spec_paths = testing::read_text_lists(*batch.children[4]);
  columns.file = testing::read_texts(*batch.children[5]);
  columns.line = testing::read_values<std::int64_t>(*batch.children[6]);
  columns.column = testing::read_values<std::int64_t>(*batch.children[7]);
  columns.message = testing::read_texts(*batch.children[8]);
  columns.context = testing::read_texts(*batch.children[9]);
  columns.source_span = testing::read_int_lists(*batch.children[10]);
  columns.operand_route = testing::read_text_lists(*batch.children[11]);
  // The columns are compared after this release, so the read helpers must have copied the values
  // out of the batch buffers.
  batch.release(&batch);
  ArrowArray end{};
  // In the Arrow C stream protocol the end is a successful call that leaves release null. Getting
  // it on the second call shows that all rows came in one batch.
  EXPECT_EQ(stream.get_next(&stream, &end), 0);
  EXPECT_EQ(end.release, nullptr);
  stream.release(&stream);
  return columns;
}

// The shared sample diagnostic. A later with() on the same key replaces the value set here, which
// the bounded context test uses.
Diagnostic duplicate_value_at(std::string path) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::CodelistDuplicateValue, path);
  diagnostic.with("codelist", JsonValue::string("SEX"));
  diagnostic.with("value", JsonValue::string("M"));
  return diagnostic;
}

TEST(IssueTable, DiagnosticsBecomeRowsInTheirOrder) {
  const std::string yaml = "name: dm\ncodelists:\n  - SEX\n";
  IssueLocationIndex index;
  const std::pair<std::string, std::string_view> documents[] = {{"specs/dm.yaml", yaml}};
  index_source_documents(index, documents);

  // A refusal: no rule, no spec path, hence no location.
  const Diagnostic refusal =
      new_failure_diagnostic(FailureStep::Check, FailureCode::HostProgressFailure);
  // Located, with a wide context number, a span at the top of the range
  // and an operand route.
  Diagnostic located = duplicate_value_at("codelists");
  // The number is 2^64, one more than an unsigned 64-bit integer holds, so the context has to
  // carry it as digits.
  located.with("count", JsonValue::number(*Number::parse("18446744073709551616")));
  // Only the first offset exceeds the signed range: it is expected as kInt64Max, while 3 passes
  // unchanged.
  located.source_span = SourceSpan{std::numeric_limits<std::uint64_t>::max(), 3};
  located.operand_route = std::vector<std::string>{"left", "right"};
  // An empty context and an empty route.
  Diagnostic bare;
  // No with() call follows, so the message shows null in both places and the context becomes "{}".
  bare.code = DiagnosticKind::CodelistDuplicateValue;
  bare.operand_route = std::vector<std::string>{};

  // The located diagnostic comes twice to show that equal issues stay separate rows and are not
  // merged.
  const std::vector<Diagnostic> diagnostics = {refusal, located, bare, located};
  std::vector<Issue> issues;
  for (const Diagnostic& diagnostic : diagnostics) {
    issues.push_back(issue_from_condition(diagnostic, index));
  }
  EXPECT_EQ(issues[1], issues[3]);
  EXPECT_EQ(issues[1].context.values,
            HostValue(HostMap{{"codelist", HostValue(HostValue::Storage(std::string("SEX")))},
                              {"count", HostValue(host_value::Wide{"18446744073709551616"})},
                              {"value", HostValue(HostValue::Storage(std::string("M")))}}));
  EXPECT_EQ(issues[2].context.values, HostValue(HostMap{}));

  const IssueColumns columns = read_issue_table(issues_table(issues));
  EXPECT_EQ(columns.severity, (testing::Texts{"error", "error", "error", "error"}));
  EXPECT_EQ(columns.phase, (testing::Texts{"engine", "validation", "validation", "validation"}));
  EXPECT_EQ(columns.condition,
            (testing::Texts{"engine_rejected", "codelist_duplicate_value",
                            "codelist_duplicate_value", "codelist_duplicate_value"}));
  // The rule follows from the condition alone: the bare diagnostic has neither path nor context
  // and still gets CT-4.
  EXPECT_EQ(columns.rule, (testing::Texts{std::nullopt, "CT-4", "CT-4", "CT-4"}));
  // An issue without a spec path gets an empty list, not a null cell, unlike source_span and
  // operand_route below.
  const std::vector<std::optional<testing::Texts>> paths = {
      testing::Texts{}, testing::Texts{"codelists"}, testing::Texts{}, testing::Texts{"codelists"}};
  EXPECT_EQ(columns.spec_paths, paths);
  EXPECT_EQ(columns.file,
            (testing::Texts{std::nullopt, "specs/dm.yaml", std::nullopt, "specs/dm.yaml"}));
  EXPECT_EQ(columns.line, (testing::Ints{std::nullopt, 2, std::nullopt, 2}));
  EXPECT_EQ(columns.column, (testing::Ints{std::nullopt, 1, std::nullopt, 1}));
  EXPECT_EQ(columns.message,
            (testing::Texts{"the engine refused the operation in its check step: "
                            "host_progress_failure",
                            "codelist SEX lists the value M more than once",
                            "codelist null lists the value null more than once",
                            "codelist SEX lists the value M more than once"}));
  // Keys come out sorted: count was added last but stands between codelist and value. The wide
  // number keeps all its digits and is not quoted.
  const std::string located_context =
      R"({"codelist":"SEX","count":18446744073709551616,"value":"M"})";
  EXPECT_EQ(columns.context,
            (testing::Texts{R"({"code":"host_progress_failure","step":"check"})", located_context,
                            "{}", located_context}));
  const std::vector<std::optional<testing::Ints>> spans = {
      std::nullopt, testing::Ints{kInt64Max, 3}, std::nullopt, testing::Ints{kInt64Max, 3}};
  EXPECT_EQ(columns.source_span, spans);
  // All three states appear: no route is null, an empty route is an empty list, and a set route
  // keeps its order.
  const std::vector<std::optional<testing::Texts>> routes = {
      std::nullopt, testing::Texts{"left", "right"}, testing::Texts{},
      testing::Texts{"left", "right"}};
  EXPECT_EQ(columns.operand_route, routes);
}

TEST(IssueTable, EmptyIndexLocatesNothingAndBigPositionsAreCapped) {
  // The same path was located in the test above; with no documents indexed there is nothing to
  // find it in.
  const Issue issue = issue_from_condition(duplicate_value_at("codelists"), IssueLocationIndex{});
  EXPECT_EQ(issue.location, std::nullopt);

  Issue far = issue;
  // The column, 2^63, is the smallest value that needs capping, as kInt64Max is 2^63 - 1; the line
  // is the largest possible one.
  far.location = IssuePlace{"x.yaml", IssuePosition{std::numeric_limits<std::uint64_t>::max(),
                                                    std::uint64_t{1} << 63}};
  Issue unplaced = issue;
  // A known file without a position fills the file cell and leaves line and column null.
  unplaced.location = IssuePlace{"y.yaml", std::nullopt};
  const IssueColumns columns = read_issue_table(issues_table(std::vector<Issue>{far, unplaced}));
  EXPECT_EQ(columns.file, (testing::Texts{"x.yaml", "y.yaml"}));
  EXPECT_EQ(columns.line, (testing::Ints{kInt64Max, std::nullopt}));
  EXPECT_EQ(columns.column, (testing::Ints{kInt64Max, std::nullopt}));
}

// Outside texts reach an issue whole: its context quotes each long text by
// its beginning and length, and every text column writes NUL as "\x00".
TEST(IssueTable, ContextsAreBoundedAndNulBytesEscaped) {
  const std::string huge(100'000, 'A');
  Diagnostic diagnostic = duplicate_value_at("codelists");
  diagnostic.with("codelist", JsonValue::string(huge));
  // The explicit length 3 keeps the NUL; built from the literal alone, the string would end after
  // "a".
  diagnostic.with("value", JsonValue::array({JsonValue::string(std::string("a\0b", 3)),
                                             JsonValue::string(huge)}));
  Issue issue = issue_from_condition(diagnostic, IssueLocationIndex{});
  const std::string excerpt = std::string(256, 'A') + "... (100000 bytes)";
  EXPECT_EQ(issue.context.text, R"({"codelist":")" + excerpt + R"(","value":["a\u0000b",")" +
                                    excerpt + R"("]})");
  // These fields are set after the issue was built, so the escaping seen below happens on the way
  // into the table.
  issue.message = std::string("m\0", 2);
  issue.location = IssuePlace{std::string("f\0.yaml", 7), std::nullopt};
  issue.spec_path = {std::string("a\0", 2), "b"};
  issue.operand_route = std::vector<std::string>{std::string("\0", 1)};
  const IssueColumns columns = read_issue_table(issues_table(std::vector<Issue>{issue}));
  EXPECT_EQ(columns.message, (testing::Texts{"m\\x00"}));
  EXPECT_EQ(columns.file, (testing::Texts{"f\\x00.yaml"}));
  EXPECT_EQ(columns.spec_paths, (std::vector<std::optional<testing::Texts>>{testing::Texts{"a\\x00", "b"}}));
  EXPECT_EQ(columns.operand_route, (std::vector<std::optional<testing::Texts>>{testing::Texts{"\\x00"}}));
}

TEST(IssueTable, NoIssuesGiveTheTwelveColumnsAndNoRows) {
  const PublicTable table = issues_table({});
  EXPECT_EQ(table.rows(), 0u);
  // The same names in the same order as the schema in read_issue_table; keep the two lists in
  // step.
  EXPECT_EQ(table.names(),
            (std::vector<std::string>{"severity", "phase", "condition", "rule", "spec_paths",
                                      "file", "line", "column", "message", "context",
                                      "source_span", "operand_route"}));
}

}  // namespace
}  // namespace quelt
