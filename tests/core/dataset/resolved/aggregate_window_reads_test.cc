#include <gtest/gtest.h>

#include <memory>
#include <string>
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

NodeRef window_node(std::string label) {
  return bound::make_node(NodeKind::Window, std::move(label),
                          analysed::node::Window{std::make_shared<analysed::WindowFunction>(), {}});
}

struct AggregateShape {
  AggregateRead::Relation relation = AggregateRead::Relation::Keyed;
  std::optional<analysed::Reference> range;
  // Derive bindings: each reads the column given.
  std::vector<std::uint64_t> derive_reads;
};

NodeRef aggregate_node(std::string label, const AggregateShape& shape) {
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
DeclarationBuilder template_with(NodeRef result, std::uint32_t form = 0) {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", 0}, {"ADT", 3}})
      .columns({"USUBJID", "ADT", "RANK", "NEXT", "RESULT"});
  b.row_template(form, {derive(kRank, "RANK", window_node("columns.RANK.derivation")),
                        derive(kNext, "NEXT",
                               bound::formula("columns.NEXT.derivation", "RANK + 1",
                                              {bound::column_ref(kRank)})),
                        derive(kResult, "RESULT", std::move(result))});
  return b;
}

std::vector<std::string> finding_texts(const analysed::AnalyzedDeclaration& declaration) {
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

TEST(AggregateWindowReads, RefusesRangesAndDerivationsOverWindowValues) {
  const std::string path = "columns.RESULT.derivation";
  const std::string range_finding = "aggregate_range_window_read at " + path + ".between.value";
  struct Case {
    const char* shows;
    AggregateShape shape;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a range over the window column", {.range = bound::column_ref(kRank)}, {range_finding}},
      {"a range over a column reading the window column",
       {.range = bound::column_ref(kNext)},
       {range_finding}},
      {"a range over a column beyond the marks counts as marked",
       {.range = bound::column_ref(99)},
       {range_finding}},
      {"a range over a row-phase column", {.range = bound::column_ref(1)}, {}},
      {"a grouped aggregate is checked too",
       {.relation = AggregateRead::Relation::GroupedOutput, .range = bound::column_ref(kRank)},
       {range_finding}},
      {"an unkeyed aggregate is not checked",
       {.relation = AggregateRead::Relation::Unkeyed, .range = bound::column_ref(kRank)},
       {}},
      {"a derive binding reading a window value, with a sound range",
       {.range = bound::column_ref(1), .derive_reads = {0, kNext}},
       {"aggregate_derive_window_read at " + path + ".derivations[1]"}},
      {"range and derive binding both reported",
       {.range = bound::column_ref(kRank), .derive_reads = {kRank}},
       {range_finding, "aggregate_derive_window_read at " + path + ".derivations[0]"}},
      {"an operand other than a column or an intermediate is not checked",
       {.range = bound::operand_ref(kRank)},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const auto declaration = template_with(aggregate_node(path, c.shape)).build();
    EXPECT_EQ(finding_texts(*declaration), c.expected);
  }
}

TEST(AggregateWindowReads, FollowsRangesThroughIntermediates) {
  // LAST is looked up on NEXT, which reads the window column; PRIOR reads
  // only USUBJID; VIA reads LAST's field.
  const auto with_intermediates = [](std::uint64_t ranged) {
    DeclarationBuilder b = template_with(aggregate_node(
        "columns.RESULT.derivation", {.range = bound::intermediate_ref(ranged, 0)}));
    analysed::BoundIntermediate last;
    last.name = "LAST";
    last.key.push_back(analysed::MatchTerm{.position = kNext});
    analysed::BoundIntermediate prior;
    prior.name = "PRIOR";
    prior.key.push_back(analysed::MatchTerm{.position = 0});
    analysed::BoundIntermediate via;
    via.name = "VIA";
    via.range = analysed::Range{bound::intermediate_ref(0, 0), std::nullopt, std::nullopt};
    b.intermediate(std::move(last)).intermediate(std::move(prior)).intermediate(std::move(via));
    return b.build();
  };
  const std::vector<std::string> refused{
      "aggregate_range_window_read at columns.RESULT.derivation.between.value"};
  EXPECT_EQ(finding_texts(*with_intermediates(0)), refused);
  EXPECT_EQ(finding_texts(*with_intermediates(1)), std::vector<std::string>{});
  EXPECT_EQ(finding_texts(*with_intermediates(2)), refused);
}

TEST(AggregateWindowReads, WalksRowPhaseDerivationsOnceAPath) {
  const AggregateShape windowed{.range = bound::column_ref(kRank)};
  const std::string path = "columns.RESULT.derivation";
  // Nested under a case and beside a second aggregate at the same path.
  const NodeRef nested = bound::case_of(
      path, {{bound::predicate("ADT IS NULL", {bound::column_ref(1)}),
              aggregate_node(path, windowed)},
             {nullptr, bound::operation(NodeKind::StrCase, path + ".case",
                                        {aggregate_node(path, windowed)})}});
  EXPECT_EQ(finding_texts(*template_with(nested).build()),
            std::vector<std::string>{"aggregate_range_window_read at " + path + ".between.value"});

  // A derivation that itself holds a window runs in the window stage, where
  // its aggregate may read window values.
  const NodeRef in_window = bound::operation(NodeKind::StrCase, path,
                                             {window_node(path + ".window"),
                                              aggregate_node(path, windowed)});
  EXPECT_EQ(finding_texts(*template_with(in_window).build()), std::vector<std::string>{});

  // Key-grain templates are not checked.
  EXPECT_EQ(finding_texts(*template_with(aggregate_node(path, windowed), 2).build()),
            std::vector<std::string>{});
}

}  // namespace
}  // namespace quelt::resolved
