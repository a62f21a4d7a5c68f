/*
 * Checks how a report's JSON document is joined with texts kept outside it: each table's rows come
 * from a row block, and a saved artifact's records and content come from a provider. The fixtures
 * give fixed answers, either text or a refusal, so the expected strings follow from literals in
 * the tests. The main cases start from two_table_report() and compare the whole text byte for
 * byte, including the text of a saved copy and of an observations record. The last case covers
 * refusals and documents whose shape does not fit their blocks.
 */
#include "adapters/report_storage/immutable_report.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "adapters/json_wire/exact_json.h"
#include "adapters/json_wire/measurements_json.h"
#include "core/application_measurements/application_measurements.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

// A bad literal fails the test here, but the default value lets the caller run on without reading
// an empty result.
JsonValue parse(std::string_view text) {
  auto value = parse_exact_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(JsonValue());
}

// The constructor argument decides the answer: a string gives rows, std::unexpected gives a
// refusal, and each call repeats it.
class FixedRenderer final : public RowBlockRenderer {
 public:
  explicit FixedRenderer(std::expected<std::string, ReportTextRefusal> rows) : rows_(std::move(rows)) {}
  std::expected<std::string, ReportTextRefusal> render_rows() const override {
    ++calls;
    return rows_;
  }
  mutable int calls = 0;

 private:
  std::expected<std::string, ReportTextRefusal> rows_;
};

// The texts must already be JSON, since they are spliced in as they are: an array for records, a
// quoted string for content.
class FixedProvider final : public ArtifactContentProvider {
 public:
  explicit FixedProvider(std::expected<ArtifactTexts, ReportTextRefusal> texts)
      : texts_(std::move(texts)) {}
  std::expected<ArtifactTexts, ReportTextRefusal> artifact_texts() const override { return texts_; }

 private:
  std::expected<ArtifactTexts, ReportTextRefusal> texts_;
};

RowBlock held(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Blocks belong to tables by position. The keys are out of sorted order and the first table has a
// key after "rows", so sorting and splicing in mid-object both show in the output.
ImmutableReport two_table_report() {
  ImmutableReport report;
  report.json.document = parse(
      R"({"version":1,"tables":[{"name":"a","rows":null,"z":[]},{"rows":null}],)"
      R"("artifacts":[{"name":"out.csv","records":null,"content":null},{"name":"other","records":null}]})");
  report.row_blocks = {held(R"([[1,2]])"),
                       std::make_shared<const FixedRenderer>(std::string(R"([{"type":"int"}])"))};
  return report;
}

TEST(ImmutableReport, SplicesRowBlocksInKeyOrder) {
  const ImmutableReport report = two_table_report();
  const auto text = serialize_immutable_report(report, true);
  ASSERT_TRUE(text.has_value());
  // Before a save the artifacts are written as an empty array.
  EXPECT_EQ(*text,
            R"({"artifacts":[],"tables":[{"name":"a","rows":[[1,2]],"z":[]},)"
            R"({"rows":[{"type":"int"}]}],"version":1})");
  EXPECT_EQ(held_report_text(&report, nullptr).value(), text.value());
  // No report at all is a success that holds an empty optional, not an error.
  EXPECT_EQ(held_report_text(nullptr, nullptr).value(), std::nullopt);
}

// The document's own keys and values are written in the report form: ASCII
// strings, fractions as the shortest text of their double, and a fraction
// no double holds as null; the row blocks are kept as they were written.
TEST(ImmutableReport, DocumentValuesInTheReportForm) {
  ImmutableReport report;
  report.json.document = parse(
      "{\"tables\":[{\"rows\":null,\"name\":\"sp\u00e9c\"}],\"artifacts\":[],"
      "\"ratio\":2.50,\"count\":12345678901234567890,\"huge\":1e400,\"caf\u00e9\":\"\u00e9\"}");
  report.row_blocks = {held("[[\"\u00e9\"]]")};
  const auto text = serialize_immutable_report(report, true);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            R"({"artifacts":[],"caf\u00e9":"\u00e9","count":12345678901234567890,"huge":null,)"
            R"("ratio":2.5,"tables":[{"name":"sp\u00e9c","rows":[[")"
            "\u00e9"
            R"("]]}]})");
}

TEST(ImmutableReport, SavedCopySplicesArtifactContents) {
  const ImmutableReport report = two_table_report();
  std::optional<ImmutableReport> saved = copy_report_for_save(report);
  ASSERT_TRUE(saved.has_value());
  // The copy shares the row blocks and starts with no artifacts.
  EXPECT_EQ(std::get<0>(saved->row_blocks[0]).get(), std::get<0>(report.row_blocks[0]).get());
  EXPECT_EQ(*saved->json.document.as_object().find("artifacts"), JsonValue::array());

  // Only the first entry has a provider. The unmatched object and the bare 7 must come through
  // unchanged.
  saved->json.document.as_object().insert(
      "artifacts", parse(R"([{"name":"out.csv","records":null,"content":null},)"
                         R"({"name":"unmatched","records":null},7])"));
  // Both providers carry the same name and the second refuses, so the expected text requires the
  // first one to be used.
  saved->artifact_contents = {
      {"out.csv", std::make_shared<const FixedProvider>(ArtifactTexts{R"(["a,b","1,2"])", R"("a,b\n")"})},
      {"out.csv", std::make_shared<const FixedProvider>(std::unexpected(ReportTextRefusal{}))},
  };
  const auto text = held_report_text(&report, &*saved);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->value(),
            R"({"artifacts":[{"content":"a,b\n","name":"out.csv","records":["a,b","1,2"]},)"
            R"({"name":"unmatched","records":null},7],)"
            R"("tables":[{"name":"a","rows":[[1,2]],"z":[]},{"rows":[{"type":"int"}]}],"version":1})");
}

// The measurements are the record's document; the report is the held
// report's text as it stands.
TEST(ImmutableReport, HeldObservationsCarryTheHeldReport) {
  const ImmutableReport report = two_table_report();
  const std::string report_text = held_report_text(&report, nullptr).value().value();
  ApplicationMeasurements measurements;
  // The lambda ends the lifetime of the LockedMeasurements before the same measurements are passed
  // on below.
  const std::string measurements_text = [&] {
    const LockedMeasurements locked(measurements);
    return write_canonical_json_text(write_application_measurements_json(locked));
  }();
  EXPECT_EQ(held_observations_text(&report, nullptr, measurements).value(),
            R"({"protocol":"held-observations/1","report":)" + report_text +
                R"(,"measurements":)" + measurements_text + "}");
  EXPECT_EQ(held_observations_text(nullptr, nullptr, measurements).value(),
            R"({"protocol":"held-observations/1","report":null,"measurements":)" +
                measurements_text + "}");
}

TEST(ImmutableReport, RefusalsAndBrokenInvariants) {
  // A renderer that exceeds a budget refuses the report with that budget.
  ImmutableReport limited = two_table_report();
  const LimitExceeded budget{"output_bytes", 10'737'418'240, std::nullopt};
  // A refusal that carries a budget is an ordinary error and comes back unchanged; the one without
  // a budget further down throws.
  limited.row_blocks[1] = std::make_shared<const FixedRenderer>(std::unexpected(ReportTextRefusal{budget, std::nullopt}));
  EXPECT_EQ(serialize_immutable_report(limited, true).error(), budget);

  // The violation is a fragment of the error text. An empty object is told apart from one that
  // merely lacks "tables": the first breaks the array rule, the second the block count rule. A
  // "rows" field must be null to count as reserved, so even an empty array is refused.
  const struct {
    const char* name;
    const char* document;
    std::size_t blocks;
    const char* violation;
  } cases[] = {
      {"not an object", "[]", 0, "report metadata object"},
      {"an empty object", "{}", 0, "report tables array"},
      {"no tables", R"({"v":1})", 0, "report row block geometry"},
      {"fewer blocks than tables", R"({"tables":[{"rows":null}]})", 0, "report row block geometry"},
      {"a table that is not an object", R"({"tables":[1]})", 1, "table metadata object"},
      {"rows already filled", R"({"tables":[{"rows":[]}]})", 1, "reserved immutable rows field"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    ImmutableReport report;
    report.json.document = parse(test.document);
    report.row_blocks.assign(test.blocks, held("[]"));
    try {
      (void)serialize_immutable_report(report, false);
      // Reached whenever the call returns, with a text or with a refusal, because these cases must
      // throw.
      ADD_FAILURE() << "serialized";
    } catch (const InternalError& error) {
      EXPECT_NE(error.text().find(test.violation), std::string::npos) << error.text();
    }
  }
  ImmutableReport refusing = two_table_report();
  refusing.row_blocks[0] = std::make_shared<const FixedRenderer>(std::unexpected(ReportTextRefusal{}));
  EXPECT_THROW((void)serialize_immutable_report(refusing, true), InternalError);

  ImmutableReport not_object;
  not_object.json.document = parse("[]");
  EXPECT_EQ(copy_report_for_save(not_object), std::nullopt);
}

}  // namespace
}  // namespace quelt
