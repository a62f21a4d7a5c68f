/*
 * Tests resolve_derivations, which cuts a specification document down to the parts its needed
 * columns read and, for a composed one, also orders the columns and reports cycles and unresolved
 * reads. Each test supplies the same specification twice: as YAML, from which the new document is
 * built, and as a ResolutionSpecification with a fake tree, from which the reads are taken. The
 * two must agree on names and on column order, since nothing here decodes one from the other.
 * Results are compared as flow text, and through origins that lead each new node back to its old
 * one.
 */
#include "core/resolution/derivation_resolution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/copy_expansion/column_copies.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;

// A specification tree as the front end will answer it: each node with its
// form, its children by role and its text; a child stands in its parent's
// scope unless the test gives it another tag.
class FakeResolutionTree final : public ResolutionTree {
 public:
  // Nodes are built from the leaves up: a parent needs the ids of its children, so they have to be
  // added first.
  ResolutionNodeId text(std::string value) {
    Node node;
    node.form = ResolutionNodeForm::Text;
    node.text = std::move(value);
    return add(std::move(node));
  }
  // An expression reading names as its operands.
  ResolutionNodeId expression(std::vector<ResolutionNodeId> operands, std::uint8_t flag = 0) {
    Node node;
    node.form = ResolutionNodeForm::Expression;
    node.flag = flag;
    for (const ResolutionNodeId operand : operands) node.children.push_back({0, operand});
    return add(std::move(node));
  }
  // The failure is recorded on the node itself, which has no operands, so the resolver can only
  // learn of it through recorded_failure.
  ResolutionNodeId failed_expression() {
    Node node;
    node.form = ResolutionNodeForm::Expression;
    node.failure = violation::Limit{SourcePosition{}, NestingDepth{}, 128};
    return add(std::move(node));
  }
  // The item is stored both as a child and as the odm item, so a walk over children and a direct
  // odm_item call arrive at the same node.
  ResolutionNodeId odm_read(ResolutionNodeId item) {
    Node node;
    node.form = ResolutionNodeForm::OdmRead;
    node.odm_item = item;
    node.children.push_back({0, item});
    return add(std::move(node));
  }
  // The segment becomes the end of a path in a reported cycle, as in
  // "columns.A.derivation.source"; a node without one adds nothing to the path.
  void set_path_segment(ResolutionNodeId node, std::string segment) {
    nodes_[node].segment = std::move(segment);
  }

  ResolutionNodeForm form(ResolutionNodeId node) const override { return nodes_[node].form; }
  // The pointer, like the view that text() returns, refers into nodes_. Adding a node may
  // reallocate the vector and leave both dangling, so a tree has to be finished before it is
  // resolved.
  const ExpressionPolicyViolation* recorded_failure(ResolutionNodeId node) const override {
    return nodes_[node].failure ? &*nodes_[node].failure : nullptr;
  }
  std::uint8_t flag_byte(ResolutionNodeId node) const override { return nodes_[node].flag; }
  std::vector<ResolutionChild> children(ResolutionNodeId node) const override {
    return nodes_[node].children;
  }
  // The parent's scope is handed on unchanged, so nesting a text deeper does not alter the names
  // it can see.
  ResolutionScope child_scope(ResolutionNodeId, const ResolutionScope& scope,
                              const ResolutionChild&) const override {
    return scope;
  }
  std::string_view text(ResolutionNodeId node) const override { return nodes_[node].text; }
  ResolutionAggregate aggregate(ResolutionNodeId) const override { return {}; }
  ResolutionNodeId odm_item(ResolutionNodeId node) const override { return nodes_[node].odm_item; }
  std::optional<std::string> path_key_segment(ResolutionNodeId node) const override {
    return nodes_[node].segment;
  }

 private:
  struct Node {
    ResolutionNodeForm form = ResolutionNodeForm::Other;
    std::vector<ResolutionChild> children;
    std::string text;
    std::uint8_t flag = 0;
    std::optional<ExpressionPolicyViolation> failure;
    ResolutionNodeId odm_item = 0;
    std::optional<std::string> segment;
  };
  // An id is the node's index in nodes_. Nodes are only ever appended, so an id stays valid for
  // the life of the tree.
  ResolutionNodeId add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<ResolutionNodeId>(nodes_.size() - 1);
  }
  std::vector<Node> nodes_;
};

// A compact flow form of a node: {k: v}, [a, b], texts bare.
std::string flow_text(const Document& document, std::uint64_t index) {
  const DocumentNode& node = document.node(index);
  switch (node.kind()) {
    case DocumentNodeKind::Text:
      return std::string(node.text_value());
    case DocumentNodeKind::Integer:
      return std::string(node.integer_text());
    case DocumentNodeKind::Sequence: {
      std::vector<std::string> items;
      for (const std::uint64_t item : node.items()) items.push_back(flow_text(document, item));
      return fmt::format("[{}]", fmt::join(items, ", "));
    }
    case DocumentNodeKind::Mapping: {
      std::vector<std::string> entries;
      for (const MappingEntry& entry : node.entries()) {
        entries.push_back(flow_text(document, entry.key) + ": " +
                          flow_text(document, entry.value));
      }
      // Doubled braces are literal in a fmt format, so this prints one brace, the joined entries
      // and one closing brace.
      return fmt::format("{{{}}}", fmt::join(entries, ", "));
    }
    // Other kinds of node all print alike, so two of them cannot be told apart in a comparison.
    default:
      return "?";
  }
}

// A failure that is not a list of problems gets a text of its own, so a test expecting problems
// fails on the comparison and not on a bad variant access. Problems are joined in the order the
// resolver reports them.
std::string problems_text(const ResolutionFailure& failure) {
  const auto* problems = std::get_if<resolution_failure::Problems>(&failure);
  if (problems == nullptr) return "not problems";
  std::vector<std::string> lines;
  for (const ResolutionProblem& problem : problems->problems) {
    if (const auto* unresolved = std::get_if<resolution_problem::UnresolvedReference>(&problem)) {
      lines.push_back(fmt::format("unresolved {} reads {}", unresolved->column,
                                  unresolved->reference));
    } else {
      const auto& cycle = std::get<resolution_problem::DependencyCycle>(problem);
      lines.push_back(fmt::format("cycle [{}] paths [{}]", fmt::join(cycle.columns, ", "),
                                  fmt::join(cycle.paths, ", ")));
    }
  }
  return fmt::format("{}", fmt::join(lines, "; "));
}

// Pass nullopt for a column that the document declares without a derivation.
ResolutionColumn derived_column(std::string name, std::optional<ResolutionNodeId> derivation) {
  ResolutionColumn column;
  column.name = std::move(name);
  column.derivation = derivation;
  return column;
}

TEST(DerivationResolution, KeepsWhatTheOutputsNeedInDependencyOrder) {
  const YamlDocument composed(R"(
base: ex
input:
  dm: {path: dm.csv, key: [USUBJID]}
  ex: {path: ex.csv}
  unused: {path: unused.csv}
output: {columns: [TRTSDT, AGE]}
columns:
  - {name: TRTSDT, derivation: FIRSTDOSE.EXSTDT}
  - {name: UNUSED, derivation: x}
  - {name: AGE, derivation: dm.AGE}
  - {name: USUBJID}
intermediates:
  - {id: FIRSTDOSE, dataset: ex, keys: [USUBJID]}
  - {id: OTHER, dataset: unused}
  - {dataset: ex}
)");
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  spec.base = "ex";
  // An input is its name with an optional list of key columns. dm's key matters here because
  // reading dm.AGE then also needs USUBJID, which is not among the outputs.
  spec.inputs = {{"dm", std::vector<std::string>{"USUBJID"}}, {"ex", std::nullopt},
                 {"unused", std::nullopt}};
  spec.output_columns = {"TRTSDT", "AGE"};
  spec.columns = {derived_column("TRTSDT", tree.expression({tree.text("FIRSTDOSE.EXSTDT")})),
                  derived_column("UNUSED", tree.text("x")),
                  derived_column("AGE", tree.expression({tree.text("dm.AGE")})),
                  derived_column("USUBJID", std::nullopt)};
  ResolutionIntermediate first_dose;
  first_dose.id = "FIRSTDOSE";
  first_dose.dataset = "ex";
  first_dose.key_names = {"USUBJID"};
  ResolutionIntermediate other;
  other.id = "OTHER";
  other.dataset = "unused";
  // OTHER is the only reader of the input "unused". As no needed column reads OTHER, both
  // disappear from the result.
  spec.intermediates = {first_dose, other};

  const auto resolved = resolve_derivations(composed.document(), spec, tree, true);
  ASSERT_TRUE(resolved.has_value());
  const Document& document = resolved->document;
  // dm.AGE reads USUBJID through dm's key; the columns come dependencies
  // first; the unread input and intermediate and the item without id go.
  EXPECT_EQ(flow_text(document, document.root()),
            "{base: ex, input: {dm: {path: dm.csv, key: [USUBJID]}, ex: {path: ex.csv}}, "
            "output: {columns: [TRTSDT, AGE]}, "
            "columns: [{name: USUBJID}, {name: TRTSDT, derivation: FIRSTDOSE.EXSTDT}, "
            "{name: AGE, derivation: dm.AGE}], "
            "intermediates: [{id: FIRSTDOSE, dataset: ex, keys: [USUBJID]}]}");
  // There is one origin for each node of the new document, and it holds that node's index in the
  // composed document.
  ASSERT_EQ(resolved->origins.size(), document.nodes().size());
  const auto new_columns = document.node(*find_text_key(document, document.root_node(), "columns"));
  std::vector<std::uint64_t> origins;
  for (const std::uint64_t item : new_columns.items()) origins.push_back(resolved->origins[item]);
  // USUBJID, last in the source at position 3, comes first because the others depend on it. TRTSDT
  // and AGE, from positions 0 and 2, keep their relative order.
  EXPECT_EQ(origins, (std::vector<std::uint64_t>{composed.node({"columns", 3}),
                                                  composed.node({"columns", 0}),
                                                  composed.node({"columns", 2})}));
  // The root is the last node of the new document, so its children have lower indices than it has.
  EXPECT_EQ(resolved->origins.back(), composed.document().root());

  // Uncomposed, the needed columns keep their document order.
  const auto plain = resolve_derivations(composed.document(), spec, tree, false);
  ASSERT_TRUE(plain.has_value());
  const auto plain_columns =
      plain->document.node(*find_text_key(plain->document, plain->document.root_node(), "columns"));
  EXPECT_EQ(plain_columns.items().size(), 3u);
  // The same three columns are kept, but TRTSDT from position 0 now stays ahead of the USUBJID it
  // depends on.
  EXPECT_EQ(plain->origins[plain_columns.items()[0]], composed.node({"columns", 0}));
}

// A column that declares submission metadata is kept, with the input it
// reads, although no output reads it: its metadata is checked all the same.
TEST(DerivationResolution, KeepsAColumnThatDeclaresSubmissionMetadata) {
  const YamlDocument composed(R"(
base: ex
input:
  dm: {path: dm.csv}
  ex: {path: ex.csv}
output: {columns: [USUBJID]}
columns:
  - {name: USUBJID}
  - {name: SEX, derivation: dm.SEX, submission: {length: 0}}
  - {name: UNUSED, derivation: dm.AGE}
)");
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  spec.base = "ex";
  spec.inputs = {{"dm", std::nullopt}, {"ex", std::nullopt}};
  spec.output_columns = {"USUBJID"};
  spec.columns = {derived_column("USUBJID", std::nullopt),
                  derived_column("SEX", tree.expression({tree.text("dm.SEX")})),
                  derived_column("UNUSED", tree.expression({tree.text("dm.AGE")}))};
  // The flag is set by hand to mirror the submission entry in the YAML. SEX then counts as needed
  // and brings dm along, while UNUSED, which also reads dm, is dropped: keeping an input does not
  // keep its readers. The input ex stays as the base although no derivation names it.
  spec.columns[1].has_submission = true;
  const auto resolved = resolve_derivations(composed.document(), spec, tree, false);
  ASSERT_TRUE(resolved.has_value());
  EXPECT_EQ(flow_text(resolved->document, resolved->document.root()),
            "{base: ex, input: {dm: {path: dm.csv}, ex: {path: ex.csv}}, "
            "output: {columns: [USUBJID]}, "
            "columns: [{name: USUBJID}, {name: SEX, derivation: dm.SEX, submission: {length: 0}}]}");
}

TEST(DerivationResolution, ComposedSpecificationsRefuseCyclesAndUnknownPlainReads) {
  const YamlDocument composed("{columns: [{name: A}, {name: B}]}");
  // A plain read is a text standing directly as the derivation; an operand read is the same text
  // inside an expression. Only the plain form must name a column, so X is a problem in the third
  // case and passes in the fourth.
  struct Case {
    const char* name;
    bool a_reads_operand;
    const char* a_reads;
    const char* b_reads;
    const char* problems;
  };
  // A cycle repeats its first column at the end, and has one path for each read along the way: A
  // reads B, B reads A gives three names and two paths.
  const Case cases[] = {
      {"a two-column cycle", false, "B", "A",
       "cycle [A, B, A] paths [columns.A.derivation.source, columns.B.derivation]"},
      {"a column reading itself", false, "A", nullptr, "cycle [A, A] paths [columns.A.derivation.source]"},
      {"a plain read of no needed column", false, "X", nullptr, "unresolved A reads X"},
      {"an operand read of no column is no problem", true, "X", nullptr, ""},
  };
  for (const Case& c : cases) {
    FakeResolutionTree tree;
    ResolutionSpecification spec;
    spec.output_columns = {"A", "B"};
    const ResolutionNodeId a_read = tree.text(c.a_reads);
    const ResolutionNodeId a_root = c.a_reads_operand ? tree.expression({a_read}) : a_read;
    // The segment goes on the root of A's derivation, whichever form that has. B's derivation gets
    // none, so its path stops at "derivation".
    tree.set_path_segment(a_root, "source");
    // A null b_reads means that B has no derivation; the condition also keeps the null pointer
    // from being turned into a string.
    spec.columns = {derived_column("A", a_root),
                    derived_column("B", c.b_reads ? std::optional(tree.text(c.b_reads))
                                                  : std::nullopt)};
    const auto resolved = resolve_derivations(composed.document(), spec, tree, true);
    if (c.problems[0] == '\0') {
      EXPECT_TRUE(resolved.has_value()) << c.name;
    } else {
      ASSERT_FALSE(resolved.has_value()) << c.name;
      EXPECT_EQ(problems_text(resolved.error()), c.problems) << c.name;
    }
    // A single document is neither ordered nor checked.
    EXPECT_TRUE(resolve_derivations(composed.document(), spec, tree, false).has_value()) << c.name;
  }
}

TEST(DerivationResolution, RecordedExpressionFailureEndsResolution) {
  const YamlDocument composed("{columns: [{name: A}]}");
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  // A is named as a key here and not as an output.
  spec.keys = {"A"};
  spec.columns = {derived_column("A", tree.failed_expression())};
  // Cycles and unknown reads are let through when composed is false, but a recorded expression
  // failure is not: it ends the resolution in this mode too.
  const auto resolved = resolve_derivations(composed.document(), spec, tree, false);
  ASSERT_FALSE(resolved.has_value());
  EXPECT_TRUE(std::holds_alternative<resolution_failure::Expression>(resolved.error()));
}

// The specification names neither output columns nor keys, so no column is singled out as needed
// and all of them are kept.
TEST(DerivationResolution, WithoutNeededColumnsEveryColumnKeepsWhatItReads) {
  const YamlDocument composed(R"(
input:
  dm: {path: dm.csv}
  odm: {path: odm.xml}
  ex: {path: ex.csv}
columns: [{name: AGE}, {name: VISIT}]
rows:
  - {dataset: RECORDS, derivations: {VISIT: ODM.VISIT, OTHER: x}}
intermediates:
  - {id: RECORDS, dataset: ex}
)");
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  spec.inputs = {{"dm", std::nullopt}, {"odm", std::nullopt}, {"ex", std::nullopt}};
  // The YAML gives AGE no derivation, only the specification does. That dm survives shows that
  // reads are taken from the specification and its tree and not from the document's text.
  spec.columns = {derived_column("AGE", tree.expression({tree.text("dm.AGE")})),
                  derived_column("VISIT", std::nullopt)};
  ResolutionRow row;
  row.dataset = "RECORDS";
  // The tree spells the item "odm.VISIT" and the document "ODM.VISIT". The input is found through
  // the tree, and the output repeats the document's own spelling.
  row.derivations = {{"VISIT", tree.odm_read(tree.text("odm.VISIT"))}, {"OTHER", tree.text("x")}};
  spec.rows = {row};
  ResolutionIntermediate records;
  records.id = "RECORDS";
  // The row's dataset is this intermediate's id, and the intermediate in turn reads ex, so ex is
  // kept through two steps.
  records.dataset = "ex";
  spec.intermediates = {records};

  const auto resolved = resolve_derivations(composed.document(), spec, tree, false);
  ASSERT_TRUE(resolved.has_value());
  // The row reads an intermediate, not an input; the columns' own reads
  // keep dm and odm, so the document does not lose the inputs it needs.
  // OTHER is no declared column: it stays for the checks to refuse.
  EXPECT_EQ(flow_text(resolved->document, resolved->document.root()),
            "{input: {dm: {path: dm.csv}, odm: {path: odm.xml}, ex: {path: ex.csv}}, "
            "columns: [{name: AGE}, {name: VISIT}], "
            "rows: [{dataset: RECORDS, derivations: {VISIT: ODM.VISIT, OTHER: x}}], "
            "intermediates: [{id: RECORDS, dataset: ex}]}");
}

// The same specification is resolved against two documents. Where intermediates is a list and no
// item is needed, the key goes as well and no empty list is left behind; where it is a scalar,
// there are no items to drop and it stays as written.
TEST(DerivationResolution, IntermediatesListDisappearsWhenNoneIsNeeded) {
  const YamlDocument listed("{columns: [{name: A}], intermediates: [{id: X, dataset: d}]}");
  const YamlDocument scalar("{columns: [{name: A}], intermediates: none}");
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  spec.keys = {"A"};
  spec.columns = {derived_column("A", std::nullopt)};
  ResolutionIntermediate unread;
  unread.id = "X";
  unread.dataset = "d";
  // X reads the needed column A, but need runs only from a reader to what it reads, so this does
  // not keep X.
  unread.derivations = {tree.text("A")};
  spec.intermediates = {unread};
  const auto without = resolve_derivations(listed.document(), spec, tree, false);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(flow_text(without->document, without->document.root()), "{columns: [{name: A}]}");
  const auto kept = resolve_derivations(scalar.document(), spec, tree, false);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(flow_text(kept->document, kept->document.root()),
            "{columns: [{name: A}], intermediates: none}");
}


// A child copying three columns from its input's producer, then resolved:
// every kept node leads back, through the splice, to the place in the
// child's text that asked for it.
TEST(DerivationResolution, CopiedColumnsResolveWithTheirOrigins) {
  const YamlDocument parent(R"(
input:
  dm: {path: dm.csv, schema: specs/dm.yaml, key: [USUBJID]}
)");
  const YamlDocument child(R"(
output: {columns: [AGE, USUBJID]}
columns:
  - copy: {dataset: dm, columns: [USUBJID, AGE, SEX]}
)");
  // The chain runs from parent to child and holds pointers, so both documents must outlive it. The
  // child's place in it, 1, is the index used below for the expansion and for context->entries.
  const Document* chain[] = {&parent.document(), &child.document()};
  const auto context = gather_copy_context(chain);
  ASSERT_TRUE(context.has_value());
  // The producer offers the three columns that the copy item lists; each gets a label built from
  // its name and no other optional detail.
  ProducerOutput dm{"DM", {}};
  for (const char* name : {"USUBJID", "AGE", "SEX"}) {
    dm.columns.push_back(ProducerColumn{name, std::string(name) + " label", std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        ColumnType::Str});
  }
  const ProducerOutputs producers{{"dm", dm}};
  const auto expanded = expand_column_copies(*context, 1, child.document(), producers);
  ASSERT_TRUE(expanded.has_value());
  // Origins run parallel to a document's nodes, one for each index. The child's nodes start with
  // their position in its text.
  std::vector<ChainNodeOrigin> child_origins;
  for (std::uint64_t node = 0; node < child.document().nodes().size(); ++node) {
    child_origins.emplace_back(*child.source_map().position(node));
  }
  // The generated nodes have no text of their own, so each starts as a reference to a node and not
  // as a position.
  std::vector<ChainNodeOrigin> generated_origins;
  for (std::uint64_t node = 0; node < expanded->document.nodes().size(); ++node) {
    generated_origins.emplace_back(ReferredNode{node});
  }
  // The splice puts the generated columns in place of the copy item and joins both sets of
  // origins. The listed names let a generated column lead back to the name in the copy list that
  // asked for it.
  const auto spliced = splice_copied_columns(
      OriginatedDocument{child.document(), child_origins},
      OriginatedDocument{expanded->document, generated_origins},
      copy_splices(context->entries[1]), expanded->listed_names);
  ASSERT_TRUE(spliced.has_value());

  // The specification the front end would decode from the spliced child.
  FakeResolutionTree tree;
  ResolutionSpecification spec;
  // dm is keyed by USUBJID, and USUBJID is itself read from dm. A composed column that reads
  // itself is refused as a cycle, so the success below shows that this key read is not counted as
  // one.
  spec.inputs = {{"dm", std::vector<std::string>{"USUBJID"}}};
  spec.output_columns = {"AGE", "USUBJID"};
  for (const char* name : {"USUBJID", "AGE", "SEX"}) {
    spec.columns.push_back(
        derived_column(name, tree.expression({tree.text(std::string("dm.") + name)})));
  }
  const auto resolved = resolve_derivations(spliced->document, spec, tree, true);
  ASSERT_TRUE(resolved.has_value());
  const Document& document = resolved->document;
  const DocumentNode& columns =
      document.node(*find_text_key(document, document.root_node(), "columns"));
  std::vector<std::string> lines;
  for (const std::uint64_t item : columns.items()) {
    const std::uint64_t name = *find_text_key(document, document.node(item), "name");
    // Two steps lead back: the resolved node's origin is an index into the spliced document, and
    // the origin there is a place in the child's text. std::get throws if a name still carried a
    // mere node reference.
    const auto& position = std::get<NodeSourcePosition>(spliced->origins[resolved->origins[name]]);
    lines.push_back(fmt::format("{} from {}:{}", flow_text(document, name), position.line,
                                position.column));
  }
  // The columns read their own dataset, so they impose no order on each
  // other and keep their places; SEX is not needed.
  EXPECT_EQ(lines, (std::vector<std::string>{"USUBJID from 4:35", "AGE from 4:44"}));
}

}  // namespace
}  // namespace quelt
