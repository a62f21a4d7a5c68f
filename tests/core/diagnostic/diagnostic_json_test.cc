/*
 * Covers turning diagnostics into JSON and writing them, or handler counts, into a report
 * document. A report stores such a list twice, at the top level and in the first entry of "nodes",
 * and the tests read both places back. They also pin the error for documents of the wrong shape,
 * and the stored form of a report, whose artifact list is emptied. Expected texts list object keys
 * in sorted order.
 */
#include "core/diagnostic/diagnostic_json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/diagnostic/handler_count.h"

namespace quelt {
namespace {

using ::testing::Eq;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Builds a small report whose first node the caller chooses. The second node is an empty object,
// so a test can notice a write that reaches beyond the first.
JsonValue report_document(JsonValue first_node) {
  return JsonValue::object(json_object_from_entries({
      {"artifacts", JsonValue::array({JsonValue::string("a.csv")})},
      {"nodes", JsonValue::array({std::move(first_node), JsonValue::object()})},
      {"specification", JsonValue::string("DM")},
  }));
}

TEST(DiagnosticToJson, PlainDiagnosticHasNoSpanOrRoute) {
  Diagnostic diagnostic = new_diagnostic_at_path(DiagnosticKind::ConversionInput, "columns.AGE");
  // Added as "to" then "from", yet written in key order.
  diagnostic.with("to", JsonValue::string("int")).with("from", JsonValue::string("str"));
  // An unset span or route is left out of the object altogether.
  EXPECT_EQ(to_compact_json(diagnostic_to_json(diagnostic)),
            R"({"condition":"conversion_failed","context":{"from":"str","to":"int"},)"
            R"("phase":"convert","rule":"VALUE-3","spec_paths":["columns.AGE"]})");
}

TEST(DiagnosticToJson, KindWithoutRuleSpanAndRoute) {
  Diagnostic diagnostic;
  // This kind has no rule. The member is still written, as null, unlike an unset span or route.
  diagnostic.code = DiagnosticKind::ApplicationRejected;
  diagnostic.source_span = SourceSpan{3, 17};
  diagnostic.operand_route = std::vector<std::string>{"args", "0"};
  EXPECT_EQ(to_compact_json(diagnostic_to_json(diagnostic)),
            R"({"condition":"engine_rejected","context":{},"operand_route":["args","0"],)"
            R"("phase":"engine","rule":null,"source_span":{"end":17,"start":3},"spec_paths":[]})");

  // An empty route is not the same as an unset one: it is written as an empty array.
  diagnostic.operand_route = std::vector<std::string>{};
  diagnostic.source_span = SourceSpan{0, UINT64_MAX};
  JsonValue json = diagnostic_to_json(diagnostic);
  EXPECT_EQ(*lookup_json_member("operand_route", json), JsonValue::array());
  const JsonValue& span = *lookup_json_member("source_span", json);
  // Compared as text because a double could not hold this value exactly.
  EXPECT_EQ(lookup_json_member("end", span)->as_number().text(), "18446744073709551615");
  EXPECT_TRUE(lookup_json_member("start", span)->is_number());
}

TEST(DiagnosticsToJson, KeepsOrder) {
  // Path "b" comes before "a" to show that the list is not sorted.
  std::vector<Diagnostic> diagnostics = {
      new_diagnostic_at_path(DiagnosticKind::DivisionByZero, "b"),
      new_diagnostic_at_path(DiagnosticKind::DivisionByZero, "a"),
  };
  JsonArray array = diagnostics_to_json(diagnostics);
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(*lookup_json_member("spec_paths", array[0]),
            JsonValue::array({JsonValue::string("b")}));
  EXPECT_TRUE(diagnostics_to_json({}).empty());
}

TEST(ReplaceReportDiagnostics, WritesBothCopiesAndKeepsTheList) {
  JsonReport report{report_document(JsonValue()), {}};
  std::vector<Diagnostic> diagnostics = {
      new_diagnostic_at_path(DiagnosticKind::DivisionByZero, "columns.X")};
  // Updates the document and the report's own list of diagnostics in one call.
  replace_report_diagnostics(report, diagnostics);

  JsonValue expected = JsonValue::array(diagnostics_to_json(diagnostics));
  EXPECT_EQ(*lookup_json_member("diagnostics", report.document), expected);
  const JsonValue& first_node = json_array_index(*lookup_json_member("nodes", report.document), 0);
  // Fatal, because the lookup below needs an object to search. A null first node is turned into
  // one by the write.
  ASSERT_TRUE(first_node.is_object());  // it was null
  EXPECT_EQ(*lookup_json_member("diagnostics", first_node), expected);
  EXPECT_EQ(report.diagnostics, diagnostics);
  // The second node is left alone.
  EXPECT_EQ(json_array_index(*lookup_json_member("nodes", report.document), 1),
            JsonValue::object());

  // The two copies are separate values.
  json_object_entry_mut(report.document, "diagnostics").as_array().clear();
  // Clearing the top-level array just above must not empty the array in the first node.
  EXPECT_EQ(*lookup_json_member("diagnostics",
                                json_array_index(*lookup_json_member("nodes", report.document), 0)),
            expected);

  // An empty list leaves empty arrays in both places and drops the old list.
  replace_report_diagnostics(report, {});
  EXPECT_EQ(*lookup_json_member("diagnostics", report.document), JsonValue::array());
  EXPECT_EQ(*lookup_json_member("diagnostics",
                                json_array_index(*lookup_json_member("nodes", report.document), 0)),
            JsonValue::array());
  EXPECT_TRUE(report.diagnostics.empty());
}

// The write adds or replaces a single member, so the node's name survives.
TEST(ReplaceReportDiagnostics, ExistingFirstNodeKeepsItsOtherEntries) {
  JsonReport report{report_document(JsonValue::object(
                        json_object_from_entries({{"name", JsonValue::string("DM")}}))),
                    {}};
  replace_report_diagnostics(report, {});
  EXPECT_EQ(to_compact_json(json_array_index(*lookup_json_member("nodes", report.document), 0)),
            R"({"diagnostics":[],"name":"DM"})");
}

// Each report is broken in one way, and the message tells which access failed: indexing an array
// or indexing an object.
TEST(ReplaceReportDiagnostics, MalformedReportIsAnInternalError) {
  // Makes a document whose only member is "nodes", holding the given value.
  auto with_nodes = [](JsonValue nodes) {
    return JsonReport{JsonValue::object(json_object_from_entries({{"nodes", std::move(nodes)}})),
                      {}};
  };
  // A missing "nodes" member gives the same message as one that is not an array.
  JsonReport no_nodes{JsonValue::object(), {}};
  EXPECT_THAT([&] { replace_report_diagnostics(no_nodes, {}); },
              ThrowsMessage<InternalError>(Eq("JSON array index")));
  JsonReport nodes_not_array = with_nodes(JsonValue::object());
  EXPECT_THAT([&] { replace_report_diagnostics(nodes_not_array, {}); },
              ThrowsMessage<InternalError>(Eq("JSON array index")));
  // Here "nodes" is an array, but it has no first entry. Only part of the message is compared.
  JsonReport empty_nodes = with_nodes(JsonValue::array());
  EXPECT_THAT([&] { replace_report_diagnostics(empty_nodes, {}); },
              ThrowsMessage<InternalError>(HasSubstr("position")));
  // A null node can become an object, as shown earlier, but a string node is refused.
  JsonReport text_node = with_nodes(JsonValue::array({JsonValue::string("x")}));
  EXPECT_THAT([&] { replace_report_diagnostics(text_node, {}); },
              ThrowsMessage<InternalError>(Eq("JSON object index")));
  // The document itself must accept members too, which an array does not.
  JsonReport not_object{JsonValue::array(), {}};
  EXPECT_THAT([&] { replace_report_diagnostics(not_object, {}); },
              ThrowsMessage<InternalError>(Eq("JSON object index")));
}

TEST(SetReportHandlerCounts, WritesCountsInOrderInBothPlaces) {
  JsonValue document = report_document(JsonValue());
  // The path for B comes before the one for A, and one count is zero. Both entries are expected
  // back in this order, so counts are neither sorted nor filtered.
  const HandlerCount counts[] = {
      {"columns.B.derivation.unmapped", HandlerKind::Unmapped, 2},
      {"columns.A.derivation.missing", HandlerKind::Missing, 0},
  };
  set_report_handler_counts(document, counts);
  const std::string expected =
      R"([{"count":2,"handler":"unmapped","spec_path":"columns.B.derivation.unmapped"},)"
      R"({"count":0,"handler":"missing","spec_path":"columns.A.derivation.missing"}])";
  // Unlike the diagnostics, the counts are written straight into a document, without a JsonReport
  // around it.
  EXPECT_EQ(to_compact_json(*lookup_json_member("handler_counts", document)), expected);
  EXPECT_EQ(to_compact_json(*lookup_json_member(
                "handler_counts", json_array_index(*lookup_json_member("nodes", document), 0))),
            expected);
}

// The result is a changed copy that differs from the report only in its artifact list. The first
// node stays null here, since nothing is written into the nodes.
TEST(StoredReportDocument, DropsArtifactsAndWritesAnEmptyList) {
  JsonValue document = report_document(JsonValue());
  std::optional<JsonValue> stored = stored_report_document(document);
  // Fatal, as the next line dereferences the result.
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(to_compact_json(*stored), R"({"artifacts":[],"nodes":[null,{}],"specification":"DM"})");
  // The report itself keeps its artifacts.
  EXPECT_EQ(lookup_json_member("artifacts", document)->as_array().size(), 1u);

  // A report without artifacts gains the empty list.
  EXPECT_EQ(to_compact_json(*stored_report_document(JsonValue::object())), R"({"artifacts":[]})");
  // A document that is not an object has no stored form, and this is answered with an empty
  // optional, not with an exception.
  EXPECT_EQ(stored_report_document(JsonValue()), std::nullopt);
  EXPECT_EQ(stored_report_document(JsonValue::array()), std::nullopt);
}

}  // namespace
}  // namespace quelt
