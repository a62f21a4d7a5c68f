#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "support/analyzed_declaration_builder.h"
#include "support/plan_dump.h"
#include "support/relation_declarations.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
using namespace testing::relations;
namespace bound = testing::bound;
using testing::Declaration;

ResolvedPlan build_relations_plan(const DeclarationBuilder& declaration) {
  auto plan = build_plan_regions(declaration.build());
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  return std::move(*plan);
}

std::string relations_refusal(const Declaration& declaration) {
  auto plan = build_plan_regions(declaration);
  if (plan.has_value()) return "built";
  return record_text(plan.error());
}

TEST(PlanRelations, LabDeclarationDump) {
  const ResolvedPlan plan = build_relations_plan(lab_declaration());
  EXPECT_EQ(testing::dump_resolved_plan(plan), R"(region 0 sources [0,3) columns [0,11) templates [0,1) bindings [0,11) intermediates [0,5) cells @0 derived [7,8] handlers []
region 1 sources [3,4) columns [11,12) templates [1,2) bindings [11,12) intermediates [5,5) cells @11 parent 1 derived [] handlers []
region 2 sources [4,5) columns [12,14) templates [2,3) bindings [12,13) intermediates [5,5) cells @12 parent 0 derived [] handlers []
source 0 (own) fields 5
source 1 EX fields 4
source 2 ODM fields 0
source 3 (own) fields 0
source 4 (own) fields 0
column 0 USUBJID kind 0 completion 0 bindings [0,0)
column 1 PARAMCD kind 0 completion 0 bindings [0,0)
column 2 ADT kind 3 completion 0 bindings [0,0)
column 3 AVAL kind 2 completion 0 bindings [0,0)
column 4 TRTSDT kind 3 completion 0 bindings [0,0)
column 5 TRTA kind 0 completion 0 bindings [0,0)
column 6 ABLFL kind 0 completion 0 bindings [0,0)
column 7 PRIORVAL kind 2 completion 1 bindings [9,10)
column 8 MEANAVAL kind 2 completion 1 bindings [10,11)
column 9 LBSPEC kind 0 completion 0 bindings [0,0)
column 10 PAIRVAL kind 2 completion 0 bindings [0,0)
column 11 CHG kind 5 completion 0 bindings [0,0)
column 12 PAIRKEY kind 5 completion 1 bindings [0,0)
column 13 PAIRVAL kind 5 completion 0 bindings [0,0)
template 0 region 0 source 0 driver 0 grouping none filter 3 name - rows [0,9)
template 1 region 1 source 3 driver 0 grouping none filter 3 name - rows [11,12)
template 2 region 2 source 4 driver 0 grouping none filter 3 name - rows [12,13)
binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 2 source 0 unconvertible -
binding 1 stage 0 column 1 PARAMCD templates [0] origin 0:0:1 root 3 source 0 unconvertible -
binding 2 stage 0 column 2 ADT templates [0] origin 0:0:2 root 4 source 0 unconvertible -
binding 3 stage 0 column 3 AVAL templates [0] origin 0:0:3 root 5 source 0 unconvertible -
binding 4 stage 0 column 4 TRTSDT templates [0] origin 0:0:4 root 6 source 0 unconvertible -
binding 5 stage 0 column 5 TRTA templates [0] origin 0:0:5 root 7 source 0 unconvertible -
binding 6 stage 1 column 6 ABLFL templates [0] origin 0:0:6 root 9 source 0 unconvertible -
binding 7 stage 0 column 9 LBSPEC templates [0] origin 0:0:7 root 11 source 0 unconvertible -
binding 8 stage 0 column 10 PAIRVAL templates [0] origin 0:0:8 root 12 source 0 unconvertible -
binding 9 stage 2 column 7 PRIORVAL templates [0] origin 1:0:0 root 13 source 0 unconvertible -
binding 10 stage 2 column 8 MEANAVAL templates [0] origin 1:1:0 root 14 source 0 unconvertible -
binding 11 stage 0 column 11 CHG templates [1] origin 0:0:0 root 15 source 3 unconvertible -
binding 12 stage 0 column 13 PAIRVAL templates [2] origin 0:0:0 root 16 source 4 unconvertible -
cells 0 1 2 3 4 5 6 9 10 7 8 11 - 12
node 0 predicate p9 'EXTRT != 'PLACEBO' and EX.USUBJID == USUBJID' reads [2:0/1 0:0] operands [] handlers []
node 1 formula p6 'PAIRED.key' reads [0:0] operands [] handlers []
node 2 source_field p3 'USUBJID' reads [1:0/0] operands [] handlers []
node 3 source_field p3 'PARAMCD' reads [1:1/0] operands [] handlers []
node 4 source_field p3 'LBDT' reads [1:2/0] operands [] handlers []
node 5 source_field p3 'LBSTRESN' reads [1:3/0] operands [] handlers []
node 6 source_field p3 'TRTSDT' reads [1:4/0] operands [] handlers []
node 7 formula p6 'lb.TRTA.derivation' reads [2:0/1] operands [] handlers [0,1]
node 8 predicate p9 'AVAL is not missing' reads [0:3] operands [] handlers []
node 9 window p26 'lb.ABLFL.derivation' subject 0 reads [3:0] operands [] handlers []
node 10 predicate p9 'ItemGroupOID == 'LB'' reads [2:3/7] operands [] handlers []
node 11 odm p33 'lb.LBSPEC.derivation' subject 3 reads [2:3/10] operands [] handlers []
node 12 formula p6 'lb.PAIRVAL.derivation' reads [2:2/1] operands [] handlers [2]
node 13 intermediate p28 'lb.PRIORVAL.derivation' subject 1 reads [2:1/3] operands [] handlers [3]
node 14 aggregate p32 'lb.MEANAVAL.derivation' subject 4 reads [2:4/3 2:4/1] operands [] handlers []
node 15 formula p6 'PAIRED.CHG' reads [0:11] operands [] handlers []
node 16 source_field p3 'PAIRVAL' reads [1:1/12] operands [] handlers []
intermediate 0 EXPOSURE origin 0 region 0 source 0:1 position 0 key [col7:0:0@0] nearest - current [0:0] columns [] range 2..3@[0:2] selection [2:1]/1 absent - filter 0 derivations - pair - flag 0 bound yes
intermediate 1 PRIOR origin 0 region 0 source 2 position 1 key [col7:0:0@0 col7:0:1@1] nearest - current [] columns [] range - selection [2:0]/2 absent - filter - derivations - pair - flag 0 bound yes
intermediate 2 PAIRED origin 0 region 0 source 5 position 2 key [expr:1@0 lit:'LB'@1] nearest - current [0:3] columns [] range - selection - absent - filter - derivations 1 pair 2 flag 0 bound yes
intermediate 3 ODM.LBSPEC origin 5 region 0 source 0:2 position 0 key [] nearest - current [1:0/0 1:2/0 1:3/0 1:4/0 1:5/0 1:6/0 1:7/0 1:8/0] columns [] range - selection - absent - filter 10 derivations - pair - flag 0 bound -
intermediate 4 lb.MEANAVAL.aggregate origin 4 region 0 source 3 position 0 key [col7:0:1@1] nearest - current [] columns [1,3] range - selection - absent - filter - derivations - pair - flag 0 bound -
window 0 lb.ABLFL.derivation region 0 function 5 flag 1 offset 0 partition [0:0 0:1] order [[0:2]:0:1] operands [0:2 0:4 0:3] filter 8
handler 0 lb.TRTA.derivation.multiple_matches multiple_matches
handler 1 lb.TRTA.derivation.absent absent
handler 2 lb.PAIRVAL.derivation.absent absent
handler 3 lb.PRIORVAL.derivation.multiple_matches multiple_matches
check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []
check 1 keys[1] kind key_column origin 0:0 position 1 warning 0 reads [0:1] nodes []
check 2 keys[2] kind key_column origin 0:0 position 2 warning 0 reads [0:2] nodes []
check 3 keys kind keys origin 0:0 position 0 warning 0 reads [0:0 0:1 0:2] nodes []
keys 0 1 2
order
)");
  for (std::uint32_t id = 0; id < plan.nodes.size(); ++id) {
    for (const NodeOperand& operand : plan.node_operands(id)) EXPECT_LT(operand.node, id);
  }
}

}  // namespace
}  // namespace quelt::resolved

namespace quelt::resolved {
namespace {

// Subjects with a lookup L of EX (a range, a filter over both sides and a
// selection) read by TRT, a read of EX through its key (SEQ), a filtered
// window (N), an ODM item (SPEC) and a grouped maximum of the output
// (MAXAGE).
Declaration relations_declaration() {
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str, AGE: int, RFSTDT: date}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, EXSEQ: int, EXTRT: str, EXSTDT: "
      "date, EXENDT: date}}\nbase: DM\n"
      "intermediates:\n  - id: L\n    dataset: EX\n    key: [USUBJID]\n"
      "    between: {value: RFSTDT, lower: EXSTDT, upper: EXENDT}\n"
      "    filter: \"EX.EXSEQ < DM.AGE\"\n    order_by: [EX.EXSEQ]\n    keep: first\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: AGE, type: int, derivation: DM.AGE}\n"
      "  - {name: RFSTDT, type: date, derivation: DM.RFSTDT}\n"
      "  - {name: TRT, derivation: L.EXTRT}\n"
      "  - {name: SEQ, type: int, derivation: {source: {variable: EX.EXSEQ}}}\n"
      "  - name: N\n    type: int\n"
      "    derivation: {row_number: {window: {order_by: [AGE], filter: \"AGE > 1\"}}}\n"
      "  - {name: SPEC, derivation: {odm: {item: DM.SPEC}}}\n"
      "  - name: MAXAGE\n    type: int\n"
      "    derivation: {aggregate: {group_by: [USUBJID], expr: \"MAX(AGE)\"}}\n");
}

// The expression of the column derivation of `name`, with `change` made to
// the first node under it (through answered reads) whose payload is a `T`.
template <class T>
void change_node(analysed::AnalyzedDeclaration& declaration, const std::string& name,
                 const std::function<void(T&)>& change) {
  for (analysed::BoundColumnDerivation& derivation : declaration.column_derivations) {
    if (derivation.target_name != name) continue;
    std::function<analysed::NodeRef(const analysed::NodeRef&)> changed_node =
        [&](const analysed::NodeRef& node) -> analysed::NodeRef {
      auto copy = testing::node_copy(node);
      if (auto* payload = std::get_if<T>(&copy->payload)) {
        change(*payload);
      } else if (auto* binding = std::get_if<analysed::node::SourceBinding>(&copy->payload)) {
        binding->child = changed_node(binding->child);
      } else {
        ADD_FAILURE() << "no such node under " << name;
      }
      return copy;
    };
    derivation.expression = changed_node(derivation.expression);
    return;
  }
  ADD_FAILURE() << "no derivation of " << name;
}

// The lookup L's record.
analysed::BoundIntermediate& lookup(analysed::AnalyzedDeclaration& declaration) {
  return declaration.intermediates.at(0);
}

// One refused declaration per refusal text of the relation lowerings: each
// is made of a specification's with one part moved where no analysis puts
// it.
TEST(PlanRelations, RefusalTexts) {
  using Change = std::function<void(analysed::AnalyzedDeclaration&)>;
  struct Case {
    const char* shows;
    Change change;
    const char* refusal;
  };
  const auto ex_join = [] {
    auto join = std::make_shared<analysed::Join>();
    join->input = 1;
    join->input_name = "EX";
    join->key_pairs = {{0, 0}};
    return join;
  };
  const Case cases[] = {
      {"an intermediate over the input past the inputs",
       [](auto& d) { lookup(d).input = d.inputs.size(); }, R"x(Unsupported("source outside the plan: 3"))x"},
      {"a key column past the output",
       [](auto& d) { lookup(d).key.at(0).position = d.column_names.size(); }, R"x(Unsupported("column outside the output: 8"))x"},
      {"a donor filter reading the current field at the table's length",
       [](auto& d) {
         for (analysed::FilterRead& read : lookup(d).filter->reads) {
           if (read.tag == analysed::FilterReadTag::CurrentValue) {
             read.value = lookup(d).filter->current_fields.size();
           }
         }
       },
       R"x(Unsupported("current field outside the filter: 1"))x"},
      {"a donor filter reading another intermediate by name",
       [](auto& d) {
         lookup(d).filter->reads.push_back({analysed::FilterReadTag::NamedRelation, 0});
       },
       R"x(Unsupported("named read inside the donor filter at intermediates.L.filter"))x"},
      {"a lookup range reading through a join",
       [&](auto& d) {
         analysed::Reference through{analysed::Reference::Tag::JoinedField, 0, 0, ex_join()};
         lookup(d).range->value = through;
       },
       R"x(Unsupported("contextual current read: 0"))x"},
      {"a join with more pairs than record keys",
       [&](auto& d) {
         auto join = ex_join();
         join->key_pairs.push_back({1, 1});
         join->record_keys = std::vector<std::uint64_t>{2};
         for (analysed::BoundColumnDerivation& derivation : d.column_derivations) {
           if (derivation.target_name != "SEQ") continue;
           derivation.expression = std::make_shared<const analysed::BoundNode>(
               NodeKind::JoinedRecordRead, "columns.SEQ.derivation",
               analysed::node::JoinRead{join, {}});
         }
       },
       R"x(Unsupported("record key outside the join: 1 (at columns.SEQ.derivation)"))x"},
      {"an implicit join keyed on the column count, before its input is checked",
       [](auto& d) {
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::ImplicitJoin>(d, "SEQ", [&](auto& join) {
           join.key_pairs.at(0).second = columns;
           join.input = 5;
         });
       },
       R"x(Unsupported("column outside the output: 8 (at columns.SEQ.derivation)"))x"},
      {"an implicit join on the input past the inputs",
       [](auto& d) {
         const std::uint64_t inputs = d.inputs.size();
         change_node<analysed::node::ImplicitJoin>(d, "SEQ",
                                                   [&](auto& join) { join.input = inputs; });
       },
       R"x(Unsupported("source outside the plan: 3 (at columns.SEQ.derivation)"))x"},
      {"an intermediate field read past the intermediates",
       [](auto& d) {
         const std::uint64_t intermediates = d.intermediates.size();
         change_node<analysed::node::IntermediateField>(
             d, "TRT", [&](auto& field) { field.position = intermediates; });
       },
       R"x(Unsupported("intermediate outside the plan: 1 (at columns.TRT.derivation)"))x"},
      {"a window read at the column count without local values",
       [](auto& d) {
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::Window>(d, "N", [&](auto& window) {
           auto function = std::make_shared<analysed::WindowFunction>(*window.function);
           function->order.at(0).read = columns;
           window.function = std::move(function);
         });
       },
       R"x(Unsupported("window slot: 8 (at columns.N.derivation)"))x"},
      {"a window filter reading a named relation",
       [](auto& d) {
         change_node<analysed::node::Window>(d, "N", [&](auto& window) {
           auto function = std::make_shared<analysed::WindowFunction>(*window.function);
           function->filter->reads.push_back({analysed::FilterReadTag::NamedRelation, 0});
           window.function = std::move(function);
         });
       },
       R"x(Unsupported("named read inside the window filter at columns.N.derivation.row_number.window.filter (at columns.N.derivation)"))x"},
      {"an ODM read of the input past the inputs",
       [](auto& d) {
         const std::uint64_t inputs = d.inputs.size();
         change_node<analysed::node::OdmItem>(d, "SPEC", [&](auto& item) {
           auto read = std::make_shared<analysed::OdmItemRead>(*item.read);
           read->input = inputs;
           item.read = std::move(read);
         });
       },
       R"x(Unsupported("source outside the plan: 3 (at columns.SPEC.derivation)"))x"},
      {"an aggregate over the input past the inputs",
       [](auto& d) {
         const std::uint64_t inputs = d.inputs.size();
         change_node<analysed::node::Aggregate>(d, "MAXAGE", [&](auto& aggregate) {
           auto read = std::make_shared<analysed::AggregateRead>(*aggregate.read);
           read->relation = analysed::AggregateRead::Relation::Keyed;
           read->own_source = false;
           read->input = inputs;
           aggregate.read = std::move(read);
         });
       },
       R"x(Unsupported("source outside the plan: 3 (at columns.MAXAGE.derivation)"))x"},
      {"a grouped aggregate whose reducer reads past the output",
       [](auto& d) {
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::Aggregate>(d, "MAXAGE", [&](auto& aggregate) {
           auto read = std::make_shared<analysed::AggregateRead>(*aggregate.read);
           read->further_reads = {columns};
           aggregate.read = std::move(read);
         });
       },
       R"x(Unsupported("column outside the output: 8 (at columns.MAXAGE.derivation)"))x"},
      {"a selection order term at 2^32",
       [](auto& d) { lookup(d).selection->order.at(0).column = std::uint64_t{1} << 32; }, R"x(Capacity)x"},
  };
  const Declaration declaration = relations_declaration();
  ASSERT_TRUE(build_plan_regions(declaration).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(relations_refusal(testing::changed(declaration, c.change)), c.refusal);
  }
}

// A read of a later intermediate finds its final record, and a shared
// derivation declaration makes one nested region.
TEST(PlanRelations, IntermediateRecords) {
  DeclarationBuilder per_record;
  per_record.columns({"X"});
  const auto shared = per_record.build();
  DeclarationBuilder b;
  b.columns({"A", "B"}).input("EX", {{"USUBJID", ColumnType::Str}});
  analysed::BoundIntermediate first;
  first.name = "FIRST";
  analysed::MatchTerm reads_later;
  reads_later.form = analysed::MatchTerm::Form::Expression;
  reads_later.reads_current_row = true;
  reads_later.expression = bound::formula("FIRST.key", "SECOND.V", {bound::intermediate_ref(1, 4)});
  first.key = {reads_later};
  first.derivations = analysed::IntermediateDerivations{{}, {shared, {0}, 0}};
  b.intermediate(first);
  analysed::BoundIntermediate second;
  second.name = "SECOND";
  second.dataset_form = RelationSourceKind::Input;
  second.derivations = analysed::IntermediateDerivations{{bound::column_ref(1)}, {shared, {0}, 0}};
  b.intermediate(second);
  analysed::BoundIntermediate empty;
  empty.name = "OWN";
  b.intermediate(empty);
  const ResolvedPlan plan = build_relations_plan(b);

  const PlanIntermediate& lookup = plan.intermediate(0);
  ASSERT_EQ(lookup.key_operands.size(), 1u);
  EXPECT_EQ(lookup.key_operands[0].tag, MatchOperandTag::Expression);
  EXPECT_TRUE(lookup.operand_flag);
  const PlanRead read = plan.node_reads(lookup.key_operands[0].node)[0];
  EXPECT_EQ(read.kind, kFieldRead);
  EXPECT_EQ(read.first, 1u);  // SECOND's final id
  EXPECT_EQ(read.second, 4u);
  // Input 0 is source 1; the own source is source 0.
  EXPECT_EQ(plan.intermediate(1).source_kind, IntermediateSource::Source);
  EXPECT_EQ(plan.intermediate(1).source_id, 1u);
  EXPECT_EQ(plan.intermediate(2).source_id, 0u);
  EXPECT_TRUE(plan.intermediate(2).key_operands.empty());
  EXPECT_FALSE(plan.intermediate(2).operand_flag);
  EXPECT_EQ(plan.intermediate(2).nearest.tag, MatchOperandTag::Absent);
  // Both derivations share one region.
  EXPECT_EQ(plan.intermediate(0).derivation_region, 1u);
  EXPECT_EQ(plan.intermediate(1).derivation_region, 1u);
  EXPECT_EQ(plan.regions.size(), 2u);
  EXPECT_EQ(plan.intermediate(1).current_reads.size(), 1u);
  EXPECT_EQ(plan.region(0).intermediates, (U32Range{0, 3}));
  EXPECT_TRUE(plan.is_declared_intermediate(0, 2));
}

// Every read through a join gets its own record; the filter of a join reads
// its operands from the joined record and its columns from the current row.
TEST(PlanRelations, JoinReads) {
  DeclarationBuilder b;
  b.columns({"A", "B", "C"})
      .input("EX", {{"USUBJID", ColumnType::Str}})
      .input("DM", {{"USUBJID", ColumnType::Str}}, true);
  const auto ex = join_on(0, "EX", 0, 1);
  const auto dm = join_on(1, "DM", 0, 0);
  analysed::node::RelationOptions options;
  options.filter = bound::predicate("EX.X > A", {bound::operand_ref(0), bound::column_ref(0)});
  options.record = analysed::node::ReadRecord{"lb.C.read", std::nullopt, false};
  auto own = std::make_shared<analysed::Join>(*ex);
  own->source_form = 0;
  b.row_template(
      0, {derive(0, "A",
                 bound::formula("lb.A", "EX.V + EX.W", {joined_ref(ex, 1), joined_ref(ex, 2)})),
          derive(1, "B", bound::formula("lb.B", "DM.V", {joined_ref(dm, 3)})),
          derive(2, "C",
                 bound::make_node(NodeKind::DeclaredRelationRead, "lb.C",
                                  analysed::node::JoinRead{own, options}))});
  const ResolvedPlan plan = build_relations_plan(b);
  ASSERT_EQ(plan.intermediates.size(), 4u);
  // Two reads of one join in a formula: two records with consecutive ids,
  // one absent handler found by name.
  EXPECT_EQ(plan.node_reads(0)[0].first, 0u);
  EXPECT_EQ(plan.node_reads(0)[1].first, 1u);
  EXPECT_EQ(plan.intermediate(0).source_id, 1u);
  EXPECT_EQ(plan.intermediate(0).origin, IntermediateOrigin::Join);
  ASSERT_EQ(plan.node_handler_ids(0).size(), 1u);
  EXPECT_EQ(*plan.handler(plan.node_handler_ids(0)[0]).name, "lb.A.absent");
  // DM declares require_match: no absent handler.
  EXPECT_EQ(plan.intermediate(2).source_id, 2u);
  EXPECT_TRUE(plan.node_handler_ids(1).empty());
  // The declared relation joins the own source; without a selection it
  // counts no multiple matches.
  const PlanIntermediate& declared = plan.intermediate(3);
  EXPECT_EQ(declared.source_id, 0u);
  ASSERT_TRUE(declared.donor_filter.has_value());
  const auto filter_reads = plan.node_reads(*declared.donor_filter);
  ASSERT_EQ(filter_reads.size(), 2u);
  EXPECT_EQ(filter_reads[0].kind, kFieldRead);
  EXPECT_EQ(filter_reads[0].first, 3u);
  EXPECT_EQ(filter_reads[0].second, 0u);
  EXPECT_EQ(filter_reads[1].kind, kColumnRead);
  const std::uint32_t node_c = plan.binding(BindingId{2}).root_node;
  EXPECT_EQ(plan.node(node_c).kind, ValueNodeKind::IntermediateJoin);
  ASSERT_EQ(plan.node_handler_ids(node_c).size(), 1u);
  EXPECT_EQ(*plan.handler(plan.node_handler_ids(node_c)[0]).name, "lb.C.read.absent");
}

TEST(PlanRelations, WindowSlots) {
  DeclarationBuilder b;
  b.columns({"A", "B", "C", "D", "E"});
  analysed::WindowFunction number;  // no group_by, order_by or filter
  analysed::WindowFunction dense;
  dense.function = WindowOperationCode::RankDense;
  dense.order = {{1, true, NullsPlacement::First}};
  analysed::WindowFunction previous;
  previous.function = WindowOperationCode::RowValue;
  previous.operands = {6};
  previous.offset = -1;
  previous.group_by = {0};
  b.row_template(1,
                 {derive(0, "A", window_node("w.A", number, 0)),
                  derive(1, "B", window_node("w.B", number, 1)),
                  derive(2, "C", window_node("w.C", dense, 2)),
                  derive(3, "D", window_node("w.D", previous, 3, {40, 41})),
                  derive(4, "E", bound::formula("w.E", "B + 1", {bound::column_ref(1)}))},
                 {0});
  b.declaration().row_templates[0].group_by = {bound::column_ref(2)};
  b.last_template_filter(bound::predicate("A > 1", {bound::column_ref(0)}));
  const ResolvedPlan plan = build_relations_plan(b);
  ASSERT_EQ(plan.windows.size(), 4u);
  EXPECT_TRUE(plan.window(0).partition.empty() && plan.window(0).order.empty() &&
              plan.window(0).operands.empty() && !plan.window(0).filter.has_value());
  // Equal windows get slots of their own.
  EXPECT_EQ(plan.node(plan.binding(BindingId{1}).root_node).subject, 1u);
  EXPECT_EQ(plan.window(2).function, WindowOperationCode::RankDense);
  EXPECT_TRUE(plan.window(2).operands.empty());
  const WindowSlot& lag = plan.window(3);
  EXPECT_EQ(lag.offset, -1);
  ASSERT_EQ(lag.operands.size(), 1u);
  EXPECT_EQ(lag.operands[0].kind, kValueRead);
  EXPECT_EQ(lag.operands[0].first, 41u);  // read 6 is local value 1
  EXPECT_EQ(plan.node(plan.binding(BindingId{3}).root_node).kind, ValueNodeKind::WindowWithReads);
  // Windows and what reads them run in the window stage; the grouped
  // template's filter waits for them since its group_by reads a window.
  for (std::uint32_t binding = 0; binding < 5; ++binding) {
    EXPECT_EQ(plan.binding(BindingId{binding}).stage, BindingStage::Window) << binding;
  }
  EXPECT_EQ(plan.row_template(TemplateId{0}).filter_phase, kPostWindowFilter);
}

TEST(PlanRelations, AggregateReads) {
  DeclarationBuilder b;
  b.own_fields({{"USUBJID", ColumnType::Str}, {"AVAL", ColumnType::Float}})
      .columns({"A", "B", "C"});
  analysed::AggregateRead plain;
  plain.name = "agg.A";
  plain.reads = {1, 0};
  plain.further_reads = {0, 1, 0};
  analysed::AggregateRead derived;
  derived.name = "agg.B";
  derived.relation = analysed::AggregateRead::Relation::Keyed;
  derived.key = {column_term(0, 0)};
  derived.derive = {
      derive_binding("DOUBLE", bound::formula("agg.B.DOUBLE", "AVAL * 2", {bound::operand_ref(1)}),
                     "agg.B.DOUBLE.unconvertible"),
      derive_binding("PLUS", bound::column("agg.B.PLUS", 3))};
  b.row_template(0, {derive(0, "A", aggregate_node("agg.A", plain)),
                     derive(1, "B", aggregate_node("agg.B", derived))});
  const ResolvedPlan plan = build_relations_plan(b);
  const PlanIntermediate& unkeyed = plan.intermediate(0);
  EXPECT_EQ(unkeyed.origin, IntermediateOrigin::UnkeyedAggregate);
  EXPECT_EQ(unkeyed.source_kind, IntermediateSource::OwnRows);
  const std::uint32_t node_a = plan.binding(BindingId{0}).root_node;
  ASSERT_EQ(plan.node_reads(node_a).size(), 2u);  // fields 1 and 0, each once
  EXPECT_EQ(plan.node_reads(node_a)[0].second, 1u);
  EXPECT_EQ(plan.node_reads(node_a)[1].second, 0u);

  const std::uint32_t node_b = plan.binding(BindingId{1}).root_node;
  EXPECT_EQ(plan.intermediate(1).origin, IntermediateOrigin::KeyedAggregate);
  const auto operands = plan.node_operands(node_b);
  ASSERT_EQ(operands.size(), 2u);
  EXPECT_EQ(operands[0].role, kDeriveBinding);
  EXPECT_LT(operands[0].node, operands[1].node);
  const ValueNode& first = plan.node(operands[0].node);
  EXPECT_EQ(first.kind, ValueNodeKind::Derivation);
  EXPECT_EQ(first.label, "DOUBLE");
  ASSERT_EQ(plan.node_handler_ids(operands[0].node).size(), 1u);
  EXPECT_EQ(plan.handler(plan.node_handler_ids(operands[0].node)[0]).kind,
            HandlerKind::Unconvertible);
  // The second binding reads the first's variable: field 2 after the
  // relation's two fields.
  const std::uint32_t plus = plan.node_operands(operands[1].node)[0].node;
  const PlanRead variable = plan.node_reads(plus)[0];
  EXPECT_EQ(variable.kind, kFieldRead);
  EXPECT_EQ(variable.first, 1u);
  EXPECT_EQ(variable.second, 2u);
}

}  // namespace
}  // namespace quelt::resolved
