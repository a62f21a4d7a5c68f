/*
 * Checks the readers that turn document nodes into typed values, from single scalars up to fields
 * with a path and a source position. A reader does not stop at bad input: it returns a fallback
 * such as an empty text and appends a finding to the shared context, so tests compare both the
 * value and the whole list of findings, order included. Located readers also push path segments
 * into an arena through a recorder, which looks up positions in the source map of the parsed YAML.
 * Node positions in expectations are looked up by key in that same document, so they do not depend
 * on how the parser numbers nodes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ast/node_source_map.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/language_version_entry.h"
#include "core/document_decoding/located_text.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document_decoding/scalar_readers.h"
#include "core/value/calendar.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::finding;
using testing::invalid;
using testing::YamlDocument;
using Kind = DecodeFindingKind;

// The casts are needed because braces do not allow an int parameter to narrow silently to the
// smaller fields.
CalendarDate date(int year, int month, int day) {
  return CalendarDate{static_cast<std::uint16_t>(year), static_cast<std::uint8_t>(month),
                      static_cast<std::uint8_t>(day)};
}

// More lenient than the integers a document admits: a plus sign, leading zeros and -0 are read
// here. Both ends of the 64-bit range are readable, and one step beyond either gives no value
// instead of wrapping.
TEST(DecimalIntegerText, ReadsSignedSixtyFourBitDecimalsOnly) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> value;
  };
  const Case cases[] = {
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"+5", 5},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-5", std::nullopt},
      {"--5", std::nullopt},
      {"5a", std::nullopt},
      {" 5", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_decimal_integer_text(c.text), c.value) << c.text;
}

// Each case decodes the value of the key "v" of a one-key document.
struct ScalarCase {
  std::string_view yaml;
  OwnedCell cell;
  // Findings as (path, steps below "v" to the node, kind, detail); the path
  // is always "v".
  struct Expected {
    // Empty when the finding is at the value of "v" itself. The step "date" leads from there to
    // the value inside the mapping.
    std::vector<YamlDocument::Step> below;
    Kind kind;
    std::optional<std::string> detail;
  };
  std::vector<Expected> findings;
};

// Findings name nodes by position, which is known only after parsing. The table therefore stores
// steps, and this function walks them in the parsed document.
std::vector<DecodeFinding> expected_findings(const YamlDocument& doc, const ScalarCase& c) {
  std::vector<DecodeFinding> out;
  for (const auto& e : c.findings) {
    std::uint64_t node = doc.node({"v"});
    for (const auto& step : e.below) {
      // A text step takes the first entry without comparing its key, so it suits mappings with one
      // entry. A number step picks that item of a sequence.
      node = std::holds_alternative<std::string_view>(step.value)
                 ? doc.document().node(node).entries()[0].value
                 : doc.document().node(node).items()[std::get<std::size_t>(step.value)];
    }
    out.push_back(finding(e.kind, "v", node, e.detail));
  }
  return out;
}

// A null and an unreadable value both give Missing; what tells them apart is the finding. Integers
// too large for 64 bits are legal in a document and fail here, with their digits as detail.
TEST(ScalarValueNode, DecodesEachShapeAndRecordsWhatItCannotRead) {
  // A plain date stays text, and a mapping with the key date or datetime is needed to get a
  // calendar value. If both keys are present date wins, whatever their order, and the datetime is
  // not judged: x in its place gives no finding. Seconds left out are read as 0.
  const ScalarCase cases[] = {
      {"v: null", Missing{}, {}},
      {"v: true", true, {}},
      {"v: 9223372036854775807", std::int64_t{INT64_MAX}, {}},
      {"v: 9223372036854775808", Missing{}, {{{}, Kind::BadInteger, "9223372036854775808"}}},
      {"v: -9223372036854775809", Missing{}, {{{}, Kind::BadInteger, "-9223372036854775809"}}},
      {"v: 2.5", 2.5, {}},
      {"v: '12'", std::string("12"), {}},
      {"v: 2024-01-01", std::string("2024-01-01"), {}},
      {"v: {date: 2024-02-29}", date(2024, 2, 29), {}},
      {"v: {date: 2024-02-30}", Missing{}, {{{}, Kind::BadDate, "2024-02-30"}}},
      // The value's own finding, then the refusal at the mapping without text.
      {"v: {date: 5}", Missing{}, {{{"date"}, Kind::InvalidField, {}}, {{}, Kind::BadDate, {}}}},
      {"v: {datetime: 2024-01-01T10:00}", DateTime{date(2024, 1, 1), 10, 0, 0}, {}},
      {"v: {datetime: 2024-01-01T25:00}", Missing{}, {{{}, Kind::BadDateTime, "2024-01-01T25:00"}}},
      {"v: {datetime: 2024-01-01T10:00, date: 2024-01-01}", date(2024, 1, 1), {}},
      {"v: {date: 2024-01-01, datetime: x}", date(2024, 1, 1), {}},
      {"v: {when: x}", Missing{}, {{{}, Kind::InvalidField, {}}}},
      {"v: [1]", Missing{}, {{{}, Kind::InvalidField, {}}}},
  };
  for (const ScalarCase& c : cases) {
    const YamlDocument doc(c.yaml);
    // A new context for each case, since findings pile up in it.
    DecodeContext context(doc.document());
    EXPECT_EQ(decode_scalar_value_node(context, doc.node({"v"}), "v"), c.cell) << c.yaml;
    EXPECT_EQ(context.findings, expected_findings(doc, c)) << c.yaml;
  }
}

TEST(ScalarValueNode, AnIndexBeyondTheDocumentIsAnIllShapedNode) {
  const YamlDocument doc("v: 1");
  DecodeContext context(doc.document());
  // The first position past the last node. Readers must check it before any access and record the
  // finding under that same number, although no node is there.
  const std::uint64_t beyond = doc.document().nodes().size();
  EXPECT_EQ(decode_scalar_value_node(context, beyond, "v"), OwnedCell(Missing{}));
  EXPECT_EQ(require_text_node(context, beyond, "w"), "");
  EXPECT_EQ(context.findings, (std::vector{invalid("v", beyond), invalid("w", beyond)}));
}

// The declared kind matters only for texts, which are parsed when a date or datetime is declared.
// Under Date the integer 12 stays an integer without a finding, and under Int the text 12 stays a
// text. The mapping form that the untyped reader accepts is refused here, even for a declared
// date.
TEST(TypedScalarNode, ParsesDeclaredDatesFromTextAndRefusesMappings) {
  struct Case {
    std::string_view yaml;
    std::optional<ValueKind> declared;
    OwnedCell cell;
    std::optional<Kind> kind;  // the one finding, at "v"'s node
    std::optional<std::string> detail;
  };
  const Case cases[] = {
      {"v: 2024-01-01", ValueKind::Date, date(2024, 1, 1), {}, {}},
      {"v: 2024-02-30", ValueKind::Date, Missing{}, Kind::BadDate, "2024-02-30"},
      {"v: 2024-01-01T08:30:15",
       ValueKind::DateTime,
       DateTime{date(2024, 1, 1), 8, 30, 15},
       {},
       {}},
      {"v: 2024-01-01", ValueKind::DateTime, Missing{}, Kind::BadDateTime, "2024-01-01"},
      {"v: {date: 2024-01-01}", ValueKind::Date, Missing{}, Kind::InvalidField, {}},
      {"v: {date: 2024-01-01}", std::nullopt, Missing{}, Kind::InvalidField, {}},
      // No conversion between kinds: the caller compares.
      {"v: '12'", ValueKind::Int, std::string("12"), {}, {}},
      {"v: 12", ValueKind::Date, std::int64_t{12}, {}, {}},
      {"v: 2024-01-01", std::nullopt, std::string("2024-01-01"), {}, {}},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    DecodeContext context(doc.document());
    EXPECT_EQ(decode_typed_scalar_node(context, doc.node({"v"}), "v", c.declared), c.cell)
        << c.yaml;
    std::vector<DecodeFinding> expected;
    // The finding is placed at the value's node, and its detail holds the text that failed to
    // parse. It is empty when the shape was wrong.
    if (c.kind) expected.push_back(finding(*c.kind, "v", doc.node({"v"}), c.detail));
    EXPECT_EQ(context.findings, expected) << c.yaml;
  }
}

// The cause decides the finding: a text is simply invalid, a number out of range keeps its digits,
// and a bad date mapping keeps the finding of the scalar reader. No second finding for not being
// an integer is added to the last two.
TEST(IntegerNode, GivesOneFindingPerNode) {
  const YamlDocument doc("a: 12\nb: twelve\nc: 9223372036854775808\nd: {date: x}\n");
  DecodeContext context(doc.document());
  EXPECT_EQ(decode_integer_node(context, doc.node({"a"}), "a"), 12);
  EXPECT_EQ(decode_integer_node(context, doc.node({"b"}), "b"), std::nullopt);
  EXPECT_EQ(decode_integer_node(context, doc.node({"c"}), "c"), std::nullopt);
  EXPECT_EQ(decode_integer_node(context, doc.node({"d"}), "d"), std::nullopt);
  EXPECT_EQ(context.findings,
            (std::vector{invalid("b", doc.node({"b"})),
                         finding(Kind::BadInteger, "c", doc.node({"c"}), "9223372036854775808"),
                         finding(Kind::BadDate, "d", doc.node({"d"}), "x")}));
}

// The fallbacks are false, an empty list and an empty text. An absent field has no node to point
// at, so its finding is placed at the mapping that should hold it.
TEST(FieldReaders, RecordAbsentFieldsAtTheMappingAndIllShapedOnesAtTheValue) {
  const YamlDocument doc(
      "flag: yes_text\nlist: 3\nitems: [a, b]\nname: 5\nok: true\nnested: [x]\n");
  DecodeContext context(doc.document());
  const std::uint64_t root = doc.document().root();
  EXPECT_FALSE(require_bool_field(context, root, "flag", "flag"));
  EXPECT_FALSE(require_bool_field(context, root, "absent", "absent"));
  EXPECT_TRUE(require_bool_field(context, root, "ok", "ok"));
  EXPECT_TRUE(require_sequence_field(context, root, "list", "list").empty());
  EXPECT_EQ(require_sequence_field(context, root, "items", "items"),
            (std::vector{doc.node({"items", 0}), doc.node({"items", 1})}));
  EXPECT_EQ(require_text_field(context, root, "name", "name"), "");
  // The node is returned although it is a sequence, and no finding is recorded for "nested". The
  // wrong shape comes to light when a field is read from it, as in the next check.
  EXPECT_EQ(require_mapping_field(context, root, "nested", "nested"), doc.node({"nested"}));
  // A node that is no mapping has no fields.
  EXPECT_FALSE(require_bool_field(context, doc.node({"nested"}), "ok", "nested.ok"));
  EXPECT_EQ(context.findings,
            (std::vector{invalid("flag", doc.node({"flag"})), invalid("absent", root),
                         invalid("list", doc.node({"list"})), invalid("name", doc.node({"name"})),
                         invalid("nested.ok", doc.node({"nested"}))}));
}

// Case and trailing spaces count, so Name and 'name ' are passed over. The key 1 is an integer in
// the document and is not found under the text "1".
TEST(FieldReaders, KeysMatchTextKeysByExactBytes) {
  const YamlDocument doc("1: one\nName: upper\n'name ': spaced\nname: plain\n");
  EXPECT_EQ(find_mapping_field(doc.document(), doc.document().root(), "name"), doc.node({"name"}));
  EXPECT_EQ(find_mapping_field(doc.document(), doc.document().root(), "1"), std::nullopt);
}

// A type that is absent or not text gives two findings, one for the field and one for the word
// that could not be matched. A text that is no known word gives just the second. Str is the
// fallback in each of these cases.
TEST(ValueKindField, MissingOrUnknownWordsGiveFindingsAndStr) {
  struct Case {
    std::string_view yaml;
    ValueKind kind;
    // Findings at "t": at the value node (first) and at the mapping (second).
    bool at_value;
    // A count, not a flag: an absent type gives 2, as both of its findings fall on the mapping.
    int at_mapping;
  };
  const Case cases[] = {
      {"t: {type: datetime}", ValueKind::DateTime, false, 0},
      {"t: {type: bool}", ValueKind::Bool, false, 0},
      {"t: {type: boolean}", ValueKind::Str, false, 1},
      {"t: {type: Str}", ValueKind::Str, false, 1},
      {"t: {other: str}", ValueKind::Str, false, 2},
      {"t: {type: 5}", ValueKind::Str, true, 1},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    DecodeContext context(doc.document());
    EXPECT_EQ(decode_value_kind_field(context, doc.node({"t"}), "t"), c.kind) << c.yaml;
    std::vector<DecodeFinding> expected;
    // Reading the field comes before matching the word, so the finding at the value is expected
    // first.
    if (c.at_value) expected.push_back(invalid("t", doc.node({"t", "type"})));
    for (int i = 0; i < c.at_mapping; ++i) expected.push_back(invalid("t", doc.node({"t"})));
    EXPECT_EQ(context.findings, expected) << c.yaml;
  }
}

// Holds one parsed document with the arena, context and recorder that the located readers share.
// Findings and segments add up within a test and start afresh in the next.
class LocatedReaders : public ::testing::Test {
 protected:
  LocatedReaders()
      : doc_("quelt: '1.0'\nblock:\n  name: Demo\n  size: 3\n"),
        context_(doc_.document()),
        recorder_{arena_, &doc_.source_map()} {}

  DecodeCursor block_cursor() {
    // Pushes a segment for "block" on each call, so the tests call it once and keep the cursor.
    const LocatedPath block =
        push_key_path_with_span(recorder_, LocatedPath{}, "block", true, doc_.node({"block"}));
    return cursor_at(doc_.node({"block"}), block);
  }

  // The order of these members matters: they are built in the order of declaration, and the
  // context and recorder are built from the document and arena, which must exist by then.
  YamlDocument doc_;
  SpecPathArena arena_;
  DecodeContext context_;
  PathRecorder recorder_;
};

// The path in the arena and the path text in a finding are separate: the first is built from the
// key, the second is passed in by the caller, here as "b.name" beside "block.name".
TEST_F(LocatedReaders, TextFieldsCarryTheirKeyPathAndTheValuePosition) {
  const DecodeCursor block = block_cursor();
  const LocatedText name = decode_located_text_field(context_, recorder_, block, "name", "b.name");
  EXPECT_EQ(name.text, "Demo");
  EXPECT_EQ(render_spec_path(arena_, name.path), "block.name");
  EXPECT_EQ(name.position, doc_.position({"block", "name"}));
  EXPECT_TRUE(context_.findings.empty());

  // Absent: the segment is pushed all the same, with the cursor's position.
  const LocatedText label =
      decode_located_text_field(context_, recorder_, block, "label", "b.label");
  EXPECT_EQ(label.text, "");
  EXPECT_EQ(render_spec_path(arena_, label.path), "block.label");
  EXPECT_EQ(label.position, block.position);
  // Not text: the finding is at the value, which still gives the position.
  const LocatedText size = decode_located_text_field(context_, recorder_, block, "size", "b.size");
  EXPECT_EQ(size.text, "");
  EXPECT_EQ(size.position, doc_.position({"block", "size"}));
  EXPECT_EQ(context_.findings, (std::vector{invalid("b.label", block.node),
                                            invalid("b.size", doc_.node({"block", "size"}))}));
}

TEST_F(LocatedReaders, AnAbsentOptionalTextLeavesFindingsAndArenaUnchanged) {
  const DecodeCursor block = block_cursor();
  // Counted after the cursor has pushed its own segment, so that any growth comes from the
  // optional reader.
  const std::size_t segments = arena_.size();
  EXPECT_EQ(decode_optional_located_text_field(context_, recorder_, block, "label", "b.label"),
            std::nullopt);
  EXPECT_EQ(arena_.size(), segments);
  EXPECT_TRUE(context_.findings.empty());
  // With the field present, the optional reader gives a text like the required one and pushes
  // exactly one segment.
  const auto name =
      decode_optional_located_text_field(context_, recorder_, block, "name", "b.name");
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->text, "Demo");
  EXPECT_EQ(arena_.size(), segments + 1);
}

TEST(PathFunctions, TakeTheNodePositionWhenKnownElseTheParents) {
  const YamlDocument doc("list:\n  - a\n  - b\n");
  SpecPathArena arena;
  // Has a slot for node 0 alone, and that slot is empty, so lookups of other nodes also have to
  // cope with running past its end.
  const NodeSourceMap partial({std::nullopt});  // knows no node
  PathRecorder with_map{arena, &doc.source_map()};
  PathRecorder without{arena, &partial};
  // A made-up position that differs from those in the document, so a result that falls back to the
  // parent can be recognised.
  const LocatedPath parent{kSpecPathRoot, NodeSourcePosition{2, 7, 9}};

  const LocatedPath list =
      push_key_path_with_span(with_map, parent, "list", true, doc.node({"list"}));
  EXPECT_EQ(list.position, doc.position({"list"}));
  // With the flag false the parent's position is used, even though the map knows the node.
  EXPECT_EQ(push_key_path_with_span(with_map, parent, "list", false, doc.node({"list"})).position,
            parent.position);
  EXPECT_EQ(push_key_path_with_span(without, parent, "list", true, doc.node({"list"})).position,
            parent.position);
  const LocatedPath second = push_position_path(with_map, list, 1, doc.node({"list", 1}));
  EXPECT_EQ(second.position, doc.position({"list", 1}));
  EXPECT_EQ(render_spec_path(arena, second.path), "list[1]");
  // The parent here is the list, so the fallback is the position of the list and not the made-up
  // one above it.
  EXPECT_EQ(push_position_path(without, list, 0, doc.node({"list", 0})).position, list.position);
  EXPECT_EQ(root_cursor(with_map, doc.document().root()).position,
            doc.source_map().position(doc.document().root()));
  // A root has no parent to fall back on, so an unknown position becomes the default one.
  EXPECT_EQ(root_cursor(without, doc.document().root()).position, NodeSourcePosition{});
}

// A text that is not a readable version is still returned as written: 2.0 and 1.01 come back along
// with a finding. The integer 1 is not text and gives an empty version, with one finding, not two.
TEST(LanguageVersionEntry, ReadsTheVersionAndPushesItsSegmentWhenPresent) {
  struct Case {
    std::string_view yaml;
    std::string version;
    bool finding_at_value;
  };
  const Case cases[] = {
      {"quelt: '1.0'", "1.0", false}, {"quelt: '1.12'", "1.12", false},
      {"quelt: '2.0'", "2.0", true},  {"quelt: '1.01'", "1.01", true},
      {"quelt: 1", "", true},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    SpecPathArena arena;
    DecodeContext context(doc.document());
    PathRecorder recorder{arena, &doc.source_map()};
    const LanguageVersionEntry entry = decode_language_version_entry(
        context, recorder, root_cursor(recorder, doc.document().root()));
    EXPECT_EQ(entry.version, c.version) << c.yaml;
    EXPECT_EQ(render_spec_path(arena, entry.entry_location.path), "quelt") << c.yaml;
    // The entry and its value share one location, since the segment for the key already carries
    // the position of the value.
    EXPECT_EQ(entry.value_location, entry.entry_location);
    EXPECT_EQ(entry.entry_location.position, doc.position({"quelt"}));
    std::vector<DecodeFinding> expected;
    if (c.finding_at_value) expected.push_back(invalid("quelt", doc.node({"quelt"})));
    EXPECT_EQ(context.findings, expected) << c.yaml;
  }
}

TEST(LanguageVersionEntry, AMissingKeyGivesOneFindingAtTheRootAndNoSegment) {
  const YamlDocument doc("type: project");
  SpecPathArena arena;
  DecodeContext context(doc.document());
  PathRecorder recorder{arena, &doc.source_map()};
  const DecodeCursor root = root_cursor(recorder, doc.document().root());
  const LanguageVersionEntry entry = decode_language_version_entry(context, recorder, root);
  EXPECT_EQ(entry.version, "");
  // With no segment to point to, the entry takes the location of the root cursor.
  EXPECT_EQ(entry.entry_location, root.located());
  // The one segment is the root's own, so nothing was pushed for the missing key.
  EXPECT_EQ(arena.size(), 1u);
  EXPECT_EQ(context.findings, std::vector{invalid("quelt", doc.document().root())});
}

}  // namespace
}  // namespace quelt
