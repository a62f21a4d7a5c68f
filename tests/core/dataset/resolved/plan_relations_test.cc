/*
 * Builds plans from small specifications and checks how lookups, joins, windows, ODM items and
 * aggregates come out as intermediates, nodes, window slots and handlers. The assertions mostly
 * follow ids: from a binding to its root node, from the node's reads to an intermediate, and from
 * there to a source. Source 0 of the output region is its own source, so input i appears as source
 * i + 1, which explains many expected numbers. Shapes that a specification cannot express are made
 * by editing a changed copy of the analysed declaration before it is built. The refusal table uses
 * the same kind of edit to pin the exact error text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/windows/window_derivation.h"
#include "support/plan_dump.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using analysed::NodeKind;
using testing::Declaration;

// Unwraps the build result for tests that expect success. A refusal is recorded as a non-fatal
// failure and an empty plan comes back, so the calling test keeps running; a size assertion before
// the first lookup by id is what stops it from indexing into nothing.
ResolvedPlan build_relations_plan(const Declaration& declaration) {
  auto plan = build_plan_regions(declaration);
  if (!plan.has_value()) {
    // The refusal's text goes into the failure message, because the empty plan returned next no
    // longer says why the build stopped.
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  // Dereferencing the result gives an lvalue, so the explicit move is needed to hand the plan out
  // without copying its tables.
  return std::move(*plan);
}

// Turns both outcomes into a string, so that a table of expected texts can be compared with one
// equality. A build that unexpectedly succeeds yields "built", which matches none of the refusal
// texts, and the mismatch then shows what happened without touching an error that is not there.
std::string relations_refusal(const Declaration& declaration) {
  auto plan = build_plan_regions(declaration);
  if (plan.has_value()) return "built";
  return record_text(plan.error());
}

// The nested regions' hidden column names start with a NUL byte, shown
// as '~'.
TEST(PlanRelations, LabDeclarationDump) {
  const ResolvedPlan plan = build_relations_plan(testing::lab_declaration());
  // Not const, since the NUL bytes are replaced in place before the comparison.
  std::string dump = testing::dump_resolved_plan(plan);
  // The expected text is a plain C string, whose comparison ends at the first NUL. A dump still
  // holding the raw bytes could not equal it, however right the plan was. The replacement is one
  // character for one, so lengths and columns of the dump stay as they were.
  std::ranges::replace(dump, '\0', '~');
  // Ranges are half open and the regions' columns follow each other: 10, 14 and 8 columns give
  // [0,10), [10,24) and [24,32). To trace a value, take column 9, PAIRVAL: binding 9 has root node
  // 11, whose read 2:2/1 is field 1 of intermediate 2, PAIRS, and that intermediate lies over
  // source 3, PAIRED. Own-source reads carry their region's first column as the last number, as in
  // 1:4/10 in region 1. A change that adds one node or column shifts the ids after it, so expect
  // many lines to move together.
  EXPECT_EQ(
      dump,
      R"(region 0 sources [0,4) columns [0,10) templates [0,1) bindings [0,10) intermediates [0,5) cells @0 derived [3,4,5,6,7,8,9] handlers []
region 1 sources [4,5) columns [10,24) templates [1,2) bindings [10,24) intermediates [5,5) cells @10 parent 2 derived [10,11,12,13,14,15,16,17,18,19,20,21,22,23] handlers []
region 2 sources [5,6) columns [24,32) templates [2,3) bindings [24,32) intermediates [5,5) cells @24 parent 2 derived [24,25,26,27,28,29,30,31] handlers []
source 0 (own) fields 6
source 1 LB fields 6
source 2 EX fields 5
source 3 PAIRED fields 3
source 4 (own) fields 11
source 5 (own) fields 6
column 0 USUBJID kind 0 completion 0 bindings [0,0)
column 1 PARAMCD kind 0 completion 0 bindings [0,0)
column 2 ADT kind 3 completion 0 bindings [0,0)
column 3 AVAL kind 2 completion 1 bindings [3,4)
column 4 TRTSDT kind 3 completion 1 bindings [4,5)
column 5 TRTA kind 0 completion 1 bindings [5,6)
column 6 ABLFL kind 0 completion 1 bindings [6,7)
column 7 MEANAVAL kind 2 completion 1 bindings [7,8)
column 8 LBSPEC kind 0 completion 1 bindings [8,9)
column 9 PAIRVAL kind 2 completion 1 bindings [9,10)
column 10 ~left0 kind 0 completion 1 bindings [10,11)
column 11 ~left1 kind 0 completion 1 bindings [11,12)
column 12 ~left2 kind 1 completion 1 bindings [12,13)
column 13 ~left3 kind 3 completion 1 bindings [13,14)
column 14 ~left4 kind 2 completion 1 bindings [14,15)
column 15 ~left5 kind 3 completion 1 bindings [15,16)
column 16 ~right0 kind 0 completion 1 bindings [16,17)
column 17 ~right1 kind 1 completion 1 bindings [17,18)
column 18 ~right2 kind 0 completion 1 bindings [18,19)
column 19 ~right3 kind 3 completion 1 bindings [19,20)
column 20 ~right4 kind 3 completion 1 bindings [20,21)
column 21 USUBJID kind 0 completion 1 bindings [21,22)
column 22 PAIRVAL kind 2 completion 1 bindings [22,23)
column 23 CHG kind 2 completion 1 bindings [23,24)
column 24 ~left0 kind 0 completion 1 bindings [24,25)
column 25 ~left1 kind 0 completion 1 bindings [25,26)
column 26 ~left2 kind 1 completion 1 bindings [26,27)
column 27 ~left3 kind 3 completion 1 bindings [27,28)
column 28 ~left4 kind 2 completion 1 bindings [28,29)
column 29 ~left5 kind 3 completion 1 bindings [29,30)
column 30 ~value0 kind 1 completion 1 bindings [30,31)
column 31 ~value1 kind 0 completion 1 bindings [31,32)
template 0 region 0 source 0 driver 0 grouping key_grain filter 3 name - rows [0,3)
template 1 region 1 source 4 driver 0 grouping none filter 3 name - rows [10,10)
template 2 region 2 source 5 driver 0 grouping none filter 3 name - rows [24,24)
binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 1 source 0 unconvertible -
binding 1 stage 0 column 1 PARAMCD templates [0] origin 0:0:1 root 2 source 0 unconvertible -
binding 2 stage 0 column 2 ADT templates [0] origin 0:0:2 root 3 source 0 unconvertible -
binding 3 stage 2 column 3 AVAL templates [0] origin 1:0:0 root 4 source 0 unconvertible -
binding 4 stage 2 column 4 TRTSDT templates [0] origin 1:1:0 root 5 source 0 unconvertible -
binding 5 stage 2 column 5 TRTA templates [0] origin 1:2:0 root 6 source 0 unconvertible -
binding 6 stage 2 column 6 ABLFL templates [0] origin 1:3:0 root 8 source 0 unconvertible -
binding 7 stage 2 column 7 MEANAVAL templates [0] origin 1:4:0 root 9 source 0 unconvertible -
binding 8 stage 2 column 8 LBSPEC templates [0] origin 1:5:0 root 10 source 0 unconvertible -
binding 9 stage 2 column 9 PAIRVAL templates [0] origin 1:6:0 root 11 source 0 unconvertible -
binding 10 stage 2 column 10 ~left0 templates [1] origin 1:0:0 root 12 source 4 unconvertible -
binding 11 stage 2 column 11 ~left1 templates [1] origin 1:1:0 root 13 source 4 unconvertible -
binding 12 stage 2 column 12 ~left2 templates [1] origin 1:2:0 root 14 source 4 unconvertible -
binding 13 stage 2 column 13 ~left3 templates [1] origin 1:3:0 root 15 source 4 unconvertible -
binding 14 stage 2 column 14 ~left4 templates [1] origin 1:4:0 root 16 source 4 unconvertible -
binding 15 stage 2 column 15 ~left5 templates [1] origin 1:5:0 root 17 source 4 unconvertible -
binding 16 stage 2 column 16 ~right0 templates [1] origin 1:6:0 root 18 source 4 unconvertible -
binding 17 stage 2 column 17 ~right1 templates [1] origin 1:7:0 root 19 source 4 unconvertible -
binding 18 stage 2 column 18 ~right2 templates [1] origin 1:8:0 root 20 source 4 unconvertible -
binding 19 stage 2 column 19 ~right3 templates [1] origin 1:9:0 root 21 source 4 unconvertible -
binding 20 stage 2 column 20 ~right4 templates [1] origin 1:10:0 root 22 source 4 unconvertible -
binding 21 stage 2 column 21 USUBJID templates [1] origin 1:11:0 root 23 source 4 unconvertible -
binding 22 stage 2 column 22 PAIRVAL templates [1] origin 1:12:0 root 24 source 4 unconvertible -
binding 23 stage 2 column 23 CHG templates [1] origin 1:13:0 root 25 source 4 unconvertible -
binding 24 stage 2 column 24 ~left0 templates [2] origin 1:0:0 root 26 source 5 unconvertible -
binding 25 stage 2 column 25 ~left1 templates [2] origin 1:1:0 root 27 source 5 unconvertible -
binding 26 stage 2 column 26 ~left2 templates [2] origin 1:2:0 root 28 source 5 unconvertible -
binding 27 stage 2 column 27 ~left3 templates [2] origin 1:3:0 root 29 source 5 unconvertible -
binding 28 stage 2 column 28 ~left4 templates [2] origin 1:4:0 root 30 source 5 unconvertible -
binding 29 stage 2 column 29 ~left5 templates [2] origin 1:5:0 root 31 source 5 unconvertible -
binding 30 stage 2 column 30 ~value0 templates [2] origin 1:6:0 root 32 source 5 unconvertible -
binding 31 stage 2 column 31 ~value1 templates [2] origin 1:7:0 root 33 source 5 unconvertible -
cells 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31
node 0 predicate p9 'intermediates.EXPOSURE.filter' reads [2:1/2] operands [] handlers []
node 1 source_field p3 'columns.USUBJID.derivation' reads [1:0/0] operands [] handlers []
node 2 source_field p3 'columns.PARAMCD.derivation' reads [1:1/0] operands [] handlers []
node 3 source_field p3 'columns.ADT.derivation' reads [1:3/0] operands [] handlers []
node 4 source_field p3 'columns.AVAL.derivation' reads [1:4/0] operands [] handlers []
node 5 source_field p3 'columns.TRTSDT.derivation' reads [1:5/0] operands [] handlers []
node 6 intermediate p28 'columns.TRTA.derivation' subject 1 reads [2:1/2] operands [] handlers [0,1]
node 7 predicate p9 'columns.ABLFL.derivation.baseline_flag.window.filter' reads [0:3] operands [] handlers []
node 8 window p26 'columns.ABLFL.derivation' subject 0 reads [3:0] operands [] handlers []
node 9 aggregate p32 'columns.MEANAVAL.derivation' subject 3 reads [2:3/3] operands [] handlers []
node 10 odm p33 'columns.LBSPEC.derivation' subject 4 reads [2:4/10] operands [] handlers []
node 11 intermediate p28 'columns.PAIRVAL.derivation' subject 2 reads [2:2/1] operands [] handlers [2,3]
node 12 source_field p3 '~left0' reads [1:0/10] operands [] handlers []
node 13 source_field p3 '~left1' reads [1:1/10] operands [] handlers []
node 14 source_field p3 '~left2' reads [1:2/10] operands [] handlers []
node 15 source_field p3 '~left3' reads [1:3/10] operands [] handlers []
node 16 source_field p3 '~left4' reads [1:4/10] operands [] handlers []
node 17 source_field p3 '~left5' reads [1:5/10] operands [] handlers []
node 18 source_field p3 '~right0' reads [1:6/10] operands [] handlers []
node 19 source_field p3 '~right1' reads [1:7/10] operands [] handlers []
node 20 source_field p3 '~right2' reads [1:8/10] operands [] handlers []
node 21 source_field p3 '~right3' reads [1:9/10] operands [] handlers []
node 22 source_field p3 '~right4' reads [1:10/10] operands [] handlers []
node 23 source_field p3 'intermediates.PAIRED.derivations.USUBJID.derivation.source' reads [1:0/10] operands [] handlers []
node 24 source_field p3 'intermediates.PAIRED.derivations.PAIRVAL.derivation.source' reads [1:4/10] operands [] handlers []
node 25 formula p6 'intermediates.PAIRED.derivations.CHG.derivation' reads [1:4/10] operands [] handlers []
node 26 source_field p3 '~left0' reads [1:0/24] operands [] handlers []
node 27 source_field p3 '~left1' reads [1:1/24] operands [] handlers []
node 28 source_field p3 '~left2' reads [1:2/24] operands [] handlers []
node 29 source_field p3 '~left3' reads [1:3/24] operands [] handlers []
node 30 source_field p3 '~left4' reads [1:4/24] operands [] handlers []
node 31 source_field p3 '~left5' reads [1:5/24] operands [] handlers []
node 32 formula p6 'intermediates.PAIRED.key.EXSEQ' reads [1:2/24] operands [] handlers []
node 33 literal p2 'intermediates.PAIRED.key.EXTRT' reads [] operands [] handlers []
intermediate 0 PAIRED origin 0 region 0 source 5 position 0 key [col8:1:0@6 col8:1:6@7 col8:1:7@8] nearest - current [] columns [] range - selection - absent - filter - derivations - pair 1 flag 0 bound yes
intermediate 1 EXPOSURE origin 0 region 0 source 0:2 position 1 key [col7:0:0@0] nearest - current [] columns [] range 3..4@[0:2] selection [3:1]/1 absent - filter 0 derivations - pair - flag 0 bound yes
intermediate 2 PAIRS origin 0 region 0 source 0:3 position 2 key [col7:0:0@0] nearest - current [] columns [] range - selection [1:256]/0 absent - filter - derivations - pair - flag 0 bound yes
intermediate 3 columns.MEANAVAL.derivation.aggregate origin 4 region 0 source 3 position 0 key [col7:0:1@1] nearest - current [] columns [1,3] range - selection - absent - filter - derivations - pair - flag 0 bound -
intermediate 4 columns.LBSPEC.derivation.odm origin 5 region 0 source 0:1 position 0 key [] nearest - current [1:0/0 1:2/0 1:3/0 1:4/0 1:5/0 1:6/0 1:7/0 1:8/0] columns [] range - selection - absent - filter - derivations - pair - flag 0 bound -
window 0 columns.ABLFL.derivation region 0 function 5 flag 1 offset 0 partition [0:0 0:1] order [] operands [0:2 0:4 0:3] filter 7
handler 0 columns.TRTA.derivation.multiple_matches multiple_matches
handler 1 columns.TRTA.derivation.absent absent
handler 2 columns.PAIRVAL.derivation.multiple_matches multiple_matches
handler 3 columns.PAIRVAL.derivation.absent absent
check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []
check 1 keys[1] kind key_column origin 0:0 position 1 warning 0 reads [0:1] nodes []
check 2 keys[2] kind key_column origin 0:0 position 2 warning 0 reads [0:2] nodes []
check 3 keys kind keys origin 0:0 position 0 warning 0 reads [0:0 0:1 0:2] nodes []
keys 0 1 2
order
)");
  // Node ids must be a topological order: an operand's id is strictly below that of the node using
  // it. One pass over increasing ids then meets operands before their users, and a node cannot be
  // its own operand or part of a cycle.
  for (std::uint32_t id = 0; id < plan.nodes.size(); ++id) {
    for (const NodeOperand& operand : plan.node_operands(id)) EXPECT_LT(operand.node, id);
  }
}

// Subjects with a lookup L of EX (a range, a filter over both sides and a
// selection) read by TRT, a read of EX through its key (SEQ), a filtered
// window (N), an ODM item (SPEC) and a grouped maximum of the output
// (MAXAGE).
Declaration relations_declaration() {
  // The counts here are what the refusal table is written against. There are eight output columns,
  // so 8 is the first position past the output. There are two inputs, so input position 2 is the
  // first one outside, reported as source 3. There is one intermediate, so position 1 is the first
  // outside. Adding a column, an input or an intermediate here changes the expected texts.
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str, AGE: int, RFSTDT: "
      "date}}\n"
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
  // Finds the derivation by target name and rebuilds the path from its expression down to the
  // changed node. `T` has to be named by the caller, because a lambda argument gives the compiler
  // nothing to deduce it from.
  for (analysed::BoundColumnDerivation& derivation : declaration.column_derivations) {
    if (derivation.target_name != name) continue;
    // Held in a std::function because the lambda calls itself, and captured by reference so that
    // the call sees the finished object.
    std::function<analysed::NodeRef(const analysed::NodeRef&)> changed_node =
        [&](const analysed::NodeRef& node) -> analysed::NodeRef {
      // The nodes are shared and const, so the edit is made on a copy. Copying at each level down
      // to the target leaves the tree that other holders of the declaration see as it was.
      auto copy = testing::node_copy(node);
      // The wanted payload is tested for before a source binding is descended into. With `T` being
      // SourceBinding, the outermost binding would therefore be the one changed.
      if (auto* payload = std::get_if<T>(&copy->payload)) {
        change(*payload);
      } else if (auto* binding = std::get_if<analysed::node::SourceBinding>(&copy->payload)) {
        // The copied binding is pointed at the changed child. Without this assignment the new
        // child would be dropped and the declaration would build as if nothing had been edited.
        binding->child = changed_node(binding->child);
      } else {
        // A payload that is neither `T` nor a source binding ends the search. The copy is still
        // returned unchanged, so the caller goes on with a valid tree and the recorded failure
        // explains why no refusal followed.
        ADD_FAILURE() << "no such node under " << name;
      }
      return copy;
    };
    // The changed root replaces the old one in this derivation; until here the declaration still
    // refers to the original nodes.
    derivation.expression = changed_node(derivation.expression);
    // The first derivation of that name ends the search, which keeps the failure below for names
    // that were not found.
    return;
  }
  ADD_FAILURE() << "no derivation of " << name;
}

// The lookup L's record.
analysed::BoundIntermediate& lookup(analysed::AnalyzedDeclaration& declaration) {
  // Uses the checked accessor, so a declaration without intermediates throws here. The reference
  // points into the declaration passed in, and edits through it take effect in that declaration.
  return declaration.intermediates.at(0);
}

// One refused declaration per refusal text of the relation lowerings: each
// is made of a specification's with one part moved where no analysis puts
// it.
TEST(PlanRelations, RefusalTexts) {
  using Change = std::function<void(analysed::AnalyzedDeclaration&)>;
  // One row of the table: a label shown when the row fails, the edit that breaks the declaration,
  // and the whole refusal text expected from the build.
  struct Case {
    const char* shows;
    // Takes the declaration by reference and edits it in place. The generic lambdas of the table
    // are turned into this one signature.
    Change change;
    // Compared in full, location included. Refusals raised while a column's derivation is lowered
    // end in "(at columns.X.derivation)", while those from the declared lookup's own record have
    // no such ending.
    const char* refusal;
  };
  // Makes a fresh, well-formed join to EX on each call, so a case may alter its join without
  // affecting another. Input position 1 is EX, and the second number of a key pair is a position
  // among the output columns.
  const auto ex_join = [] {
    auto join = std::make_shared<analysed::Join>();
    join->input = 1;
    join->input_name = "EX";
    join->key_pairs = {{0, 0}};
    return join;
  };
  // Most rows use the smallest position that is out of range, a table's own length, so that a
  // bound written as "greater than" in place of "greater or equal" would let the row build and
  // fail here. The last row does the same for width: 2^32 is one more than a 32-bit id can hold,
  // and its refusal is the bare word Capacity with no position.
  const Case cases[] = {
      {"an intermediate over the input past the inputs",
       [](auto& d) { lookup(d).input = d.inputs.size(); },
       R"x(Unsupported("source outside the plan: 3"))x"},
      {"a key column past the output",
       [](auto& d) { lookup(d).key.at(0).position = d.column_names.size(); },
       R"x(Unsupported("column outside the output: 8"))x"},
      {"a donor filter reading the current field at the table's length",
       [](auto& d) {
         // The filter compares EX.EXSEQ with DM.AGE, so one of its reads is of the current row.
         // That read's value is an index into the filter's table of current fields, which has one
         // entry: index 0 is in range, and the 1 set here is the first index outside it.
         for (analysed::FilterRead& read : lookup(d).filter->reads) {
           if (read.tag == analysed::FilterReadTag::CurrentValue) {
             read.value = lookup(d).filter->current_fields.size();
           }
         }
       },
       R"x(Unsupported("current field outside the filter: 1"))x"},
      {"a donor filter reading another intermediate by name",
       [](auto& d) {
         // Appended after the reads the filter already has, so the build has to check the later
         // entries too. The refusal names the filter's own path, since the lookup is not lowered
         // as part of a column.
         lookup(d).filter->reads.push_back({analysed::FilterReadTag::NamedRelation, 0});
       },
       R"x(Unsupported("named read inside the donor filter at intermediates.L.filter"))x"},
      {"a lookup range reading through a join",
       [&](auto& d) {
         // The range's value normally comes straight from the current row, here RFSTDT. A joined
         // field would need another record to be found first, and the range has no place for such
         // a read, so it is refused even though the join itself is well formed.
         analysed::Reference through{analysed::Reference::Tag::JoinedField, 0, 0, ex_join()};
         lookup(d).range->value = through;
       },
       R"x(Unsupported("contextual current read: 0"))x"},
      {"a join with more pairs than record keys",
       [&](auto& d) {
         // Two key pairs stand against one record key. Pair 0 finds key 0, then pair 1 looks for
         // key 1 in a list of length one, which is the 1 in the refusal.
         auto join = ex_join();
         join->key_pairs.push_back({1, 1});
         join->record_keys = std::vector<std::uint64_t>{2};
         // The node is replaced whole, not edited with change_node, because the payload changes
         // type: SEQ is analysed as an implicit join, and the case needs a JoinRead. The label
         // given to the new node is the location that the refusal ends with.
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
         // Both the key column and the input are out of range here. The refusal names column 8 and
         // not a source, which fixes the order of the checks: key pairs first, then the input.
         // Swapping the two in the lowering would change this text.
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::ImplicitJoin>(d, "SEQ", [&](auto& join) {
           join.key_pairs.at(0).second = columns;
           join.input = 5;
         });
       },
       R"x(Unsupported("column outside the output: 8 (at columns.SEQ.derivation)"))x"},
      {"an implicit join on the input past the inputs",
       [](auto& d) {
         // The input count is 2, and the refusal shows 3 because inputs are numbered from source
         // 1. The key pair is left valid so that the check of the input is reached.
         const std::uint64_t inputs = d.inputs.size();
         change_node<analysed::node::ImplicitJoin>(d, "SEQ",
                                                   [&](auto& join) { join.input = inputs; });
       },
       R"x(Unsupported("source outside the plan: 3 (at columns.SEQ.derivation)"))x"},
      {"an intermediate field read past the intermediates",
       [](auto& d) {
         // L is the only intermediate, at position 0, so the count itself is the first position
         // with no record behind it.
         const std::uint64_t intermediates = d.intermediates.size();
         change_node<analysed::node::IntermediateField>(
             d, "TRT", [&](auto& field) { field.position = intermediates; });
       },
       R"x(Unsupported("intermediate outside the plan: 1 (at columns.TRT.derivation)"))x"},
      {"a window read at the column count without local values",
       [](auto& d) {
         // Slots below the column count are output columns. Position 8 would have to be a value
         // local to the window, and this window has none, so the order term points at nothing.
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::Window>(d, "N", [&](auto& window) {
           // The function hangs off the node through a pointer, so copying the node alone would
           // still share it. A copy is edited and put in its place, which keeps the other cases'
           // starting point unaltered.
           auto function = std::make_shared<analysed::WindowFunction>(*window.function);
           function->order.at(0).read = columns;
           window.function = std::move(function);
         });
       },
       R"x(Unsupported("window slot: 8 (at columns.N.derivation)"))x"},
      {"a window filter reading a named relation",
       [](auto& d) {
         change_node<analysed::node::Window>(d, "N", [&](auto& window) {
           // As with the order term, the function is copied before the edit. The refusal holds two
           // locations: the path of the filter inside the window, then the column whose derivation
           // was being lowered.
           auto function = std::make_shared<analysed::WindowFunction>(*window.function);
           function->filter->reads.push_back({analysed::FilterReadTag::NamedRelation, 0});
           window.function = std::move(function);
         });
       },
       R"x(Unsupported("named read inside the window filter at columns.N.derivation.row_number.window.filter (at columns.N.derivation)"))x"},
      {"an ODM read of the input past the inputs",
       [](auto& d) {
         // The ODM item is read from an input like a join's, so the same offset applies: input 2
         // is reported as source 3.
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
         // MAXAGE groups the output and takes its rows from there, so an input position alone
         // would not be the thing under test. The read is first made a keyed one over another
         // source, and then its input is put out of range.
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
         // The relation stays the grouped output, where reads are column positions. The bad
         // position goes into the further reads, past the reducer's first one, to show that the
         // later reads are checked against the output as well.
         const std::uint64_t columns = d.column_names.size();
         change_node<analysed::node::Aggregate>(d, "MAXAGE", [&](auto& aggregate) {
           auto read = std::make_shared<analysed::AggregateRead>(*aggregate.read);
           read->further_reads = {columns};
           aggregate.read = std::move(read);
         });
       },
       R"x(Unsupported("column outside the output: 8 (at columns.MAXAGE.derivation)"))x"},
      {"a selection order term at 2^32",
       [](auto& d) { lookup(d).selection->order.at(0).column = std::uint64_t{1} << 32; },
       R"x(Capacity)x"},
  };
  // Built once and kept const; each row works on its own changed copy, so the rows do not depend
  // on their order.
  const Declaration declaration = relations_declaration();
  // The untouched declaration has to build. Otherwise a refusal below could come from the
  // specification itself and not from the single edit a row makes.
  ASSERT_TRUE(build_plan_regions(declaration).has_value());
  for (const Case& c : cases) {
    // Adds the row's label to a failure, as the two compared strings alone would not tell apart
    // rows that expect similar texts.
    SCOPED_TRACE(c.shows);
    EXPECT_EQ(relations_refusal(testing::changed(declaration, c.change)), c.refusal);
  }
}

// Two lookups of EX whose derivations are alike: each read finds its
// lookup's final record, and each lookup's derivations make a nested region
// of their own, or one region when the two share their declaration (the
// analysis gives each lookup its own).
TEST(PlanRelations, IntermediateRecords) {
  // EX is keyed by USUBJID and EXSEQ but looked up by USUBJID alone, so several records can match;
  // the order and keep settings pick one. Both lookups derive a field with the same name and the
  // same formula, and differ in the record they keep.
  const Declaration declaration = testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str}}\n"
      "  EX: {path: ex.csv, key: [USUBJID, EXSEQ], types: {USUBJID: str, EXSEQ: int}}\nbase: DM\n"
      "intermediates:\n"
      "  - id: FIRST\n    dataset: EX\n    key: [USUBJID]\n    order_by: [EX.EXSEQ]\n"
      "    keep: first\n    derivations: {A: {type: int, derivation: \"EX.EXSEQ * 2\"}}\n"
      "  - id: LAST\n    dataset: EX\n    key: [USUBJID]\n    order_by: [EX.EXSEQ]\n"
      "    keep: last\n    derivations: {A: {type: int, derivation: \"EX.EXSEQ * 2\"}}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: A, type: int, derivation: FIRST.A}\n"
      "  - {name: B, type: int, derivation: LAST.A}\n");
  const ResolvedPlan plan = build_relations_plan(declaration);
  // Fatal, because the loop below indexes records 0 and 1.
  ASSERT_EQ(plan.intermediates.size(), 2u);
  for (std::uint32_t id = 0; id < 2; ++id) {
    SCOPED_TRACE(id);
    // Binding 0 is USUBJID, so the columns reading lookup 0 and lookup 1 are bindings 1 and 2.
    const PlanRead read = plan.node_reads(plan.binding(BindingId{id + 1}).root_node)[0];
    EXPECT_EQ(read.kind, kFieldRead);
    // Column A must reach record 0 and column B record 1. As the derived fields have equal names,
    // a lookup by field name alone would mix them up.
    EXPECT_EQ(read.first, id);
    EXPECT_EQ(read.second, 2u);  // A, after EX's two fields
    // Input 1 is source 2; the own source is source 0.
    EXPECT_EQ(plan.intermediate(id).source_kind, IntermediateSource::Source);
    EXPECT_EQ(plan.intermediate(id).source_id, 2u);
    // Region 0 is the output's, so the nested regions are 1 and 2, in the order the lookups are
    // declared.
    EXPECT_EQ(plan.intermediate(id).derivation_region, id + 1);
    EXPECT_TRUE(plan.is_declared_intermediate(0, id));
  }
  // The output's region and two nested ones: derivations that merely look alike are not merged.
  EXPECT_EQ(plan.regions.size(), 3u);
  EXPECT_EQ(plan.region(0).intermediates, (U32Range{0, 2}));

  const ResolvedPlan shared =
      build_relations_plan(testing::changed(declaration, [](analysed::AnalyzedDeclaration& d) {
        // Makes both lookups point at one nested declaration. It is this identity, not equal
        // content, that lets them share a region, as the build above with equal but separate
        // declarations shows.
        d.intermediates[1].derivations->nested = d.intermediates[0].derivations->nested;
      }));
  // One region for the output and one for the shared derivations. The two lookups still keep
  // separate records, which both name region 1.
  EXPECT_EQ(shared.regions.size(), 2u);
  EXPECT_EQ(shared.intermediate(0).derivation_region, 1u);
  EXPECT_EQ(shared.intermediate(1).derivation_region, 1u);
}

// Each read of another input through its key gets a record of its own,
// with the absent handler its read names; a read that requires a match
// has none.
TEST(PlanRelations, ImplicitJoinReads) {
  const ResolvedPlan plan = build_relations_plan(testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, EXSEQ: int, EXDOSE: int}}\n"
      "base: DM\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: A, type: int, derivation: {source: {variable: EX.EXSEQ}}}\n"
      "  - {name: B, type: int, derivation: {source: {variable: EX.EXDOSE}}}\n"
      "  - {name: C, type: int, derivation: {source: {variable: EX.EXDOSE, require_match: "
      "true}}}\n"));
  // Three reads give three records, although B and C read the same field of EX through the same
  // key. B and C differ in how a missing match is treated, so the test can also tell their
  // handlers apart.
  ASSERT_EQ(plan.intermediates.size(), 3u);
  // Indexed by record id. The null entry stands for C, whose required match leaves no absent case
  // to handle.
  const char* const absent[] = {"columns.A.derivation.source.absent",
                                "columns.B.derivation.source.absent", nullptr};
  for (std::uint32_t id = 0; id < 3; ++id) {
    SCOPED_TRACE(id);
    // The column at binding id + 1 made the record with that id, because USUBJID at binding 0
    // reads the base and needs no join.
    const std::uint32_t node = plan.binding(BindingId{id + 1}).root_node;
    EXPECT_EQ(plan.node_reads(node)[0].first, id);
    // EX is the second input, position 1, hence source 2.
    EXPECT_EQ(plan.intermediate(id).source_id, 2u);
    EXPECT_EQ(plan.intermediate(id).origin, IntermediateOrigin::Join);
    if (absent[id] == nullptr) {
      EXPECT_TRUE(plan.node_handler_ids(node).empty());
    } else {
      // Fatal, since the next line takes the first handler.
      ASSERT_EQ(plan.node_handler_ids(node).size(), 1u);
      EXPECT_EQ(*plan.handler(plan.node_handler_ids(node)[0]).name, absent[id]);
    }
  }
}

// The root node of the first binding of `column`.
std::uint32_t joined_root_of(const ResolvedPlan& plan, std::string_view column) {
  // Bindings of nested regions are in the same list and may repeat a name. The output's come
  // first, so its column wins: in the lab dump USUBJID is bound at 0 and at 21, and this would
  // give binding 0's root, node 1.
  for (const BindingEntry& binding : plan.bindings) {
    if (*binding.column_name == column) return binding.root_node;
  }
  // The 0 returned after the failure is a placeholder of the right type; checks that follow then
  // look at node 0, so the failure recorded here is the one to read first.
  ADD_FAILURE() << "no binding of " << column;
  return 0;
}

// Formulas read other inputs through their keys. Every read through a
// join gets its own record.
TEST(PlanRelations, JoinReads) {
  // Covers three ways to an input's field: two reads in one formula, one read of an input that
  // requires a match, and a plain source read. F reads the base and column A and so adds no join;
  // its condition is there to be borrowed by the second build.
  const Declaration declaration = testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADLB\nkeys: [USUBJID]\n"
      "input:\n  LB: {path: lb.csv, key: [USUBJID], types: {USUBJID: str, N: int}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, V: int, W: int}}\n"
      "  DM: {path: dm.csv, key: [USUBJID], require_match: true, types: {USUBJID: str, V: "
      "int}}\n"
      "base: LB\n"
      "columns:\n  - {name: USUBJID, derivation: LB.USUBJID}\n"
      "  - {name: A, type: int, derivation: \"EX.V + EX.W\"}\n"
      "  - {name: B, type: int, derivation: \"DM.V + 1\"}\n"
      "  - {name: C, type: int, derivation: {source: {variable: EX.V}}}\n"
      "  - {name: F, derivation: {flag: \"LB.N > A\"}}\n");
  const ResolvedPlan plan = build_relations_plan(declaration);
  // Records come in column order: 0 and 1 for A's reads of EX.V and EX.W, 2 for B's read of DM,
  // and 3 for C's read of EX.
  ASSERT_EQ(plan.intermediates.size(), 4u);
  // Two reads of one join in a formula: two records with consecutive ids,
  // one absent handler found by name.
  const std::uint32_t node_a = joined_root_of(plan, "A");
  ASSERT_EQ(plan.node_reads(node_a).size(), 2u);
  EXPECT_EQ(plan.node_reads(node_a)[0].first, 0u);
  EXPECT_EQ(plan.node_reads(node_a)[1].first, 1u);
  // EX is input 1, source 2.
  EXPECT_EQ(plan.intermediate(0).source_id, 2u);
  EXPECT_EQ(plan.intermediate(0).origin, IntermediateOrigin::Join);
  // Two records but one handler, since a missing match is a property of the column's derivation
  // and not of the single read.
  ASSERT_EQ(plan.node_handler_ids(node_a).size(), 1u);
  EXPECT_EQ(*plan.handler(plan.node_handler_ids(node_a)[0]).name, "columns.A.derivation.absent");
  // DM declares require_match: no absent handler.
  EXPECT_EQ(plan.intermediate(2).source_id, 3u);
  // The requirement is declared on the input this time, not on the read, and has the same effect.
  EXPECT_TRUE(plan.node_handler_ids(joined_root_of(plan, "B")).empty());
  EXPECT_EQ(plan.node(joined_root_of(plan, "C")).kind, ValueNodeKind::InputJoin);

  // A read of a declared relation, which the analysis never makes: C reads
  // the own source through A's join, filtered by F's condition over the
  // joined record and the row's A. Without a selection it counts no
  // multiple matches.
  const ResolvedPlan declared_plan =
      build_relations_plan(testing::changed(declaration, [](analysed::AnalyzedDeclaration& d) {
        // The found element is dereferenced at once, so the name passed in must be one of the
        // declared columns. The returned reference lets C's derivation be edited in place.
        const auto derivation_of = [&](std::string_view name) -> analysed::BoundColumnDerivation& {
          return *std::ranges::find(d.column_derivations, name,
                                    &analysed::BoundColumnDerivation::target_name);
        };
        // A's formula supplies a join that the analysis has already filled in, which is simpler
        // than building one by hand.
        const auto& joined =
            std::get<analysed::node::Formula>(derivation_of("A").expression->payload);
        // A copy, because A's formula goes on using the original; changing that one would move A's
        // reads to the own source as well.
        auto own = std::make_shared<analysed::Join>(*joined.expression->references[0].join);
        own->source_form = 0;
        analysed::BoundColumnDerivation& read = derivation_of("C");
        // C's existing options are taken over, so its absent handler survives the change. This has
        // to happen while C's expression still holds its implicit join, before it is replaced
        // further down.
        analysed::node::JoinRead payload{
            own, std::get<analysed::node::ImplicitJoin>(read.expression->payload).options};
        // F's condition, LB.N > A, has one read of the base's field and one of an output column.
        // Used as the join's filter, the first turns into a read of the joined record and the
        // second stays a read of the current row.
        payload.options.filter =
            std::get<analysed::node::Flag>(derivation_of("F").expression->payload).predicate;
        auto changed_read = testing::node_copy(read.expression);
        // Kind and payload are set together, as the node would otherwise claim one form and hold
        // another.
        changed_read->kind = NodeKind::DeclaredRelationRead;
        changed_read->payload = std::move(payload);
        read.expression = std::move(changed_read);
      }));
  // The count is unchanged: C's record is still number 3, now over another source, and A's and B's
  // records keep their ids.
  ASSERT_EQ(declared_plan.intermediates.size(), 4u);
  const PlanIntermediate& declared = declared_plan.intermediate(3);
  EXPECT_EQ(declared.source_id, 0u);
  // Fatal, because the optional is dereferenced to find the filter's node.
  ASSERT_TRUE(declared.donor_filter.has_value());
  const auto filter_reads = declared_plan.node_reads(*declared.donor_filter);
  ASSERT_EQ(filter_reads.size(), 2u);
  EXPECT_EQ(filter_reads[0].kind, kFieldRead);
  // LB.N became field 1 of record 3, the very record being filtered, since USUBJID is field 0 and
  // N is field 1.
  EXPECT_EQ(filter_reads[0].first, 3u);
  EXPECT_EQ(filter_reads[0].second, 1u);
  // A is read as a column of the current row, so the filter can compare the candidate record with
  // the row that asks for it.
  EXPECT_EQ(filter_reads[1].kind, kColumnRead);
  const std::uint32_t node_c = joined_root_of(declared_plan, "C");
  // The same column was an InputJoin in the first build; the changed node kind gives another kind
  // of value node.
  EXPECT_EQ(declared_plan.node(node_c).kind, ValueNodeKind::IntermediateJoin);
  // Exactly one handler, the absent one. A handler for multiple matches would make this two.
  ASSERT_EQ(declared_plan.node_handler_ids(node_c).size(), 1u);
  EXPECT_EQ(*declared_plan.handler(declared_plan.node_handler_ids(node_c)[0]).name,
            "columns.C.derivation.source.absent");
}

// Equal windows, a dense rank and a previous value over the rows of one
// template, and a formula reading a window's value.
TEST(PlanRelations, WindowSlots) {
  // The row derivations are bound in the order USUBJID, N, A, B, C, D, E, as bindings 0 to 6. A to
  // D are windows and take slots 0 to 3 in that order; E has no window but depends on B's.
  const Declaration declaration = testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADAE\nkeys: [USUBJID, B]\n"
      "input:\n  AE: {path: ae.csv, types: {USUBJID: str, AESEQ: int}}\nbase: AE\n"
      "rows:\n  - id: events\n    derivations:\n      USUBJID: AE.USUBJID\n      N: AE.AESEQ\n"
      "      A: {row_number: {window: {order_by: [N]}}}\n"
      "      B: {row_number: {window: {order_by: [N]}}}\n"
      "      C: {rank: {method: dense, window: {order_by: [{variable: N, direction: desc}]}}}\n"
      "      D: {row_value: {source: N, offset: -1, window: {group_by: [USUBJID], order_by: "
      "[N]}}}\n"
      "      E: \"B + 1\"\n"
      "columns:\n  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: N}\n  - {name: A, type: int, derivation: A}\n"
      "  - {name: B, type: int, derivation: B}\n  - {name: C, type: int, derivation: C}\n"
      "  - {name: D, type: int, derivation: D}\n  - {name: E, type: int, derivation: E}\n");
  const ResolvedPlan plan = build_relations_plan(declaration);
  // A and B are written identically and still count as two of the four. The assertion is fatal
  // because the slots are then read by number.
  ASSERT_EQ(plan.windows.size(), 4u);
  // A row number needs nothing but an order: without a group there is no partition, and it reads
  // no values from the rows it counts.
  EXPECT_TRUE(plan.window(0).partition.empty() && plan.window(0).operands.empty() &&
              !plan.window(0).filter.has_value());
  // Equal windows get slots of their own.
  EXPECT_EQ(plan.node(plan.binding(BindingId{3}).root_node).subject, 1u);
  EXPECT_EQ(plan.window(2).function, WindowOperationCode::RankDense);
  // A rank compares rows by the order term, so N shows up there and not as an operand.
  EXPECT_TRUE(plan.window(2).operands.empty());
  ASSERT_EQ(plan.window(2).order.size(), 1u);
  const WindowSlot& lag = plan.window(3);
  // The offset keeps its sign: -1 is the row before the current one in the window's order.
  EXPECT_EQ(lag.offset, -1);
  // Unlike the ranking windows, this one returns a value from another row, so N has to be an
  // operand besides being the order term.
  ASSERT_EQ(lag.operands.size(), 1u);
  EXPECT_EQ(lag.operands[0].kind, kColumnRead);
  EXPECT_EQ(lag.operands[0].first, 1u);  // N
  EXPECT_EQ(lag.partition.size(), 1u);
  // Windows and what reads them run in the window stage.
  for (std::uint32_t binding = 2; binding < 7; ++binding) {
    // Covers A to E. E is a plain formula, "B + 1", but must wait until B's window has been
    // computed, so it is placed in the same stage. USUBJID and N at bindings 0 and 1 read the
    // source and are left out of the loop.
    EXPECT_EQ(plan.binding(BindingId{binding}).stage, BindingStage::Window) << binding;
  }
  // The template declares no filter yet; this is the starting point for the grouped build below.
  EXPECT_EQ(plan.row_template(TemplateId{0}).filter_phase, kNoFilter);

  // A grouped template whose groups are formed by a window's values filters
  // after the windows. No specification groups by a derived column: the
  // grouping and its filter are set here.
  const ResolvedPlan grouped =
      build_relations_plan(testing::changed(declaration, [](analysed::AnalyzedDeclaration& d) {
        analysed::BoundRowTemplate& row = d.row_templates[0];
        row.form = analysed::TemplateForm::Grouped;
        row.grouping = {0};
        // Position 2 is A, a row number. The groups are therefore unknown until the windows have
        // run.
        row.group_by = {analysed::Reference{analysed::Reference::Tag::Column, 2, 0, nullptr}};
        // Built by hand with the text and the matching reference list, both about A, since the
        // specification supplies no filter to copy.
        auto filter = std::make_shared<analysed::Predicate>();
        filter->text = "A > 1";
        filter->references = {analysed::Reference{analysed::Reference::Tag::Column, 2, 0, nullptr}};
        row.filter = std::move(filter);
      }));
  // A filter placed before the windows would test A while it had no value, so the phase has to
  // follow from what the groups are formed by.
  EXPECT_EQ(grouped.row_template(TemplateId{0}).filter_phase, kPostWindowFilter);
}

// A keyed reduction of AE reading two of its fields, and one with derive
// steps, the first converted with a substitute, the second reading the
// first's variable.
TEST(PlanRelations, AggregateReads) {
  // A calls AESTDY twice and AESEQ once, to show that repeated fields are read once. In B, AETERM
  // is a string turned into an integer, so the conversion can fail and the substitute 0 comes into
  // play.
  const ResolvedPlan plan = build_relations_plan(testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str}}\n"
      "  AE: {path: ae.csv, key: [USUBJID, AESEQ], types: {USUBJID: str, AESEQ: int, AESTDY: int, "
      "AETERM: str}}\nbase: DM\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - name: A\n    type: int\n"
      "    derivation: {aggregate: {key: [USUBJID], expr: \"MAX(AE.AESTDY) - MIN(AE.AESEQ) + "
      "MAX(AE.AESTDY)\"}}\n"
      "  - name: B\n    type: int\n    derivation:\n      aggregate:\n        key: [USUBJID]\n"
      "        derivations:\n"
      "          DOUBLE: {type: int, derivation: {value: AE.AETERM, unconvertible: 0}}\n"
      "          PLUS: {type: int, derivation: \"DOUBLE + 1\"}\n"
      "        expr: \"MAX(PLUS)\"\n"));
  const PlanIntermediate& keyed = plan.intermediate(0);
  EXPECT_EQ(keyed.origin, IntermediateOrigin::KeyedAggregate);
  // AE is the second input, hence source 2.
  EXPECT_EQ(keyed.source_id, 2u);
  const std::uint32_t node_a = plan.binding(BindingId{1}).root_node;
  // Three reducers but two reads, in order of first use: AESTDY is field 2 of AE and AESEQ is
  // field 1. The second MAX(AE.AESTDY) finds its field already listed.
  ASSERT_EQ(plan.node_reads(node_a).size(), 2u);  // fields 2 and 1, each once
  EXPECT_EQ(plan.node_reads(node_a)[0].second, 2u);
  EXPECT_EQ(plan.node_reads(node_a)[1].second, 1u);

  // B follows A, so its reduction has record 1, the id that its derive steps refer to below.
  const std::uint32_t node_b = plan.binding(BindingId{2}).root_node;
  EXPECT_EQ(plan.intermediate(1).origin, IntermediateOrigin::KeyedAggregate);
  const auto operands = plan.node_operands(node_b);
  // One operand per derive step, DOUBLE then PLUS. The reducer itself is not an operand.
  ASSERT_EQ(operands.size(), 2u);
  EXPECT_EQ(operands[0].role, kDeriveBinding);
  // PLUS needs DOUBLE's value, so DOUBLE must have the lower id to be evaluated first.
  EXPECT_LT(operands[0].node, operands[1].node);
  const ValueNode& first = plan.node(operands[0].node);
  EXPECT_EQ(first.kind, ValueNodeKind::Derivation);
  EXPECT_EQ(first.label, "columns.B.derivation.aggregate.derivations.DOUBLE");
  // The handler hangs on the step that converts and not on the column's root node, so a failed
  // conversion is replaced before PLUS reads the value.
  ASSERT_EQ(plan.node_handler_ids(operands[0].node).size(), 1u);
  EXPECT_EQ(plan.handler(plan.node_handler_ids(operands[0].node)[0]).kind,
            HandlerKind::Unconvertible);
  // The second binding reads the first's variable: field 4 after AE's
  // four fields.
  const std::uint32_t plus = plan.node_operands(operands[1].node)[0].node;
  // PLUS is the formula "DOUBLE + 1", whose first read is the variable that the step before it
  // produced.
  const PlanRead variable = plan.node_reads(plus)[0];
  EXPECT_EQ(variable.kind, kFieldRead);
  // Record 1 is B's own reduction: a derived variable is read as a further field of the record
  // being reduced, in the same way as the fields that AE supplies.
  EXPECT_EQ(variable.first, 1u);
  EXPECT_EQ(variable.second, 4u);
}

}  // namespace
}  // namespace quelt::resolved
