// Specification layers composed into one specification: the merge of keyed
// sections entry by entry, schema-driven composition of entries, clears,
// attribution of spec paths to layers, and the path rewriting that hides
// keys normalisation created.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/path_render.h"
#include "core/schema/versioned_composition.h"
#include "core/schema/versioned_layer.h"
#include "support/layer_set.h"
#include "support/spec_layer_set.h"
#include "support/validation_fixture.h"

namespace quelt {
namespace {

using testing::yaml_document;

// Normalises one layer for composing. If that fails, the message names the index of the error
// alternative and the paths of its findings, and the caller gets an empty mapping with one origin
// for its one node, so it can go on with a consistent value.
NormalizedDocument chain_layer(const SchemaBundle& bundle, std::string_view yaml) {
  auto normalized = normalize_document(bundle, yaml_document(yaml));
  if (!normalized) {
    std::string why = std::to_string(normalized.error().index());
    if (const auto* found = std::get_if<VersionedLayerFindings>(&normalized.error())) {
      for (const auto& finding : found->findings) why += " " + finding.path;
    }
    ADD_FAILURE() << "the layer does not normalise (" << why << "): " << yaml;
    return NormalizedDocument{yaml_document("{}"), {NodeOrigin{}}};
  }
  return std::move(*normalized);
}

// Renders a node with everything below it, so that a whole value can be compared with one string.
// Text is quoted and numbers are not, which keeps '0' and 0 apart.
std::string literal_of(const Document& document, std::uint64_t node) {
  std::string out;
  EXPECT_TRUE(render_node_literal(out, document.nodes(), node, true, 0));
  return out;
}

// The node at a path of keys: mapping keys, and the members of a sequence
// by their `name` or `id`.
std::optional<std::uint64_t> node_at(const Document& document, std::vector<std::string> keys) {
  std::uint64_t node = document.root();
  for (const std::string& key : keys) {
    const DocumentNode& value = document.node(node);
    std::optional<std::uint64_t> next;
    if (value.kind() == DocumentNodeKind::Mapping) {
      next = find_text_key(document, value, key);
    } else if (value.kind() == DocumentNodeKind::Sequence) {
      // The search does not stop at a match, so the last of several members with the same identity
      // is returned.
      for (const std::uint64_t item : value.items()) {
        const DocumentNode& member = document.node(item);
        if (member.kind() != DocumentNodeKind::Mapping) continue;
        // A member's name goes before its id, which is read only when there is no name.
        auto identity = find_text_key(document, member, "name");
        if (!identity) identity = find_text_key(document, member, "id");
        if (identity && document.node(*identity).text_value() == key) next = item;
      }
    }
    // A missing key, an unknown member and a path that goes on below a scalar all end here.
    if (!next) return std::nullopt;
    node = *next;
  }
  return node;
}

// Absence becomes a text of its own, so a removed value can be checked like any other. Rendered
// text is quoted and cannot be mistaken for it.
std::string literal_at(const Document& document, std::vector<std::string> keys) {
  const auto node = node_at(document, keys);
  return node ? literal_of(document, *node) : "<absent>";
}

std::vector<std::string> root_keys(const Document& document) {
  std::vector<std::string> keys;
  for (const MappingEntry& entry : document.root_node().entries()) {
    keys.emplace_back(document.node(entry.key).text_value());
  }
  return keys;
}

// The position of a text is its layer number: the parent comes first as layer 0 and the child is
// layer 1.
std::expected<FinishedComposition, ChainCompositionFailure> compose(
    const SchemaBundle& bundle, std::initializer_list<std::string_view> texts) {
  std::vector<NormalizedDocument> layers;
  for (std::string_view text : texts) layers.push_back(chain_layer(bundle, text));
  return compose_versioned_layers(bundle, layers);
}

// Joins the path of each finding with the field in its first context item, for example "clear[0]
// label". A failure of another type is reported here and gives an empty list.
std::vector<std::string> clear_findings(const ChainCompositionFailure& failure) {
  std::vector<std::string> fields;
  const auto* invalid = std::get_if<InvalidLayerClears>(&failure);
  if (invalid == nullptr) {
    ADD_FAILURE() << "the composition did not fail on its clears";
    return fields;
  }
  for (const ValidationFinding& finding : invalid->findings) {
    EXPECT_EQ(finding.kind, DiagnosticKind::SchemaLayerInvalidClear);
    const auto& field = std::get<FindingText>(finding.context.at(0).value);
    fields.push_back(finding.path + " " + field.text);
  }
  return fields;
}

// Matches the whole path only. A path without an attribution of its own gives nothing, even when a
// path above it has one.
std::optional<std::uint32_t> attributed_layer(const FinishedComposition& composed,
                                              std::string_view path) {
  for (const LayerAttribution& attribution : composed.attributions) {
    if (attribution.path == path) return attribution.layer;
  }
  return std::nullopt;
}

// The parent layer for the tests below. Two of its shorthands matter there: normalisation turns
// the bare raw/dm.csv into a mapping with a path key, and puts the derivation of AGE below a value
// key.
constexpr std::string_view kParent = R"(
quelt: "1.0"
type: spec
domain: DM
keys: [USUBJID]
input:
  dm: raw/dm.csv
output:
  path: out/dm.csv
  columns: [USUBJID, AGE]
metadata: {owner: stats, team: a}
windows:
  by_subject: {group_by: [USUBJID]}
columns:
  - {name: USUBJID, type: str, derivation: dm.USUBJID}
  - name: AGE
    type: int
    label: Age
    verifications: [not_missing]
    derivation: {mapping: {source: AGEC, dict: {A: 1, B: 2}, unmapped: 0}}
)";

TEST(LayerMerge, ComposesKeyedSectionsEntryByEntryAndReplacesOtherFields) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The mapping of AGE shows the deepest merge: the child gives only dict: {A: 5}, so source,
  // unmapped and the entry B must come from the parent while A changes from 1 to 5.
  const auto composed = compose(bundle, {kParent, R"(
quelt: "1.0"
type: spec
parent: parent.yaml
output: {path: out/child.csv, columns: [USUBJID]}
base: dm
columns:
  - {name: SEX, type: str, derivation: dm.SEX}
  - name: AGE
    label: Age in years
    verifications: [{range: {min: 0}}]
    derivation: {mapping: {dict: {A: 5}}}
)"});
  ASSERT_TRUE(composed);
  // In the key list below, metadata stands after windows and columns although the parent writes it
  // before them, so the composed order is not simply that of the parent's text.
  const Document& document = composed->document;
  // Existing keys keep their place, new keys follow in the layer's order,
  // and `parent` is never composed.
  EXPECT_EQ(root_keys(document),
            (std::vector<std::string>{"quelt", "type", "domain", "keys", "input", "output",
                                      "windows", "columns", "metadata", "base"}));
  // The section is merged by member name but must still come out as a sequence, not as a mapping
  // keyed by name.
  EXPECT_EQ(literal_at(document, {"columns"}).substr(0, 1), "[");
  // Old members in their order, the matched one composed, the new appended.
  std::vector<std::string> names;
  for (const std::uint64_t item : document.node(*node_at(document, {"columns"})).items()) {
    names.push_back(literal_of(document, *find_text_key(document, document.node(item), "name")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"'USUBJID'", "'AGE'", "'SEX'"}));
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "type"}), "'int'");
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "label"}), "'Age in years'");
  // Lists replace whole; the same operation merges argument by argument.
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "verifications"}), "[{'range': {'min': 0}}]");
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "derivation", "value", "mapping", "source"}),
            "{'variable': 'AGEC'}");
  // A dictionary merges key by key.
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "derivation", "value", "mapping", "dict"}),
            "{'A': 5, 'B': 2}");
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "derivation", "value", "mapping", "unmapped"}),
            "0");
  // A root field that is no keyed section is replaced whole.
  EXPECT_EQ(literal_at(document, {"output", "columns"}), "['USUBJID']");
  EXPECT_EQ(literal_at(document, {"output", "path"}), "'out/child.csv'");

  // Attribution by identity, and a synthesized key adds no segment.
  EXPECT_EQ(attributed_layer(*composed, "columns.AGE.label"), 1u);
  EXPECT_EQ(attributed_layer(*composed, "columns.AGE.type"), 0u);
  EXPECT_EQ(attributed_layer(*composed, "columns.SEX"), 1u);
  EXPECT_EQ(attributed_layer(*composed, "input.dm"), 0u);
  // The parent writes dm as a bare path, so the path key was created by normalisation and the
  // attribution ends at input.dm.
  EXPECT_EQ(attributed_layer(*composed, "input.dm.path"), std::nullopt);
  EXPECT_EQ(attributed_layer(*composed, "output"), 1u);
  // The root alone has no layer.
  const NodeSource& root = composed->sources[document.root()];
  EXPECT_FALSE(root.layer.has_value());
  EXPECT_TRUE(root.synthesized);
  // The sources are indexed by node, so this covers the whole composed document.
  for (std::size_t i = 0; i < composed->sources.size(); ++i) {
    if (i != document.root()) {
      EXPECT_TRUE(composed->sources[i].layer.has_value()) << i;
    }
  }
}

// The counterpart to the argument merge above: greatest is another operation than mapping, so
// source, dict and unmapped must disappear instead of being mixed in. The unchanged label shows
// that only the derivation is replaced, not the whole member.
TEST(LayerMerge, ReplacesAValueOfAnotherAlternativeOrOperation) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const auto composed = compose(bundle, {kParent, R"(
columns:
  - {name: AGE, derivation: {greatest: {sources: [AGEC, AGEB]}}}
  - {name: USUBJID, derivation: "dm.SUBJID"}
)"});
  ASSERT_TRUE(composed);
  EXPECT_EQ(literal_at(composed->document, {"columns", "AGE", "derivation", "value"}),
            "{'greatest': {'sources': ['AGEC', 'AGEB']}}");
  EXPECT_EQ(literal_at(composed->document, {"columns", "USUBJID", "derivation", "value"}),
            "'dm.SUBJID'");
  EXPECT_EQ(literal_at(composed->document, {"columns", "AGE", "label"}), "'Age'");
}

TEST(LayerMerge, RefusesARepeatedIdentityWithinOneLayer) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The layer check reports repeated identities; a merge that meets one
  // anyway fails with the shape failure rather than pick one.
  const Document parent = chain_layer(bundle, kParent).document;
  // Built without chain_layer, so the repeated AGE reaches the merge without passing through
  // normalisation.
  const Document twice = yaml_document("{columns: [{name: AGE, label: a}, {name: AGE, label: b}]}");
  // The parent must merge first, so that the failure in the next step can come only from the
  // second layer.
  auto once = merge_layer_sections(bundle, start_composition(), 0, parent);
  ASSERT_TRUE(once);
  auto merged = merge_layer_sections(bundle, *once, 1, twice);
  ASSERT_FALSE(merged);
  EXPECT_TRUE(std::holds_alternative<CompositionShapeFailure>(merged.error()));
}

TEST(LayerClears, RemoveOnlyEntriesALayerWroteAndTheSchemaDoesNotRequire) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The three clears reach different depths: a field of a keyed member, a whole section, and one
  // key of a mapping whose other key must survive.
  const auto composed = compose(bundle, {kParent, R"(
clear: [columns.AGE.label, windows, metadata.owner]
windows:
  later: {group_by: [STUDYID]}
)"});
  ASSERT_TRUE(composed);
  const Document& document = composed->document;
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "label"}), "<absent>");
  EXPECT_EQ(literal_at(document, {"columns", "AGE", "type"}), "'int'");
  EXPECT_EQ(literal_at(document, {"metadata"}), "{'team': 'a'}");
  // The layer's own windows merge after the parent's were cleared.
  EXPECT_EQ(literal_at(document, {"windows"}), "{'later': {'group_by': ['STUDYID']}}");

  // A finding names the last key of the refused path, so columns.AGE is reported as AGE and
  // rows.r1.id as id.
  const struct {
    const char* clear;
    const char* finding;
  } refused[] = {
      {"columns", "clear[0] columns"},                               // a required root field
      {"columns.AGE", "clear[0] AGE"},                               // a whole member
      {"columns.AGE.derivation.value.mapping", "clear[0] mapping"},  // an operation key
      {"output.relative_to", "clear[0] relative_to"},       // only a schema default wrote it
      {"columns.AGE.description", "clear[0] description"},  // nothing inherited there
      {"rows.r1.id", "clear[0] id"},                        // no such member
  };
  // Each path is composed in a layer of its own, so its index is 0 and one refusal cannot hide
  // another.
  for (const auto& c : refused) {
    const std::string child = std::string("clear: [") + c.clear + "]";
    const auto failed = compose(bundle, {kParent, child});
    ASSERT_FALSE(failed) << c.clear;
    EXPECT_EQ(clear_findings(failed.error()), std::vector<std::string>{c.finding}) << c.clear;
  }
}

// Composes the same two layers once through the full path and once by merging step by step, where
// each merge starts from the result of the one before. The rendered text is compared and not the
// nodes, so the two documents may number their nodes differently.
TEST(LayerClears, ComposeAsTheMergeAloneWhenNothingIsCleared) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  const NormalizedDocument parent = chain_layer(bundle, kParent);
  const NormalizedDocument child = chain_layer(bundle, "{base: dm, clear: []}");
  const std::vector<NormalizedDocument> layers = {parent, child};
  const auto composed = compose_versioned_layers(bundle, layers);
  ASSERT_TRUE(composed);
  auto merged = merge_layer_sections(bundle, start_composition(), 0, parent.document);
  ASSERT_TRUE(merged);
  merged = merge_layer_sections(bundle, *merged, 1, child.document);
  ASSERT_TRUE(merged);
  EXPECT_EQ(literal_of(composed->document, composed->document.root()),
            literal_of(merged->document, merged->document.root()));
}

TEST(SynthesizedPaths, DropKeysNormalisationCreatedAsFarAsThePathMatches) {
  QUELT_SPEC_BUNDLE_OR_SKIP(bundle);
  // The normalised layers are kept because the flags are worked out from them together with the
  // provenance of the merge, so both steps must use the same documents.
  const std::vector<NormalizedDocument> layers = {chain_layer(bundle, kParent)};
  auto composition = merge_layer_sections(bundle, start_composition(), 0, layers[0].document);
  ASSERT_TRUE(composition);
  const std::vector<std::uint8_t> flags = synthesized_node_flags(composition->provenance, layers);
  // The flags are indexed by node of the composed document, and nonzero marks a key that
  // normalisation created.
  const auto hidden = [&](std::uint64_t node) { return flags.at(node) != 0; };
  // A hidden key is dropped at the end of a path, like path, or in the middle, like value. Nothing
  // is hidden in columns[1].label. No member is called NOPE, so matching stops there and the value
  // after it stays. A quoted segment keeps its spelling while path is still dropped behind it, and
  // a path with an unclosed quote comes back unchanged.
  const struct {
    const char* path;
    const char* stripped;
  } cases[] = {
      {"input.dm.path", "input.dm"},
      {"columns.AGE.derivation.value.mapping.dict", "columns.AGE.derivation.mapping.dict"},
      {"columns[1].label", "columns[1].label"},
      {"columns.NOPE.derivation.value", "columns.NOPE.derivation.value"},
      {"input['dm'].path", "input['dm']"},
      {"columns['unterminated", "columns['unterminated"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strip_synthesized_path_segments(composition->document, hidden, c.path), c.stripped)
        << c.path;
  }
}

}  // namespace
}  // namespace quelt
