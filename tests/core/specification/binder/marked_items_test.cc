/*
 * Checks whether a derivation depends on a marked name through the sources it reads.
 * marked_graph_sources builds a small graph of lookups, the helpers each wrap a source read in one
 * kind of derivation, and expression_reaches_marked_item walks from the derivation into the
 * sources and on through their lookups. The answer comes back in a bool passed by reference, while
 * the returned result tells only whether the graph could be walked.
 */
#include "core/specification/binder/marked_items.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/expression/bound_expression.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/flag_binding.h"

namespace quelt::binder {
namespace {

// Sources: 0 the driver (no lookup); 1 matched on catalogued name 3; 2
// ranged through source 1; 3 reading name 1; 4 reading itself.
std::vector<BoundSource> marked_graph_sources() {
  std::vector<BoundSource> list(5);
  // The walk fails on a source whose base is Failed, so all five start out as Named; the last test
  // changes one of them.
  for (BoundSource& source : list) source.base = SourceBase::Named;
  IntermediateLookup matched;
  MatchValueBinding key;
  key.form = MatchValueForm::Reference;
  key.reads.push_back(ValueRead{ValueReadForm::RowField, "N", 3});
  matched.keys.push_back(std::move(key));
  list[1].lookup = std::move(matched);
  IntermediateLookup ranged;
  // Source 2 reads no name of its own. It can reach a mark only by way of source 1, whose key
  // reads name 3.
  ranged.range = RangeRead{RangeReadForm::Intermediate, 1, "intermediates[2].between"};
  list[2].lookup = std::move(ranged);
  IntermediateLookup plain;
  plain.field_reads = {1};
  list[3].lookup = std::move(plain);
  IntermediateLookup circular;
  // The source lists itself among the sources it reads, which makes a cycle of length one.
  circular.source_reads = {4};
  list[4].lookup = std::move(circular);
  return list;
}

BoundDerivation row_read(std::uint64_t source) {
  return bound::External{ExternalBinding{ExternalKind::RowRead, source}};
}
BoundDerivation source_column(std::uint64_t source) {
  return bound::SourceColumn{source, 0, true};
}
std::vector<FlagReference> references_to(std::uint64_t source) {
  return {FlagReference{"LB.X", flag_reference::SourceColumn{source, 0}}};
}

// The first arm has a condition that reads and a literal result, the second a null condition and a
// result that reads. Each argument thus tests one part of the case on its own.
BoundDerivation case_reading(std::uint64_t condition_source, std::uint64_t result_source) {
  auto when = std::make_shared<BoundCondition>();
  when->references = references_to(condition_source);
  bound::Case node;
  node.arms.push_back(bound::CaseArm{std::move(when),
                                     std::make_unique<BoundDerivation>(bound::Literal{}), "", 0});
  node.arms.push_back(bound::CaseArm{
      nullptr, std::make_unique<BoundDerivation>(source_column(result_source)), "", 0});
  return node;
}
BoundDerivation call_reading(std::uint64_t source) {
  auto call = std::make_unique<AssembledCall>();
  // The literal comes first, so the walk has to go past an operand that reads nothing to find the
  // read.
  call->operands.push_back(BoundArgument{bound::Literal{}, "", 0});
  call->operands.push_back(BoundArgument{row_read(source), "", 0});
  return bound::Call(std::move(call));
}
BoundDerivation flag_reading(std::uint64_t source) {
  auto flag = std::make_unique<BoundFlag>();
  flag->references = references_to(source);
  return bound::Flag(std::move(flag));
}
BoundDerivation expression_reading(std::uint64_t source) {
  // Position 3 is the marked name in the test below. This direct read must not count, so the
  // answer depends on the source read beside it: source 2 gives true, and source 3, which reads
  // the unmarked name 1, gives false.
  std::vector<BoundRead> reads{BoundRead{ReadKind::DeclaredColumn, 3, 0, "N"},
                               BoundRead{ReadKind::SourceColumn, source, 0, "LB.X"}};
  return bound::Expression(nullptr, std::move(reads), ExternalBinding{});
}

TEST(MarkedItems, ReachesMarkedNamesThroughTheSourcesRead) {
  const std::vector<BoundSource> list = marked_graph_sources();
  // Indexed by name position, so only name 3 is marked.
  const std::vector<std::uint8_t> marks{0, 0, 0, 1, 0};
  const MarkedItemGraph graph{marks, list};
  struct Case {
    const char* shows;
    BoundDerivation derivation;
    bool reaches;
  };
  Case cases[] = {
      {"a row read of a source matched on a marked name", row_read(1), true},
      {"a source without lookup", source_column(0), false},
      {"a source ranged through one that reaches", source_column(2), true},
      {"a source reading an unmarked name", row_read(3), false},
      {"an expression's source read", expression_reading(2), true},
      {"an expression reading the marked name itself, not through a source",
       expression_reading(3), false},
      {"a case condition", case_reading(1, 0), true},
      {"a case result", case_reading(0, 2), true},
      {"neither part of a case", case_reading(0, 3), false},
      {"a call operand", call_reading(1), true},
      {"a flag's references", flag_reading(2), true},
      {"a literal", bound::Literal{}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    bool reaches = false;
    ASSERT_TRUE(expression_reaches_marked_item(c.derivation, graph, reaches).has_value());
    EXPECT_EQ(reaches, c.reaches);
    // The flag is only ever set.
    bool already = true;
    // Even a derivation that reaches nothing, such as the literal, must leave a true value as it
    // is. One flag can therefore gather the answer over several calls.
    ASSERT_TRUE(expression_reaches_marked_item(c.derivation, graph, already).has_value());
    EXPECT_TRUE(already);
  }

  // A marked name beyond the marks counts as marked.
  const std::vector<std::uint8_t> short_marks{0, 0};
  bool reaches = false;
  ASSERT_TRUE(expression_reaches_marked_item(row_read(1), MarkedItemGraph{short_marks, list},
                                             reaches)
                  .has_value());
  EXPECT_TRUE(reaches);
}

TEST(MarkedItems, ABrokenSourceGraphIsInternal) {
  const std::vector<BoundSource> list = marked_graph_sources();
  // With no name marked, no early answer can hide the broken source from the walk.
  const std::vector<std::uint8_t> marks(5, 0);
  const MarkedItemGraph graph{marks, list};
  // Source 4 reads itself, and 5 is one past the end of the five sources. Each is placed in the
  // case's result, behind a condition on the sound source 1.
  for (const std::uint64_t source : {std::uint64_t{4}, std::uint64_t{5}}) {
    SCOPED_TRACE(source);
    bool reaches = false;
    const auto outcome = expression_reaches_marked_item(case_reading(1, source), graph, reaches);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_TRUE(std::holds_alternative<plan_error::Internal>(outcome.error()));
  }
  std::vector<BoundSource> failed = marked_graph_sources();
  // The read starts at source 2, which is sound itself; the failure is met one step further on,
  // through its range over source 1.
  failed[1].base = SourceBase::Failed;
  bool reaches = false;
  EXPECT_FALSE(expression_reaches_marked_item(row_read(2), MarkedItemGraph{marks, failed}, reaches)
                   .has_value());
}

}  // namespace
}  // namespace quelt::binder
