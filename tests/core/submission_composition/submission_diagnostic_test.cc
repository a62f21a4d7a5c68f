/*
 * Checks the pieces that feed a submission's Define output: creation times, the diagnostic
 * builders, the object made from three entries, and the search for a Predecessor origin. The
 * builders are judged by kind, path and compact context. The origin search needs a real Document,
 * so DocumentBuilder collects nodes, with_submission wraps them in a one-column specification, and
 * sealing admits the whole. Node ids belong to one builder, so each scenario starts a new one.
 */
#include "core/submission_composition/submission_diagnostic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/json/three_entry_object.h"
#include "core/submission_composition/composed_define.h"

namespace quelt {
namespace {

std::string submission_context_json(const PathDiagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

TEST(CreatedDatetime, AcceptsOnlyWholeSecondCivilTimes) {
  // An accepted text comes back unchanged. 2024 is a leap year, so February 29 passes here, while
  // the same day of 2023 is among the refused texts.
  EXPECT_EQ(check_created_datetime("2024-01-01T23:59:59").value(), "2024-01-01T23:59:59");
  EXPECT_EQ(check_created_datetime("2024-02-29T00:00:00").value(), "2024-02-29T00:00:00");
  // The refused texts cover impossible days, hours, minutes and seconds out of range, and a wrong
  // shape: a zone letter, a space for the T, missing seconds, a fraction, a letter among the
  // digits, and nothing at all. None holds a character that JSON escapes, so each can be pasted
  // into the expected context as it is.
  for (const char* refused :
       {"2024-02-30T10:00:00", "2023-02-29T10:00:00", "2024-01-01T24:00:00", "2024-01-01T10:60:00",
        "2024-01-01T10:00:60", "2024-01-01T10:00:00Z", "2024-01-01 10:00:00", "2024-01-01T10:00",
        "2024-01-01T10:00:00.5", "2024-01-01T1a:00:00", ""}) {
    const auto result = check_created_datetime(refused);
    ASSERT_FALSE(result.has_value()) << refused;
    EXPECT_EQ(result.error().kind, DiagnosticKind::DefineCreatedInvalid);
    EXPECT_EQ(result.error().spec_path, "created");
    EXPECT_EQ(submission_context_json(result.error()),
              std::string(R"({"detail":"expected whole-second civil datetime","value":")") +
                  refused + "\"}");
  }
}

// The civil times of a table made with Python's datetime: the epoch, leap
// days, century years, the last second of year 9999 and values past it.
TEST(UnixSecondsIso, AgreesWithTheReferenceTable) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/converters/unix_seconds_iso.tsv");
  // An unreadable file has to stop the test here, since the loop below would then make no
  // comparison at all.
  ASSERT_TRUE(in.is_open());
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are not data and are not counted as rows.
    if (line.empty() || line[0] == '#') continue;
    const auto tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos);
    // The text before the tab is the number of seconds and the text after it the expected time.
    // std::stoull throws if the first part does not start with a number.
    const std::uint64_t seconds = std::stoull(line.substr(0, tab));
    const std::string expected = line.substr(tab + 1);
    const auto text = format_unix_seconds_iso(seconds);
    // The table writes "none" where the function must return no value, so both outcomes go through
    // one comparison.
    EXPECT_EQ(text.value_or("none"), expected) << seconds;
    ++rows;
  }
  // A shortened table would still agree row by row; requiring more than 600 rows makes such a loss
  // visible.
  EXPECT_GT(rows, 600);
  // 951,782,400 seconds are 11,016 days of 86,400 seconds: 10,957 days from 1970 to the start of
  // 2000, then 31 for January and 28 more to reach February 29.
  EXPECT_EQ(format_unix_seconds_iso(951'782'400), "2000-02-29T00:00:00");
  EXPECT_EQ(format_unix_seconds_iso(253'402'300'799), "9999-12-31T23:59:59");
  // One second after the last accepted value the year would need five digits, so there is no text.
  EXPECT_EQ(format_unix_seconds_iso(253'402'300'800), std::nullopt);
}

TEST(SubmissionBuilders, KindsPathsAndContexts) {
  ComposedDataset dm;
  dm.name = "DM";
  dm.artifact = "out/dm.xpt";
  // The size is one byte above the limit quoted in "detail". The path is formed from the dataset's
  // name, "DM" giving "datasets.DM.artifact".
  const PathDiagnostic large = xpt_file_too_large_diagnostic(dm, 5'000'000'001);
  EXPECT_EQ(large.kind, DiagnosticKind::XptFileTooLarge);
  EXPECT_EQ(large.spec_path, "datasets.DM.artifact");
  EXPECT_EQ(submission_context_json(large),
            R"({"artifact":"out/dm.xpt","bytes":5000000001,"dataset":"DM",)"
            R"("detail":"transport file larger than 5000000000 bytes"})");
  EXPECT_EQ(submission_context_json(xpt_last_row_blank_diagnostic(dm, 7)),
            R"({"artifact":"out/dm.xpt","dataset":"DM",)"
            R"("detail":"the last row encodes to blanks only","row":7})");

  // The second argument is a character code: 9 is named tab, 10 line_feed and 13 carriage_return,
  // so the context carries a readable word and not the invisible character.
  EXPECT_EQ(submission_context_json(xml_whitespace_diagnostic("a", 9)),
            R"({"detail":"forbidden XML whitespace","whitespace":"tab"})");
  EXPECT_EQ(xml_whitespace_diagnostic("a", 13).context.find("whitespace")->as_string(),
            "carriage_return");
  EXPECT_EQ(xml_whitespace_diagnostic("a", 10).context.find("whitespace")->as_string(),
            "line_feed");

  // The builder puts "schema_violation: " in front of the message, and the value keeps its JSON
  // type: 3 stays a number.
  const PathDiagnostic schema =
      schema_violation_diagnostic("datasets.DM.label", "too long", JsonValue::integer(3));
  EXPECT_EQ(schema.kind, DiagnosticKind::SubmissionXmlInvalid);
  EXPECT_EQ(submission_context_json(schema),
            R"({"detail":"schema_violation: too long","value":3})");

  // None yields no diagnostic, so a caller has to test the result before reading it. The other two
  // values differ in the kind they select.
  EXPECT_FALSE(artifact_collision_diagnostic(ArtifactCollision::None, "p", "d", "x").has_value());
  EXPECT_EQ(artifact_collision_diagnostic(ArtifactCollision::Artifact, "p", "d", "x")->kind,
            DiagnosticKind::DefineArtifactCollision);
  const auto transport = artifact_collision_diagnostic(ArtifactCollision::Transport, "p", "d", "x");
  EXPECT_EQ(transport->kind, DiagnosticKind::DefineTransportCollision);
  EXPECT_EQ(submission_context_json(*transport), R"({"detail":"d","path":"x"})");

  const PathDiagnostic outside =
      artifact_outside_package_diagnostic("datasets.AE", "AE", "../ae.xpt", "define.xml");
  EXPECT_EQ(outside.kind, DiagnosticKind::DefineArtifactOutsidePackage);
  EXPECT_EQ(submission_context_json(outside),
            R"({"artifact":"../ae.xpt","dataset":"AE","define":"define.xml",)"
            R"("detail":"artifact must be inside the Define package"})");
}

TEST(ThreeEntryObject, LaterEntryReplacesEarlier) {
  // The key "b" is given as 1 and then as 3. The last one stays, and the keys come out sorted.
  const JsonObject object = json_object_from_three_entries(
      {"b", JsonValue::integer(1)}, {"a", JsonValue::integer(2)}, {"b", JsonValue::integer(3)});
  EXPECT_EQ(to_compact_json(JsonValue::object(object)), R"({"a":2,"b":3})");
}

// Builds a document bottom-up: every child is added before its parent.
class DocumentBuilder {
 public:
  std::uint64_t text(std::string_view value) { return add(DocumentNode::text(std::string(value))); }
  std::uint64_t sequence(std::vector<std::uint64_t> items) {
    return add(DocumentNode::sequence(std::move(items)));
  }
  // A key becomes a text node of its own, added here, while the values are ids of nodes the caller
  // has already added. The mapping itself is added last, after everything it refers to.
  std::uint64_t mapping(std::vector<std::pair<std::string_view, std::uint64_t>> entries) {
    std::vector<MappingEntry> built;
    for (const auto& [key, value] : entries) built.push_back(MappingEntry{text(key), value});
    return add(DocumentNode::mapping(std::move(built)));
  }
  Document seal(std::uint64_t root) {
    // The nodes are moved out, so a builder is finished once sealed. A document that is not
    // admitted is reported before its value is taken.
    auto document = admit_document(std::move(nodes_), root);
    EXPECT_TRUE(document.has_value());
    return std::move(document).value();
  }

 private:
  std::uint64_t add(DocumentNode node) {
    nodes_.push_back(std::move(node));
    // The id of a node is its position in nodes_, so the first node added has id 0.
    return nodes_.size() - 1;
  }
  std::vector<DocumentNode> nodes_;
};

// A specification whose one column has the given submission mapping.
Document with_submission(DocumentBuilder& b, std::uint64_t submission) {
  // The submission id must come from the same builder b, since an id has meaning only as a
  // position in that builder's nodes.
  const std::uint64_t column = b.mapping({{"name", b.text("AGE")}, {"submission", submission}});
  return b.seal(b.mapping({{"columns", b.sequence({column})}}));
}

std::uint64_t origin(DocumentBuilder& b, std::string_view type) {
  return b.mapping({{"type", b.text(type)}});
}

TEST(PredecessorOrigin, FoundInColumnsAndValueLevelEntries) {
  {
    DocumentBuilder b;
    // Predecessor stands second, behind Derived, so the search must look past the first origin.
    const auto origins = b.sequence({origin(b, "Derived"), origin(b, "Predecessor")});
    EXPECT_TRUE(declares_predecessor_origin(with_submission(b, b.mapping({{"origins", origins}}))));
  }
  {
    DocumentBuilder b;
    // The same list with a lower-case "predecessor" is not found: the type is matched by exact
    // case.
    const auto origins = b.sequence({origin(b, "Derived"), origin(b, "predecessor")});
    EXPECT_FALSE(
        declares_predecessor_origin(with_submission(b, b.mapping({{"origins", origins}}))));
  }
  {
    // A single "origin" hides the "origins" list.
    DocumentBuilder b;
    const auto origins = b.sequence({origin(b, "Predecessor")});
    const auto submission = b.mapping({{"origin", origin(b, "Assigned")}, {"origins", origins}});
    EXPECT_FALSE(declares_predecessor_origin(with_submission(b, submission)));
  }
  {
    // A well-formed value-level entry with its own Predecessor origin.
    DocumentBuilder b;
    // The column declares no origin of its own here, so the answer can only come from the
    // value-level entry.
    const auto where = b.mapping({{"PARAMCD", b.sequence({b.text("A")})}});
    const auto entry =
        b.mapping({{"id", b.text("VL1")}, {"where", where}, {"origin", origin(b, "Predecessor")}});
    const auto submission = b.mapping({{"value_level", b.sequence({entry})}});
    EXPECT_TRUE(declares_predecessor_origin(with_submission(b, submission)));
  }
  {
    // An entry whose where condition lists a non-text value does not read.
    DocumentBuilder b;
    // The empty mapping stands where the text "A" stood in the scenario above and is the only
    // difference, so it alone makes the entry's Predecessor origin go unseen.
    const auto where = b.mapping({{"PARAMCD", b.sequence({b.mapping({})})}});
    const auto entry =
        b.mapping({{"id", b.text("VL1")}, {"where", where}, {"origin", origin(b, "Predecessor")}});
    const auto submission = b.mapping({{"value_level", b.sequence({entry})}});
    EXPECT_FALSE(declares_predecessor_origin(with_submission(b, submission)));
  }
}

}  // namespace
}  // namespace quelt
