/*
 * Tests the decoding of codelist files from YAML into records that keep a path and source position
 * for each located field. The file entry point returns either the decoded file or all its
 * findings; the document-level one returns a record in any case and collects findings in the
 * context it is given. Paths live in an arena and must be rendered through the one they were
 * recorded in. Positions come from an optional source map.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/codelist_source/codelist_file.h"
#include "core/codelist_source/codelist_source.h"
#include "core/document_decoding/path_recorder.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::ExpectedFinding;
using testing::resolve;
using testing::YamlDocument;
using Kind = DecodeFindingKind;

// The two codelists complement each other: the first has items and an alias but no format name or
// external reference, the second the reverse. The items cover a text, a null and a date value, the
// latter written as a mapping with a "date" key.
constexpr std::string_view kFile = R"(quelt: '1.0'
type: codelists
standard:
  name: CDISC/NCI
  publishing_set: SDTM
  version: '2024-03-29'
codelists:
  - id: NY
    name: No Yes Response
    data_type: text
    extensible: false
    alias: C66742
    items:
      - {value: Y, decode: 'Yes', rank: 1, alias: C49488, extended: false}
      - {value: null, extended: true}
      - {value: {date: 2024-01-31}, extended: false}
  - id: MEDDRA
    name: MedDRA
    data_type: integer
    extensible: true
    format_name: MEDDRAF
    external: {dictionary: MEDDRA, version: '26.0', href: 'https://example.org/meddra'}
)";

TEST(CodelistFile, DecodesEveryFieldWithItsPathAndPosition) {
  const YamlDocument doc(kFile);
  // The source map is passed separately from the document; it supplies the positions compared
  // below.
  auto decoded = decode_codelist_file(doc.document(), &doc.source_map());
  ASSERT_TRUE(decoded.has_value());
  const CodelistFile& file = *decoded;
  // Paths in the records are handles, readable only together with this arena.
  const SpecPathArena& paths = file.paths;
  EXPECT_EQ(file.language.version, "1.0");
  EXPECT_EQ(file.root_position, doc.source_map().position(doc.document().root()));

  const CodelistSource& source = file.source;
  ASSERT_TRUE(source.standard.has_value());
  EXPECT_EQ(source.standard->name.text, "CDISC/NCI");
  EXPECT_EQ(source.standard->publishing_set.text, "SDTM");
  EXPECT_EQ(source.standard->version.text, "2024-03-29");
  EXPECT_EQ(render_spec_path(paths, source.standard->publishing_set.path),
            "standard.publishing_set");
  EXPECT_EQ(source.standard->version.position, doc.position({"standard", "version"}));
  EXPECT_EQ(render_spec_path(paths, source.codelists_location.path), "codelists");

  ASSERT_EQ(source.codelists.size(), 2u);
  const Codelist& ny = source.codelists[0];
  EXPECT_EQ(ny.id.text, "NY");
  EXPECT_EQ(render_spec_path(paths, ny.id.path), "codelists[0].id");
  EXPECT_EQ(ny.location.position, doc.position({"codelists", 0}));
  EXPECT_EQ(ny.data_type, CodelistDataType::Text);
  EXPECT_FALSE(ny.extensible);
  ASSERT_TRUE(ny.alias.has_value());
  EXPECT_EQ(ny.alias->text, "C66742");
  EXPECT_FALSE(ny.format_name.has_value());
  EXPECT_FALSE(ny.external.has_value());
  ASSERT_TRUE(ny.items.has_value());
  EXPECT_EQ(render_spec_path(paths, ny.items->location.path), "codelists[0].items");
  ASSERT_EQ(ny.items->items.size(), 3u);
  const CodelistItem& yes = ny.items->items[0];
  EXPECT_EQ(yes.value, OwnedCell(std::string("Y")));
  EXPECT_EQ(yes.decode, "Yes");
  EXPECT_EQ(yes.rank, 1);
  EXPECT_EQ(yes.alias, "C49488");
  EXPECT_FALSE(yes.extended);
  // An item also keeps its document node, which leads back to the YAML it came from.
  EXPECT_EQ(yes.node, doc.node({"codelists", 0, "items", 0}));
  EXPECT_EQ(render_spec_path(paths, ny.items->items[2].location.path), "codelists[0].items[2]");
  EXPECT_EQ(ny.items->items[2].location.position, doc.position({"codelists", 0, "items", 2}));
  // A null value is present and missing.
  EXPECT_EQ(ny.items->items[1].value, OwnedCell(Missing{}));
  EXPECT_TRUE(ny.items->items[1].extended);
  // Optional item fields that are left out stay empty and cause no finding.
  EXPECT_EQ(ny.items->items[1].decode, std::nullopt);
  // The mapping with a "date" key becomes a typed calendar date, even though the codelist's data
  // type is text.
  EXPECT_EQ(ny.items->items[2].value, OwnedCell(CalendarDate{2024, 1, 31}));

  const Codelist& meddra = source.codelists[1];
  EXPECT_EQ(meddra.data_type, CodelistDataType::Integer);
  EXPECT_TRUE(meddra.extensible);
  EXPECT_FALSE(meddra.items.has_value());
  ASSERT_TRUE(meddra.format_name.has_value());
  EXPECT_EQ(render_spec_path(paths, meddra.format_name->path), "codelists[1].format_name");
  ASSERT_TRUE(meddra.external.has_value());
  EXPECT_EQ(meddra.external->dictionary.text, "MEDDRA");
  EXPECT_EQ(meddra.external->version.text, "26.0");
  ASSERT_TRUE(meddra.external->href.has_value());
  EXPECT_EQ(meddra.external->href->text, "https://example.org/meddra");
  EXPECT_EQ(render_spec_path(paths, meddra.external->href->path), "codelists[1].external.href");
}

TEST(CodelistFile, WithoutASourceMapEveryPositionIsZero) {
  const YamlDocument doc(kFile);
  auto decoded = decode_codelist_file(doc.document());
  ASSERT_TRUE(decoded.has_value());
  // The source map is optional: without it decoding still succeeds and even a deeply nested field
  // such as the external href gets the default position.
  EXPECT_EQ(decoded->root_position, NodeSourcePosition{});
  EXPECT_EQ(decoded->source.codelists[1].external->href->position, NodeSourcePosition{});
}

TEST(CodelistFile, AnEmptySponsorSourceDecodesWithoutFindings) {
  const YamlDocument doc("quelt: '1.0'\ntype: codelists\ncodelists: []\n");
  auto decoded = decode_codelist_file(doc.document());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->source.standard.has_value());
  EXPECT_TRUE(decoded->source.codelists.empty());
}

// The difference between an empty list and none has to survive decoding, so items is an optional
// that may hold an empty list. Neither form is a finding.
TEST(CodelistFile, AnEmptyItemListIsPresentAndAMissingOneAbsent) {
  const YamlDocument doc(R"(quelt: '1.0'
codelists:
  - {id: A, name: A, data_type: text, extensible: false, items: []}
  - {id: B, name: B, data_type: float, extensible: false}
)");
  auto decoded = decode_codelist_file(doc.document());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->source.codelists[0].items.has_value());
  EXPECT_TRUE(decoded->source.codelists[0].items->items.empty());
  EXPECT_FALSE(decoded->source.codelists[1].items.has_value());
  EXPECT_EQ(decoded->source.codelists[1].data_type, CodelistDataType::Float);
}

TEST(CodelistFile, ReportsEveryFindingInReadingOrder) {
  // An expected finding pairs the reported path text with the route to the node it is attached to;
  // a kind and text follow where the default kind doesn't apply.
  struct Case {
    std::string_view yaml;
    std::vector<ExpectedFinding> findings;
  };
  // The route tells a missing field from a wrong one. Without "publishing_set" the finding sits on
  // the "standard" node, while version 5, present but no text, is reported on its own node. The
  // path names the field in both cases. An unknown data type word is always attached to the
  // codelist, so "data_type: true" gives two findings: the wrong type at the value and the
  // unusable word at the codelist. In the last case 9223372036854775808 is one above the largest
  // signed 64-bit integer and is returned as text with its own kind.
  const Case cases[] = {
      {"type: codelists\ncodelists: []", {{"quelt", {}}}},
      {"quelt: '1.0'\nstandard: CDISC/NCI\ncodelists: []",
       {{"standard.name", {"standard"}},
        {"standard.publishing_set", {"standard"}},
        {"standard.version", {"standard"}}}},
      {"quelt: '1.0'\nstandard: {name: CDISC/NCI, version: 5}\ncodelists: []",
       {{"standard.publishing_set", {"standard"}}, {"standard.version", {"standard", "version"}}}},
      {"quelt: '1.0'", {{"codelists", {}}}},
      {"quelt: '1.0'\ncodelists: {}", {{"codelists", {"codelists"}}}},
      // A missing data type: once for the field, once for the empty word.
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, extensible: false}]",
       {{"codelists[0].data_type", {"codelists", 0}},
        {"codelists[0].data_type", {"codelists", 0}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: boolean, extensible: false}]",
       {{"codelists[0].data_type", {"codelists", 0}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: true, extensible: 'no'}]",
       {{"codelists[0].data_type", {"codelists", 0, "data_type"}},
        {"codelists[0].data_type", {"codelists", 0}},
        {"codelists[0].extensible", {"codelists", 0, "extensible"}}}},
      // A codelist that is no mapping still goes through every field.
      {"quelt: '1.0'\ncodelists: [5]",
       {{"codelists[0].id", {"codelists", 0}},
        {"codelists[0].name", {"codelists", 0}},
        {"codelists[0].data_type", {"codelists", 0}},
        {"codelists[0].data_type", {"codelists", 0}},
        {"codelists[0].extensible", {"codelists", 0}}}},
      {"quelt: '1.0'\ncodelists: [{id: 1, name: [x], data_type: text, extensible: false, "
       "alias: 2, format_name: null}]",
       {{"codelists[0].id", {"codelists", 0, "id"}},
        {"codelists[0].name", {"codelists", 0, "name"}},
        {"codelists[0].alias", {"codelists", 0, "alias"}},
        {"codelists[0].format_name", {"codelists", 0, "format_name"}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: text, extensible: false, items: 3}]",
       {{"codelists[0].items", {"codelists", 0, "items"}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: text, extensible: false, "
       "external: {dictionary: WHODRUG}}]",
       {{"codelists[0].external.version", {"codelists", 0, "external"}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: text, extensible: false, "
       "external: x}]",
       {{"codelists[0].external.dictionary", {"codelists", 0, "external"}},
        {"codelists[0].external.version", {"codelists", 0, "external"}}}},
      {"quelt: '1.0'\ncodelists: [{id: A, name: A, data_type: text, extensible: false, "
       "external: {dictionary: D, version: '1', href: 7}}]",
       {{"codelists[0].external.href", {"codelists", 0, "external", "href"}}}},
      // Items: the path text is the codelist's followed by the item and field; a missing
      // value is reported at the item.
      {"quelt: '1.0'\ncodelists:\n  - {id: A, name: A, data_type: text, extensible: false, items: "
       "[{value: Y, rank: first, extended: false}, {decode: 5}, 4, "
       "{value: [1], alias: [], extended: 1}, {value: 9223372036854775808, extended: false}]}",
       {{"codelists[0].items[0].rank", {"codelists", 0, "items", 0, "rank"}},
        {"codelists[0].items[1]", {"codelists", 0, "items", 1}},
        {"codelists[0].items[1].decode", {"codelists", 0, "items", 1, "decode"}},
        {"codelists[0].items[1].extended", {"codelists", 0, "items", 1}},
        {"codelists[0].items[2]", {"codelists", 0, "items", 2}},
        {"codelists[0].items[2].extended", {"codelists", 0, "items", 2}},
        {"codelists[0].items[3].value", {"codelists", 0, "items", 3, "value"}},
        {"codelists[0].items[3].alias", {"codelists", 0, "items", 3, "alias"}},
        {"codelists[0].items[3].extended", {"codelists", 0, "items", 3, "extended"}},
        {"codelists[0].items[4].value",
         {"codelists", 0, "items", 4, "value"},
         Kind::BadInteger,
         "9223372036854775808"}}},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    // One decoding run has to gather the whole list, so a failure in one field or item must not
    // stop the next from being read.
    auto decoded = decode_codelist_file(doc.document());
    ASSERT_FALSE(decoded.has_value()) << c.yaml;
    // The routes are resolved against the same document, because findings refer to its nodes.
    // Comparing whole vectors also fixes the reading order.
    EXPECT_EQ(decoded.error(), resolve(doc, c.findings)) << c.yaml;
  }
}

// Covers the lower-level entry point, where a finding doesn't discard the record: the bad rank is
// left empty while the fields before and after it are kept.
TEST(CodelistDocument, AFailedItemStillYieldsItsRecord) {
  const YamlDocument doc(
      "codelists: [{id: A, name: A, data_type: text, extensible: false, "
      "items: [{value: Y, rank: first, decode: Yes, extended: true}]}]");
  // The recorder is built on this arena, and the context collects the findings, so both are set up
  // before decoding and outlive the call.
  SpecPathArena arena;
  DecodeContext context(doc.document());
  PathRecorder recorder{arena};
  const CodelistSource source =
      decode_codelist_document(context, recorder, root_cursor(recorder, doc.document().root()));
  // The missing "quelt" key is no finding here; the single one comes from the rank.
  ASSERT_EQ(context.findings.size(), 1u);
  const CodelistItem& item = source.codelists[0].items->items[0];
  EXPECT_EQ(item.value, OwnedCell(std::string("Y")));
  EXPECT_EQ(item.rank, std::nullopt);
  EXPECT_EQ(item.decode, "Yes");
  EXPECT_TRUE(item.extended);
}

// Decodes a source nested under another key. The caller records the "entry" segment first and
// passes a cursor that joins that path to the nested node.
TEST(CodelistDocument, AMissingListStillPushesItsSegmentUnderTheCursor) {
  const YamlDocument doc("entry:\n  standard: {name: N, publishing_set: SDTM, version: '1'}\n");
  SpecPathArena arena;
  DecodeContext context(doc.document());
  PathRecorder recorder{arena, &doc.source_map()};
  // The new segment is pushed below an empty path and gets the position of the "entry" node.
  const LocatedPath entry =
      push_key_path_with_span(recorder, LocatedPath{}, "entry", true, doc.node({"entry"}));
  // The cursor starts at the nested mapping, so keys are looked up there while recorded paths
  // continue from "entry".
  const CodelistSource source =
      decode_codelist_document(context, recorder, cursor_at(doc.node({"entry"}), entry));
  EXPECT_EQ(render_spec_path(arena, source.codelists_location.path), "entry.codelists");
  // There is no "codelists" node to take a position from, so the location falls back to that of
  // the enclosing entry.
  EXPECT_EQ(source.codelists_location.position, entry.position);
  EXPECT_EQ(render_spec_path(arena, source.standard->name.path), "entry.standard.name");
  // Finding paths stay relative to the source.
  EXPECT_EQ(context.findings, std::vector{testing::invalid("codelists", doc.node({"entry"}))});
}

}  // namespace
}  // namespace quelt
