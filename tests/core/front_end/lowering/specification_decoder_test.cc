/*
 * Decodes short YAML texts into a Specification and checks three things about the parts: the
 * value, the path it was read from and the position in the source. Each text goes through
 * YamlDocument, then decode_specification, which returns a plain Specification with no error
 * channel, so the tests read fallbacks such as None, empty text or Unrecognised where input is
 * misshapen. Paths come back as ids and have to be rendered through the path table of the same
 * spec. Syntax nodes, such as the filter, are looked up by id in spec.tree.nodes.
 */
#include "core/ast/specification.h"
#include "core/front_end/lowering/specification_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/front_end/lowering/lowering_context.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;

// Keeps the document and the source map beside the decoded spec for the whole test. Parts of the
// spec, such as inheritance_keys and declared_keys, are string_views that own no text, so a
// Decoded should outlive every check made on it.
struct Decoded {
  YamlDocument yaml;
  SpecificationSourceMap map;
  Specification spec;
  // The map is filled either way; with_map only decides whether the decoder receives it or a null
  // pointer.
  explicit Decoded(std::string_view text, bool with_map = true) : yaml(text) {
    map.layer_names = {"entry.yaml"};
    map.positions = yaml.source_map();
    spec = decode_specification(yaml.document(), with_map ? &map : nullptr);
  }
  // An id is an index into the path table of this one spec, so an id from another Decoded would
  // render as an unrelated path.
  std::string path(SpecPathId id) const { return render_spec_path(spec.paths(), id); }
  std::string path(const LocatedPath& location) const { return path(location.path); }
  std::string path(const LocatedText& text) const { return path(text.path); }
};

// Drops paths and positions so that a list can be compared by its words alone, in decoded order.
std::vector<std::string> texts(const std::vector<LocatedText>& located) {
  std::vector<std::string> out;
  for (const LocatedText& text : located) out.push_back(text.text);
  return out;
}

TEST(SpecificationDecoder, RootScalarsInKeyOrderWithPositions) {
  const Decoded d(R"(quelt: "1.0"
type: spec
model: ADaM
domain: ADSL
keys: [STUDYID, USUBJID]
parent: base.yaml
include: [frag.yaml]
)");
  EXPECT_EQ(d.spec.language_version.text, "1.0");
  EXPECT_EQ(d.path(d.spec.language_version), "quelt");
  EXPECT_EQ(d.spec.model, SubmissionModel::Adam);
  EXPECT_EQ(d.path(d.spec.model_location), "model");
  EXPECT_EQ(d.spec.model_location.position, d.yaml.position({"model"}));
  EXPECT_EQ(d.spec.domain.text, "ADSL");
  EXPECT_EQ(texts(d.spec.keys), (std::vector<std::string>{"STUDYID", "USUBJID"}));
  EXPECT_EQ(d.path(d.spec.keys[1]), "keys[1]");
  EXPECT_EQ(d.spec.keys[1].position, d.yaml.position({"keys", 1}));
  // The root keys are read in a fixed order, which fixes the path ids.
  EXPECT_LT(d.spec.language_version.path, d.spec.model_location.path);
  // Ids are handed out as paths are pushed, so a smaller id means an earlier read.
  EXPECT_LT(d.spec.model_location.path, d.spec.domain.path);
  // Just the names of the inheritance keys are noted here, not the files they point to.
  EXPECT_EQ(d.spec.inheritance_keys, (std::vector<std::string_view>{"parent", "include"}));
  EXPECT_EQ(d.spec.layer_sources, (std::vector<std::string>{"entry.yaml"}));
  EXPECT_EQ(d.spec.root.position, d.yaml.position({}));
  // Without an `output` key the declaration still exists and sits at the root, written "$",
  // whereas the submission is an optional that stays empty.
  EXPECT_EQ(d.path(d.spec.output.location), "$");
  EXPECT_TRUE(d.spec.output.columns.empty());
  EXPECT_FALSE(d.spec.submission);
}

TEST(SpecificationDecoder, DefaultsForMissingOrMisshapenRootFields) {
  struct Case {
    const char* name;
    const char* yaml;
    SubmissionModel model;
    const char* domain;
    std::vector<std::string> keys;
    std::vector<std::string> pushed;  // every pushed path, in order
  };
  // In the last case the sequence [A, 1, B] yields the texts A and B, but B keeps its source
  // index, so its path is keys[2] and keys[1] is never pushed. In the first case neither `sdtm`
  // nor 3 is accepted, which leaves the root as the sole path.
  const Case cases[] = {
      {"lower-case model and a number as domain", "model: sdtm\ndomain: 3\n",
       SubmissionModel::None, "", {}, {"$"}},
      {"keys written empty push their segment", "model: SDTM\nkeys: []\n", SubmissionModel::Sdtm,
       "", {}, {"$", "model", "keys"}},
      {"keys written as null push nothing", "keys: null\n", SubmissionModel::None, "", {}, {"$"}},
      {"a number between two keys is skipped but counted", "keys: [A, 1, B]\n",
       SubmissionModel::None, "", {"A", "B"}, {"$", "keys", "keys[0]", "keys[2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded d(c.yaml);
    EXPECT_EQ(d.spec.model, c.model);
    EXPECT_EQ(d.spec.domain.text, c.domain);
    // No case has a usable domain, so its empty text is located at the root instead of at a
    // `domain` path.
    EXPECT_EQ(d.spec.domain.path, kSpecPathRoot);
    EXPECT_EQ(texts(d.spec.keys), c.keys);
    std::vector<std::string> pushed;
    // Walking the whole table by id catches a path pushed needlessly as well as one that is
    // missing or out of order.
    for (SpecPathId id = 0; id < d.spec.paths().size(); ++id) pushed.push_back(d.path(id));
    EXPECT_EQ(pushed, c.pushed);
  }
}

TEST(SpecificationDecoder, PositionsWithoutMapAndBeyondIt) {
  const Decoded without(R"(domain: DM
keys: [USUBJID]
)",
                        false);
  // With a null map the position is the default-constructed one, and no layer names are taken
  // over.
  EXPECT_EQ(without.spec.keys[0].position, NodeSourcePosition{});
  EXPECT_TRUE(without.spec.layer_sources.empty());

  // A node the source map holds no position for takes the position of its
  // enclosing element.
  YamlDocument yaml("keys:\n  - A\n  - B\n");
  SpecificationSourceMap map;
  map.layer_names = {"entry.yaml"};
  // The positions are copied into a vector indexed by node, so that a single entry can be cleared
  // before a new map is built from them.
  std::vector<std::optional<NodeSourcePosition>> positions(
      yaml.source_map().positions().begin(), yaml.source_map().positions().end());
  // Clears the entry for B alone: A keeps its own position, and B is expected to report that of
  // the `keys` sequence.
  positions[yaml.node({"keys", 1})].reset();
  map.positions = NodeSourceMap(std::move(positions));
  const Specification spec = decode_specification(yaml.document(), &map);
  ASSERT_EQ(spec.keys.size(), 2u);
  EXPECT_EQ(spec.keys[0].position, yaml.position({"keys", 0}));
  EXPECT_EQ(spec.keys[1].position, yaml.position({"keys"}));
}

// The two inputs spell the same options differently on purpose: DM has `Entry` and `Present`,
// which fall back to the defaults, and EX has the lower-case words that are accepted.
TEST(SpecificationDecoder, Inputs) {
  const Decoded d(R"(input:
  DM:
    path: data/dm.CSV
    types: {AGE: int, FLAG: bool, TRTSDT: date}
    relative_to: Entry
    byte_order_mark: true
    empty_string: Present
    key: []
  EX:
    path: ex.parquet
    relative_to: entry
    empty_string: present
    byte_order_mark: "true"
    schema: ../ex.yaml
    ordinal: EXSEQN
    key: [USUBJID]
    require_match: true
)");
  ASSERT_EQ(d.spec.inputs.size(), 2u);
  const InputDeclaration& dm = d.spec.inputs[0];
  EXPECT_EQ(dm.name.text, "DM");
  EXPECT_EQ(d.path(dm.location), "input.DM");
  EXPECT_EQ(dm.location.position, d.yaml.position({"input", "DM"}));
  // The extension is `.CSV` in capitals, so the format is found without regard to case here,
  // unlike the option words.
  EXPECT_EQ(dm.format, FileFormat::Csv);
  // Three types are written, but `bool` is not accepted and its field is dropped, which moves
  // TRTSDT up to index 1.
  ASSERT_EQ(dm.types.size(), 2u);
  EXPECT_EQ(dm.types[1].name.text, "TRTSDT");
  EXPECT_EQ(dm.types[1].type, FieldTypeCode::Date);
  EXPECT_EQ(d.path(dm.types[1].name), "input.DM.types.TRTSDT");
  EXPECT_EQ(dm.relative_to, PathBase::Declaring);
  EXPECT_TRUE(dm.byte_order_mark);
  EXPECT_EQ(dm.empty_string, EmptyStringRule::Missing);
  // An empty list is kept apart from no key at all: here the optional is set and holds nothing,
  // while AE below leaves it unset.
  ASSERT_TRUE(dm.key);
  EXPECT_TRUE(dm.key->empty());
  EXPECT_EQ(dm.declared_keys, (std::vector<std::string_view>{"types", "byte_order_mark"}));

  const InputDeclaration& ex = d.spec.inputs[1];
  EXPECT_EQ(ex.format, FileFormat::Parquet);
  EXPECT_EQ(ex.relative_to, PathBase::Entry);
  EXPECT_EQ(ex.empty_string, EmptyStringRule::Present);
  // The quoted "true" is text and not a boolean, so the flag stays false.
  EXPECT_FALSE(ex.byte_order_mark);
  EXPECT_EQ(ex.schema->text, "../ex.yaml");
  EXPECT_EQ(d.path(*ex.schema), "input.EX.schema");
  EXPECT_EQ(ex.ordinal->text, "EXSEQN");
  EXPECT_EQ(texts(*ex.key), std::vector<std::string>{"USUBJID"});
  EXPECT_TRUE(ex.require_match);
  // The key is listed because it was written, even though its value was not usable. A reader can
  // thus tell a written option from a default.
  EXPECT_EQ(ex.declared_keys, std::vector<std::string_view>{"byte_order_mark"});

  const Decoded bare("input:\n  AE: {}\n");
  // A missing path becomes empty text located at the input itself, and the format derived from it
  // is Unknown.
  EXPECT_EQ(bare.spec.inputs[0].path.text, "");
  EXPECT_EQ(bare.path(bare.spec.inputs[0].path), "input.AE");
  EXPECT_EQ(bare.spec.inputs[0].format, FileFormat::Unknown);
  EXPECT_FALSE(bare.spec.inputs[0].key);
}

TEST(SpecificationDecoder, DatasetVerifications) {
  const Decoded d(R"(verifications:
  - unique
  - unique: [USUBJID, 3, AESEQ]
  - all_or_none: {columns: [A, B], id: v2, severity: warning}
  - assert: {when: "AGE > 0"}
  - assert: {when: "AGE > 0", require: "AGE < 120", severity: Warning}
  - row_count: {group_by: [], min: 1, max: null}
  - {unique: [A], all_or_none: [B]}
  - range: {}
)");
  const auto& v = d.spec.verifications;
  // Every list item yields one entry, understood or not, so the indexes below match the order in
  // the YAML.
  ASSERT_EQ(v.size(), 8u);
  const auto* bare = std::get_if<dataset_verification::Unique>(&v[0].kind);
  ASSERT_NE(bare, nullptr);
  EXPECT_TRUE(bare->columns.empty());
  EXPECT_FALSE(v[0].id);
  EXPECT_EQ(v[0].severity, VerificationSeverity::Error);
  // The bare word gets the same path as a mapping with `unique` as its key would.
  EXPECT_EQ(d.path(v[0].location), "verifications[0].unique");

  const auto& listed = std::get<dataset_verification::Unique>(v[1].kind).columns;
  // The number 3 is skipped but still counted, so AESEQ is at index 1 of the result and at
  // unique[2] in its path.
  EXPECT_EQ(texts(listed), (std::vector<std::string>{"USUBJID", "AESEQ"}));
  EXPECT_EQ(d.path(listed[1]), "verifications[1].unique[2]");

  const auto& all = std::get<dataset_verification::AllOrNone>(v[2].kind).columns;
  EXPECT_EQ(d.path(all[0]), "verifications[2].all_or_none.columns[0]");
  EXPECT_EQ(v[2].id->text, "v2");
  EXPECT_EQ(v[2].severity, VerificationSeverity::Warning);

  // An assert without `require` is not understood; the severity word is
  // matched exactly.
  EXPECT_EQ(std::get<dataset_verification::Unrecognised>(v[3].kind).kind, "assert");
  const auto& checked = std::get<dataset_verification::Assert>(v[4].kind);
  ASSERT_TRUE(checked.when);
  // Both expressions are nodes of the tree, and `when` gets its id before `require`.
  EXPECT_LT(*checked.when, checked.require);
  EXPECT_EQ(d.path(d.spec.tree.nodes[checked.require].place), "verifications[4].assert.require");
  EXPECT_EQ(v[4].severity, VerificationSeverity::Error);

  const auto& count = std::get<dataset_verification::RowCount>(v[5].kind);
  // A written empty group_by is set but empty, which differs from one left out.
  ASSERT_TRUE(count.group_by);
  EXPECT_TRUE(count.group_by->empty());
  EXPECT_EQ(count.min.kind, LiteralKind::Integer);
  EXPECT_EQ(count.min.text, "1");
  // A limit written as null counts as absent, not as a null literal.
  EXPECT_EQ(count.max.kind, LiteralKind::Absent);

  // A mapping with two keys names no single kind, so the kind is empty and the path ends in an
  // empty quoted segment. An item with one unknown key, like `range`, keeps that name.
  EXPECT_EQ(std::get<dataset_verification::Unrecognised>(v[6].kind).kind, "");
  EXPECT_EQ(d.path(v[6].location), "verifications[6]['']");
  EXPECT_EQ(std::get<dataset_verification::Unrecognised>(v[7].kind).kind, "range");
}

TEST(SpecificationDecoder, OutputAndSubmission) {
  const Decoded d(R"(output:
  path: out/adsl.parquet
  relative_to: entry
  decimals: 3
  columns: [USUBJID, AGE]
  report: out/report.json
  order_by: [USUBJID, {variable: AGE, direction: desc, nulls: first}, {variable: null}]
submission:
  label: Subject-Level Analysis
  class: SUBJECT LEVEL ANALYSIS DATASET
  repeating: "true"
  reference_data: false
  has_no_data: true
  comment: {text: Derived per SAP, documents: [SAP, {document: CRF, pages: {type: PhysicalRef}}]}
metadata: {owner: stats, version: 2, note: "x"}
)");
  const OutputDeclaration& output = d.spec.output;
  EXPECT_EQ(output.path.text, "out/adsl.parquet");
  EXPECT_EQ(output.relative_to, PathBase::Entry);
  // The number is kept as its source text, with its path, and is not converted here.
  EXPECT_EQ(output.decimals.text, "3");
  EXPECT_EQ(d.path(output.decimals.path), "output.decimals");
  EXPECT_EQ(texts(output.columns), (std::vector<std::string>{"USUBJID", "AGE"}));
  EXPECT_EQ(output.report->text, "out/report.json");
  ASSERT_EQ(output.order_by.size(), 3u);
  // A plain column name sorts ascending with nulls unspecified; the mapping form can set both.
  EXPECT_FALSE(output.order_by[0].descending);
  EXPECT_EQ(output.order_by[0].nulls, NullsPlacement::Unspecified);
  EXPECT_TRUE(output.order_by[1].descending);
  EXPECT_EQ(output.order_by[1].nulls, NullsPlacement::First);
  EXPECT_EQ(d.path(output.order_by[1].location), "output.order_by[1]");
  // A sort key whose variable is null is not dropped. It keeps its place in the list, and its node
  // is an UnloweredNode.
  EXPECT_TRUE(std::holds_alternative<ast::UnloweredNode>(
      d.spec.tree.nodes[output.order_by[2].node].form));

  ASSERT_TRUE(d.spec.submission);
  const DatasetSubmission& submission = *d.spec.submission;
  EXPECT_EQ(submission.class_name->text, "SUBJECT LEVEL ANALYSIS DATASET");
  // Written as quoted text, so it does not count as true; the unquoted has_no_data does.
  EXPECT_FALSE(submission.repeating);
  EXPECT_TRUE(submission.has_no_data);
  ASSERT_TRUE(submission.comment);
  EXPECT_EQ(submission.comment->text.text, "Derived per SAP");
  ASSERT_EQ(submission.comment->documents.size(), 2u);
  EXPECT_EQ(submission.comment->documents[0].document.text, "SAP");
  EXPECT_FALSE(submission.comment->documents[0].pages);
  // The pages give a type but no refs, so refs is empty text placed at `pages`, the nearest
  // element that exists.
  EXPECT_EQ(submission.comment->documents[1].pages->refs.text, "");
  EXPECT_EQ(d.path(submission.comment->documents[1].pages->refs),
            "submission.comment.documents[1].pages");

  // The numeric `version` entry is left out, so `note` follows `owner` directly at index 1.
  ASSERT_EQ(d.spec.metadata.size(), 2u);
  EXPECT_EQ(d.spec.metadata[1].key, "note");
  EXPECT_EQ(d.path(d.spec.metadata[1].location), "metadata.note");
}

TEST(SpecificationDecoder, RootFilterIsAPredicateNode) {
  const Decoded d("filter: \"AGE >= 18 and SEX = 'F'\"\n");
  // Stops the test before the optional is dereferenced as a node id.
  ASSERT_TRUE(d.spec.filter);
  const AstNode& node = d.spec.tree.nodes[*d.spec.filter];
  const auto* expression = node.get_if<ast::ExpressionNode>();
  ASSERT_NE(expression, nullptr);
  EXPECT_FALSE(expression->failed());
  EXPECT_EQ(expression->context, ExpressionContext::Predicate);
  EXPECT_EQ(d.path(node.place), "filter");
  // One name node per reference, below the expression's own id.
  ASSERT_EQ(expression->references.size(), 2u);
  // The references are AGE and SEX; the literals 18 and 'F' add none. The expression takes its id
  // first, so theirs are larger.
  for (const AstRef& reference : expression->references) EXPECT_GT(reference.id, *d.spec.filter);
}

}  // namespace
}  // namespace quelt
