#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/resolved/aggregate_window_reads.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification/finding_cause.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using analysed::AggregateRead;
using analysed::NodeKind;
using analysed::NodeRef;
using testing::Declaration;

// Columns: 0 USUBJID, 1 ADT, 2 RANK (a window), 3 NEXT (reads RANK), 4 the
// aggregate's column, 5 a flag of USUBJID.
constexpr std::uint64_t kRank = 2;
constexpr std::uint64_t kNext = 3;
constexpr std::uint64_t kResult = 4;

// Adverse events ranked per subject by the template that builds their
// rows, RESULT, a sum of each subject's doses over a range of the event's
// date, and FIRST, a flag. The analysis completes every aggregate after
// the rows are built, so a template never derives one; the tests below
// move RESULT's aggregate, or a changed copy of it, into the template.
Declaration ranked_events() {
  static const Declaration declaration = testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADAE\nkeys: [USUBJID, ADT]\n"
      "input:\n  AE: {path: ae.csv, types: {USUBJID: str, ADT: date}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, EXSTDT: date, EXENDT: date, "
      "EXDOSE: int}}\nbase: AE\n"
      "rows:\n  - id: events\n    derivations:\n      USUBJID: AE.USUBJID\n      ADT: AE.ADT\n"
      "      RANK: {row_number: {window: {group_by: [USUBJID], order_by: [ADT]}}}\n"
      "      NEXT: \"RANK + 1\"\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: ADT, type: date, derivation: ADT}\n"
      "  - {name: RANK, type: int, derivation: RANK}\n"
      "  - {name: NEXT, type: int, derivation: NEXT}\n"
      "  - name: RESULT\n    type: int\n    derivation:\n"
      "      aggregate: {key: [USUBJID], between: {value: ADT, lower: EXSTDT, upper: EXENDT}, "
      "expr: \"SUM(EX.EXDOSE)\"}\n"
      "  - {name: FIRST, derivation: {flag: \"USUBJID = 'S1'\"}}\n");
  return declaration;
}

// The bound derivation of the events' template or column `name`.
NodeRef events_derivation(std::string_view name) {
  const Declaration declaration = ranked_events();
  for (const analysed::TemplateDerivation& derivation :
       declaration->row_templates.at(0).derivations) {
    if (derivation.target_name == name) return derivation.expression;
  }
  for (const analysed::BoundColumnDerivation& derivation : declaration->column_derivations) {
    if (derivation.target_name == name) return derivation.expression;
  }
  ADD_FAILURE() << "no derivation of " << name;
  return nullptr;
}

// A copy of the node `name` derives, labelled `label`.
std::shared_ptr<analysed::BoundNode> relabelled(std::string_view name, std::string label) {
  auto node = testing::node_copy(events_derivation(name));
  node->label = std::move(label);
  return node;
}

NodeRef column_read(std::string label, std::uint64_t position) {
  return std::make_shared<analysed::BoundNode>(NodeKind::ColumnRead, std::move(label),
                                               analysed::node::ColumnRead{position});
}

analysed::Reference column_ref(std::uint64_t position) {
  return analysed::Reference{analysed::Reference::Tag::Column, position, 0, nullptr};
}

struct AggregateShape {
  std::optional<analysed::Reference> range;
  // Derive bindings: each reads the column given.
  std::vector<std::uint64_t> derive_reads = {};
  AggregateRead::Relation relation = AggregateRead::Relation::Keyed;
};

// RESULT's aggregate, labelled `label`, whose range value, derive bindings
// and relation are the shape's.
NodeRef reducing_node(std::string label, const AggregateShape& shape) {
  auto node = relabelled("RESULT", label);
  auto read =
      std::make_shared<AggregateRead>(*std::get<analysed::node::Aggregate>(node->payload).read);
  read->relation = shape.relation;
  read->range.reset();
  if (shape.range) read->range = analysed::Range{*shape.range, std::nullopt, std::nullopt};
  read->derive.clear();
  for (std::size_t index = 0; index < shape.derive_reads.size(); ++index) {
    auto binding = std::make_shared<analysed::DeriveBinding>();
    binding->derivation = column_read(label + ".derivations[" + std::to_string(index) + "]",
                                      shape.derive_reads[index]);
    read->derive.push_back(std::move(binding));
  }
  node->payload = analysed::node::Aggregate{std::move(read)};
  return node;
}

// The events with `result` derived by their template, of form `form`.
Declaration ranked_template_with(NodeRef result,
                                 analysed::TemplateForm form = analysed::TemplateForm::Ungrouped) {
  return testing::changed(ranked_events(), [&](analysed::AnalyzedDeclaration& declaration) {
    declaration.row_templates[0].form = form;
    declaration.row_templates[0].derivations.push_back(
        analysed::TemplateDerivation{std::move(result), kResult, "RESULT"});
  });
}

std::vector<std::string> window_read_findings(const analysed::AnalyzedDeclaration& declaration) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : check_aggregate_window_reads(declaration)) {
    const auto* scalar = std::get_if<finding_cause::Scalar>(&finding);
    if (scalar == nullptr) {
      texts.push_back("not a scalar finding");
      continue;
    }
    const Diagnostic& diagnostic = scalar->diagnostic;
    const JsonValue* operation = diagnostic.context.find("operation");
    texts.push_back(
        (diagnostic.code == DiagnosticKind::ApplicationUnsupported ? "" : "wrong kind ") +
        (operation != nullptr && operation->is_string() ? operation->as_string() : "?") + " at " +
        diagnostic.spec_paths.front());
  }
  return texts;
}

// An aggregate labelled as RESULT's derivation, whose one derive binding
// is `inner`.
NodeRef outer_aggregate(NodeRef inner) {
  auto node = relabelled("RESULT", "columns.RESULT.derivation");
  auto read =
      std::make_shared<AggregateRead>(*std::get<analysed::node::Aggregate>(node->payload).read);
  read->relation = AggregateRead::Relation::Keyed;
  read->range.reset();
  auto binding = std::make_shared<analysed::DeriveBinding>();
  binding->derivation = std::move(inner);
  read->derive = {std::move(binding)};
  node->payload = analysed::node::Aggregate{std::move(read)};
  return node;
}

constexpr std::string_view kInner = "columns.RESULT.derivation.derivations[0]";

// The window marks see an aggregate's key and range reads: a derivation
// whose aggregate reads a window value is completed in the window stage.
// What they do not see, the derive bindings and the aggregates within
// them, the row phase could not evaluate.
TEST(AggregateWindowReads, RefusesRangesAndDerivationsOverWindowValues) {
  const std::string inner(kInner);
  const std::string derive_finding = "aggregate_derive_window_read at " + inner;
  const std::string range_finding = "aggregate_range_window_read at " + inner + ".between.value";
  struct Case {
    const char* shows;
    AggregateShape shape;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a range over the window column", {column_ref(kRank)}, {derive_finding, range_finding}},
      {"a range over a column reading the window column",
       {column_ref(kNext)},
       {derive_finding, range_finding}},
      {"a range over a column beyond the marks counts as marked",
       {column_ref(99)},
       {derive_finding, range_finding}},
      {"a range over a row-phase column", {column_ref(1)}, {}},
      {"a grouped aggregate is checked too",
       {column_ref(kRank), {}, AggregateRead::Relation::GroupedOutput},
       {derive_finding, range_finding}},
      {"an unkeyed aggregate's own range is not checked",
       {column_ref(kRank), {}, AggregateRead::Relation::Unkeyed},
       {derive_finding}},
      {"a derive binding reading a window value, with a sound range",
       {column_ref(1), {0, kNext}},
       {"aggregate_derive_window_read at " + inner + ".derivations[1]"}},
      {"an operand other than a column or an intermediate is not checked",
       {analysed::Reference{analysed::Reference::Tag::Operand, kRank, 0, nullptr}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const Declaration declaration =
        ranked_template_with(outer_aggregate(reducing_node(inner, c.shape)));
    EXPECT_EQ(window_read_findings(*declaration), c.expected);
  }

  const std::string path = "columns.RESULT.derivation";
  // RESULT's own range, over ADT, is sound.
  EXPECT_EQ(window_read_findings(*ranked_template_with(events_derivation("RESULT"))),
            std::vector<std::string>{});
  // Its range marks the derivation: it runs in the window stage.
  EXPECT_EQ(window_read_findings(
                *ranked_template_with(reducing_node(path, AggregateShape{column_ref(kRank)}))),
            std::vector<std::string>{});
  // A derive binding the marks do not see.
  EXPECT_EQ(
      window_read_findings(*ranked_template_with(reducing_node(path, {column_ref(1), {kRank}}))),
      std::vector<std::string>{"aggregate_derive_window_read at " + path + ".derivations[0]"});
}

TEST(AggregateWindowReads, FollowsRangesThroughIntermediates) {
  // LAST is looked up on NEXT, which reads the window column; PRIOR reads
  // only USUBJID; VIA reads LAST's field. The analysis adds a lookup to the
  // declaration where a derivation reads it; these are added as the reads
  // of an aggregate's range, which no template derives, would add them.
  const auto with_intermediates = [](std::uint64_t ranged) {
    const NodeRef result = outer_aggregate(
        reducing_node(std::string(kInner),
                      AggregateShape{analysed::Reference{
                          analysed::Reference::Tag::IntermediateField, ranged, 0, nullptr}}));
    return testing::changed(
        ranked_template_with(result), [](analysed::AnalyzedDeclaration& declaration) {
          analysed::BoundIntermediate last;
          last.name = "LAST";
          last.key.emplace_back();
          last.key.back().position = kNext;
          analysed::BoundIntermediate prior;
          prior.name = "PRIOR";
          prior.key.emplace_back();
          analysed::BoundIntermediate via;
          via.name = "VIA";
          via.range = analysed::Range{
              analysed::Reference{analysed::Reference::Tag::IntermediateField, 0, 0, nullptr},
              std::nullopt, std::nullopt};
          declaration.intermediates = {std::move(last), std::move(prior), std::move(via)};
        });
  };
  const std::string inner(kInner);
  const std::vector<std::string> refused{
      "aggregate_derive_window_read at " + inner,
      "aggregate_range_window_read at " + inner + ".between.value"};
  EXPECT_EQ(window_read_findings(*with_intermediates(0)), refused);
  EXPECT_EQ(window_read_findings(*with_intermediates(1)), std::vector<std::string>{});
  EXPECT_EQ(window_read_findings(*with_intermediates(2)), refused);
}

// A case, or a text operation, over aggregates.
NodeRef case_of(std::string label, analysed::PredicateRef condition, NodeRef when_true,
                NodeRef otherwise) {
  analysed::node::Case payload;
  payload.branches.push_back(
      analysed::node::CaseBranch{std::move(condition), std::move(when_true)});
  payload.branches.push_back(analysed::node::CaseBranch{nullptr, std::move(otherwise)});
  return std::make_shared<analysed::BoundNode>(NodeKind::Case, std::move(label),
                                               std::move(payload));
}
NodeRef text_case_of(std::string label, std::vector<NodeRef> operands) {
  analysed::node::Operation payload;
  payload.handler_path = label;
  payload.operands = std::move(operands);
  return std::make_shared<analysed::BoundNode>(NodeKind::StrCase, std::move(label),
                                               std::move(payload));
}

TEST(AggregateWindowReads, WalksRowPhaseDerivationsOnceAPath) {
  const std::string inner(kInner);
  const AggregateShape windowed{column_ref(kRank)};
  const std::string path = "columns.RESULT.derivation";
  // Under a case, twice at the same paths; the condition is FIRST's.
  const NodeRef nested =
      case_of(path, std::get<analysed::node::Flag>(events_derivation("FIRST")->payload).predicate,
              outer_aggregate(reducing_node(inner, windowed)),
              text_case_of(path + ".case", {outer_aggregate(reducing_node(inner, windowed))}));
  EXPECT_EQ(
      window_read_findings(*ranked_template_with(nested)),
      (std::vector<std::string>{"aggregate_derive_window_read at " + inner,
                                "aggregate_range_window_read at " + inner + ".between.value"}));

  // A derivation that itself holds a window runs in the window stage, where
  // its aggregates may read window values.
  const NodeRef in_window = text_case_of(path, {relabelled("RANK", path + ".window"),
                                                outer_aggregate(reducing_node(inner, windowed))});
  EXPECT_EQ(window_read_findings(*ranked_template_with(in_window)), std::vector<std::string>{});

  // Key-grain templates are not checked.
  EXPECT_EQ(window_read_findings(*ranked_template_with(
                outer_aggregate(reducing_node(inner, windowed)), analysed::TemplateForm::KeyGrain)),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt::resolved
