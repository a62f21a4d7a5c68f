#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/resolved/aggregate_window_reads.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/diagnostic/diagnostic.h"
#include "core/json/json_value.h"
#include "support/analyzed_declaration_builder.h"

namespace quelt::resolved {
namespace {

using analysed::AggregateRead;
using analysed::NodeKind;
using analysed::NodeRef;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;

// Columns: 0 USUBJID, 1 ADT, 2 RANK (a window), 3 NEXT (reads RANK),
// 4 the aggregate's column.
constexpr std::uint64_t kRank = 2;
constexpr std::uint64_t kNext = 3;
constexpr std::uint64_t kResult = 4;

NodeRef window_derivation(std::string label) {
  return bound::make_node(NodeKind::Window, std::move(label),
                          analysed::node::Window{std::make_shared<analysed::WindowFunction>(), {}});
}

struct AggregateShape {
  std::optional<analysed::Reference> range;
  // Derive bindings: each reads the column given.
  std::vector<std::uint64_t> derive_reads = {};
  AggregateRead::Relation relation = AggregateRead::Relation::Keyed;
};

NodeRef reducing_node(std::string label, const AggregateShape& shape) {
  auto read = std::make_shared<AggregateRead>();
  read->relation = shape.relation;
  if (shape.range) read->range = analysed::Range{*shape.range, std::nullopt, std::nullopt};
  for (std::size_t index = 0; index < shape.derive_reads.size(); ++index) {
    auto binding = std::make_shared<analysed::DeriveBinding>();
    binding->derivation = bound::column(label + ".derivations[" + std::to_string(index) + "]",
                                        shape.derive_reads[index]);
    read->derive.push_back(std::move(binding));
  }
  return bound::make_node(NodeKind::AggregateRead, std::move(label),
                          analysed::node::Aggregate{std::move(read)});
}

// A template deriving RANK by a window, NEXT from RANK, and `result`.
DeclarationBuilder ranked_template_with(NodeRef result, std::uint32_t form = 0) {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"ADT", ColumnType::Date}})
      .columns({"USUBJID", "ADT", "RANK", "NEXT", "RESULT"});
  b.row_template(form, {derive(kRank, "RANK", window_derivation("columns.RANK.derivation")),
                        derive(kNext, "NEXT",
                               bound::formula("columns.NEXT.derivation", "RANK + 1",
                                              {bound::column_ref(kRank)})),
                        derive(kResult, "RESULT", std::move(result))});
  return b;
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
    texts.push_back((diagnostic.code == DiagnosticKind::ApplicationUnsupported ? "" : "wrong kind ") +
                    (operation != nullptr && operation->is_string() ? operation->as_string() : "?") +
                    " at " + diagnostic.spec_paths.front());
  }
  return texts;
}

// The aggregate of the derivation RESULT, whose one derive binding is
// `inner` (labelled at the binding's path).
NodeRef outer_aggregate(NodeRef inner) {
  auto read = std::make_shared<AggregateRead>();
  read->relation = AggregateRead::Relation::Keyed;
  auto binding = std::make_shared<analysed::DeriveBinding>();
  binding->derivation = std::move(inner);
  read->derive.push_back(std::move(binding));
  return bound::make_node(NodeKind::AggregateRead, "columns.RESULT.derivation",
                          analysed::node::Aggregate{std::move(read)});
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
      {"a range over the window column", {bound::column_ref(kRank)}, {derive_finding, range_finding}},
      {"a range over a column reading the window column",
       {bound::column_ref(kNext)},
       {derive_finding, range_finding}},
      {"a range over a column beyond the marks counts as marked",
       {bound::column_ref(99)},
       {derive_finding, range_finding}},
      {"a range over a row-phase column", {bound::column_ref(1)}, {}},
      {"a grouped aggregate is checked too",
       {bound::column_ref(kRank), {}, AggregateRead::Relation::GroupedOutput},
       {derive_finding, range_finding}},
      {"an unkeyed aggregate's own range is not checked",
       {bound::column_ref(kRank), {}, AggregateRead::Relation::Unkeyed},
       {derive_finding}},
      {"a derive binding reading a window value, with a sound range",
       {bound::column_ref(1), {0, kNext}},
       {"aggregate_derive_window_read at " + inner + ".derivations[1]"}},
      {"an operand other than a column or an intermediate is not checked",
       {bound::operand_ref(kRank)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const auto declaration =
        ranked_template_with(outer_aggregate(reducing_node(inner, c.shape))).build();
    EXPECT_EQ(window_read_findings(*declaration), c.expected);
  }

  const std::string path = "columns.RESULT.derivation";
  // Its range marks the derivation: it runs in the window stage.
  EXPECT_EQ(window_read_findings(*ranked_template_with(
                                     reducing_node(path, AggregateShape{bound::column_ref(kRank)}))
                                     .build()),
            std::vector<std::string>{});
  // A derive binding the marks do not see.
  EXPECT_EQ(window_read_findings(
                *ranked_template_with(reducing_node(path, {bound::column_ref(1), {kRank}})).build()),
            std::vector<std::string>{"aggregate_derive_window_read at " + path + ".derivations[0]"});
}

TEST(AggregateWindowReads, FollowsRangesThroughIntermediates) {
  // LAST is looked up on NEXT, which reads the window column; PRIOR reads
  // only USUBJID; VIA reads LAST's field.
  const auto with_intermediates = [](std::uint64_t ranged) {
    DeclarationBuilder b = ranked_template_with(outer_aggregate(
        reducing_node(std::string(kInner), AggregateShape{bound::intermediate_ref(ranged, 0)})));
    analysed::BoundIntermediate last;
    last.name = "LAST";
    last.key.emplace_back();
    last.key.back().position = kNext;
    analysed::BoundIntermediate prior;
    prior.name = "PRIOR";
    prior.key.emplace_back();
    analysed::BoundIntermediate via;
    via.name = "VIA";
    via.range = analysed::Range{bound::intermediate_ref(0, 0), std::nullopt, std::nullopt};
    b.intermediate(std::move(last)).intermediate(std::move(prior)).intermediate(std::move(via));
    return b.build();
  };
  const std::string inner(kInner);
  const std::vector<std::string> refused{"aggregate_derive_window_read at " + inner,
                                         "aggregate_range_window_read at " + inner +
                                             ".between.value"};
  EXPECT_EQ(window_read_findings(*with_intermediates(0)), refused);
  EXPECT_EQ(window_read_findings(*with_intermediates(1)), std::vector<std::string>{});
  EXPECT_EQ(window_read_findings(*with_intermediates(2)), refused);
}

TEST(AggregateWindowReads, WalksRowPhaseDerivationsOnceAPath) {
  const std::string inner(kInner);
  const AggregateShape windowed{bound::column_ref(kRank)};
  const std::string path = "columns.RESULT.derivation";
  // Under a case, twice at the same paths.
  const NodeRef nested = bound::case_of(
      path, {{bound::predicate("ADT IS NULL", {bound::column_ref(1)}),
              outer_aggregate(reducing_node(inner, windowed))},
             {nullptr, bound::operation(NodeKind::StrCase, path + ".case",
                                        {outer_aggregate(reducing_node(inner, windowed))})}});
  EXPECT_EQ(window_read_findings(*ranked_template_with(nested).build()),
            (std::vector<std::string>{"aggregate_derive_window_read at " + inner,
                                      "aggregate_range_window_read at " + inner +
                                          ".between.value"}));

  // A derivation that itself holds a window runs in the window stage, where
  // its aggregates may read window values.
  const NodeRef in_window = bound::operation(
      NodeKind::StrCase, path,
      {window_derivation(path + ".window"), outer_aggregate(reducing_node(inner, windowed))});
  EXPECT_EQ(window_read_findings(*ranked_template_with(in_window).build()),
            std::vector<std::string>{});

  // Key-grain templates are not checked.
  EXPECT_EQ(window_read_findings(
                *ranked_template_with(outer_aggregate(reducing_node(inner, windowed)), 2).build()),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt::resolved
