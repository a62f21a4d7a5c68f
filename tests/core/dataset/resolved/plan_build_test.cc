/*
 * Tests how an analysed declaration is lowered into a flat resolved plan of sources, columns,
 * templates, bindings, nodes, handlers and checks. Specification text passes through the analysis
 * helper to a shared declaration, which is either built in one step with `build_plan_regions` or
 * registered in a `PlanBuilder` and then built region by region. The first test pins a whole plan
 * as a text dump, and the refusal table breaks copies of good declarations and compares the error
 * text. The remaining tests look at read lowering, region shapes and nested regions. A region must
 * be registered before it is built by its index.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/plan_dump.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

using Declaration = std::shared_ptr<const analysed::AnalyzedDeclaration>;

// The declaration of a specification over DM (A, B, DTC) and EX (A, V)
// keyed by A, with `tail` after the inputs.
Declaration declaration_of(std::string_view tail, bool verified = false) {
  testing::RowAnalysisSetup setup;
  // The order of the fields fixes their positions, and later tests count on it: DM.A is 0, DM.B is
  // 1 and DM.DTC is 2. Moving DM.B would make `KeyContextOperands` pick another operand of its
  // key.
  setup.inputs = {{"DM", {{"A", 0}, {"B", 1}, {"DTC", 0}}}, {"EX", {{"A", 0}, {"V", 1}}}};
  setup.compile_verifications = verified;
  // `tail` is joined on directly after the `base` line, so it has to start with a top-level key at
  // column zero and bring its own line breaks.
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADX\nkeys: [A]\n"
      "input:\n  DM: {path: dm.csv, key: [A]}\n  EX: {path: ex.csv, key: [A]}\nbase: DM\n" +
          std::string(tail),
      setup);
  // A value-returning function can't use the ASSERT macros, so a failed analysis is recorded here
  // and the code runs on. The streamed `error()` is evaluated only when the expectation fails, so
  // it isn't called on a result that holds a value.
  EXPECT_TRUE(declaration.has_value()) << declaration.error();
  // After a failed analysis the caller gets an empty declaration instead of a null pointer. It has
  // no column names, which is how `RefusalTexts` recognises it.
  return declaration.value_or(std::make_shared<const analysed::AnalyzedDeclaration>());
}

// The lookup of EX by A with a derived field.
constexpr std::string_view kFirstDose =
    "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [A]\n"
    "    derivations:\n      V2: {type: int, derivation: \"EX.V * 2\"}\n";

// Folds the outcome of a build into one string, so a success and a refusal can be compared the
// same way. "built" stands for success; anything else is the recorded error text, including the
// path in the specification when the error carries one.
std::string refusal_of(const Declaration& declaration) {
  auto plan = build_plan_regions(declaration);
  if (plan.has_value()) return "built";
  return record_text(plan.error());
}

// Three templates of one region: the base input's rows with a converted
// mapping and an impute with both bounds, the base rows again with a
// first_available over a field of the driving record and a column, and
// EX's rows kept by a filter over their driving record. The column
// derivations serve the templates that do not derive their column, bound
// once per driver; the keys, the output order and a dataset verification
// complete the region.
TEST(PlanBuild, ThreeTemplateRegionDump) {
  testing::RowAnalysisSetup setup;
  // Field positions in the expected reads follow this order. DM.AGEC is the third field, so node 2
  // reads `1:2/0`, and EX.EXSTDTC is the second field of EX, so the filter's node 14 reads
  // `1:1/0`.
  setup.inputs = {
      {"DM",
       {{"STUDYID", 0}, {"USUBJID", 0}, {"AGEC", 0}, {"RFSTDTC", 0}, {"TRTSDT", 3}, {"TRTEDT", 3}}},
      {"EX", {{"USUBJID", 0}, {"EXSTDTC", 0}}}};
  setup.compile_verifications = true;
  // `listed` writes only USUBJID, but its first_available reads the output column STUDYID. The
  // plan therefore gives it two row bindings: STUDYID's column derivation comes in as binding 5,
  // ahead of binding 6, which reads it. That leaves the column stage to bind STUDYID for `exposed`
  // alone, as binding 8. USUBJID is derived by all three templates, so its column derivation is
  // bound nowhere and its binding range is empty.
  auto declaration = testing::analysed_declaration_of(
      "quelt: \"1.0\"\n"
      "type: spec\n"
      "domain: ADSL\n"
      "keys: [STUDYID, USUBJID]\n"
      "input:\n"
      "  DM: {path: dm.csv, key: [USUBJID]}\n"
      "  EX: {path: ex.csv, key: [USUBJID]}\n"
      "base: DM\n"
      "output: {path: adsl.csv, columns: [STUDYID, USUBJID, AGEGR1, ASTDT, TRTFL], order_by: "
      "[USUBJID]}\n"
      "verifications:\n"
      "  - unique: {id: unique_subjects, columns: [USUBJID, AGEGR1]}\n"
      "rows:\n"
      "  - id: subjects\n"
      "    derivations:\n"
      "      STUDYID: DM.STUDYID\n"
      "      USUBJID: DM.USUBJID\n"
      "      AGEGR1: {value: {mapping: {source: DM.AGEC, dict: {A: 1}, unmapped: 2}}, "
      "unconvertible: 0}\n"
      "      ASTDT: {impute: {type: date, source: DM.RFSTDTC, day: first, not_before: DM.TRTSDT, "
      "not_after: DM.TRTEDT}}\n"
      "      TRTFL: \"'Y'\"\n"
      "  - id: listed\n"
      "    dataset: DM\n"
      "    derivations:\n"
      "      USUBJID: {first_available: {sources: [DM.USUBJID, STUDYID]}}\n"
      "  - id: exposed\n"
      "    dataset: EX\n"
      "    filter: \"EX.EXSTDTC <> ''\"\n"
      "    derivations: {USUBJID: EX.USUBJID}\n"
      "columns:\n"
      "  - {name: STUDYID, derivation: \"'S'\"}\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: AGEGR1, type: int, derivation: \"1\"}\n"
      "  - {name: ASTDT, type: date, derivation: \"NULL\"}\n"
      "  - name: TRTFL\n"
      "    derivation:\n"
      "      case:\n"
      "        - {when: \"AGEGR1 >= 18\", then: \"'Y'\"}\n"
      "        - {otherwise: \"'N'\"}\n",
      setup);
  ASSERT_TRUE(declaration.has_value()) << declaration.error();
  auto built = build_plan_regions(*declaration);
  // The dereference below needs a value, so this has to be a fatal assertion that ends the test.
  ASSERT_TRUE(built.has_value()) << record_text(built.error());
  const ResolvedPlan& plan = *built;
  // Bindings 0 to 7 are row derivations, 5 + 2 + 1 for the three templates, and 8 to 14 are column
  // derivations, which makes 15 for three templates of five columns. The cells line lists them by
  // template and then by column: its second group, 5 6 9 11 13, takes STUDYID and USUBJID from the
  // rows of `listed` and the other three from column derivations. Ids follow the order of
  // appending, so a change in that order shifts the numbers here even where the plan's meaning
  // stays the same.
  EXPECT_EQ(testing::dump_resolved_plan(plan),
            "region 0 sources [0,3) columns [0,5) templates [0,3) bindings [0,15) intermediates "
            "[0,0) cells @0 derived [0,2,3,4] handlers [2]\n"
            "source 0 (own) fields 6\n"
            "source 1 DM fields 6\n"
            "source 2 EX fields 2\n"
            "column 0 STUDYID kind 0 completion 2 bindings [8,9)\n"
            "column 1 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 2 AGEGR1 kind 1 completion 2 bindings [9,11)\n"
            "column 3 ASTDT kind 3 completion 2 bindings [11,13)\n"
            "column 4 TRTFL kind 0 completion 2 bindings [13,15)\n"
            "template 0 region 0 source 0 driver 0 grouping none filter 3 name subjects rows [0,5)\n"
            "template 1 region 0 source 0 driver 0 grouping none filter 3 name listed rows [5,7)\n"
            "template 2 region 0 source 2 driver 0 grouping none filter 1:14 name exposed rows [7,8)\n"
            "binding 0 stage 0 column 0 STUDYID templates [0] origin 0:0:0 root 0 source 0 "
            "unconvertible -\n"
            "binding 1 stage 0 column 1 USUBJID templates [0] origin 0:0:1 root 1 source 0 "
            "unconvertible -\n"
            "binding 2 stage 0 column 2 AGEGR1 templates [0] origin 0:0:2 root 3 source 0 "
            "unconvertible 2\n"
            "binding 3 stage 0 column 3 ASTDT templates [0] origin 0:0:3 root 7 source 0 "
            "unconvertible -\n"
            "binding 4 stage 0 column 4 TRTFL templates [0] origin 0:0:4 root 8 source 0 "
            "unconvertible -\n"
            "binding 5 stage 0 column 0 STUDYID templates [1] origin 0:1:0 root 9 source 0 "
            "unconvertible -\n"
            "binding 6 stage 0 column 1 USUBJID templates [1] origin 0:1:1 root 12 source 0 "
            "unconvertible -\n"
            "binding 7 stage 0 column 1 USUBJID templates [2] origin 0:2:0 root 13 source 2 "
            "unconvertible -\n"
            "binding 8 stage 2 column 0 STUDYID templates [2] origin 1:0:0 root 15 source 2 "
            "unconvertible -\n"
            "binding 9 stage 2 column 2 AGEGR1 templates [1] origin 1:1:0 root 16 source 0 "
            "unconvertible -\n"
            "binding 10 stage 2 column 2 AGEGR1 templates [2] origin 1:2:0 root 17 source 2 "
            "unconvertible -\n"
            "binding 11 stage 2 column 3 ASTDT templates [1] origin 1:3:0 root 18 source 0 "
            "unconvertible -\n"
            "binding 12 stage 2 column 3 ASTDT templates [2] origin 1:4:0 root 19 source 2 "
            "unconvertible -\n"
            "binding 13 stage 2 column 4 TRTFL templates [1] origin 1:5:0 root 23 source 0 "
            "unconvertible -\n"
            "binding 14 stage 2 column 4 TRTFL templates [2] origin 1:6:0 root 27 source 2 "
            "unconvertible -\n"
            "cells 0 1 2 3 4 5 6 9 11 13 8 7 10 12 14\n"
            "node 0 source_field p3 'rows.subjects.derivations.STUDYID' reads [1:0/0] operands [] "
            "handlers []\n"
            "node 1 source_field p3 'rows.subjects.derivations.USUBJID' reads [1:1/0] operands [] "
            "handlers []\n"
            "node 2 source_field p3 'rows.subjects.derivations.AGEGR1.mapping.source' reads "
            "[1:2/0] operands [] handlers []\n"
            "node 3 mapping p10 'rows.subjects.derivations.AGEGR1' reads [] operands [2:0:0] "
            "handlers [0,1]\n"
            "node 4 source_field p3 'rows.subjects.derivations.ASTDT.impute.source' reads [1:3/0] "
            "operands [] handlers []\n"
            "node 5 source_field p3 'rows.subjects.derivations.ASTDT.impute.not_before' reads "
            "[1:4/0] operands [] handlers []\n"
            "node 6 source_field p3 'rows.subjects.derivations.ASTDT.impute.not_after' reads "
            "[1:5/0] operands [] handlers []\n"
            "node 7 imputation p12 'rows.subjects.derivations.ASTDT' reads [] operands [4:0:0 "
            "5:0:1 6:0:1] handlers [3,4]\n"
            "node 8 literal p2 'rows.subjects.derivations.TRTFL' reads [] operands [] handlers []\n"
            "node 9 literal p2 'columns.STUDYID.derivation' reads [] operands [] handlers []\n"
            "node 10 source_field p3 'rows.listed.derivations.USUBJID.first_available.sources[0]' "
            "reads [1:1/0] operands [] handlers []\n"
            "node 11 column p3 'rows.listed.derivations.USUBJID.first_available.sources[1]' reads "
            "[0:0] operands [] handlers []\n"
            "node 12 first_available p24 'rows.listed.derivations.USUBJID' reads [] operands "
            "[10:3:0 11:3:1] handlers [5]\n"
            "node 13 source_field p3 'rows.exposed.derivations.USUBJID' reads [1:0/0] operands [] "
            "handlers []\n"
            "node 14 predicate p9 'rows.exposed.filter' reads [1:1/0] operands [] handlers []\n"
            "node 15 literal p2 'columns.STUDYID.derivation' reads [] operands [] handlers []\n"
            "node 16 literal p2 'columns.AGEGR1.derivation' reads [] operands [] handlers []\n"
            "node 17 literal p2 'columns.AGEGR1.derivation' reads [] operands [] handlers []\n"
            "node 18 literal p2 'columns.ASTDT.derivation' reads [] operands [] handlers []\n"
            "node 19 literal p2 'columns.ASTDT.derivation' reads [] operands [] handlers []\n"
            "node 20 predicate p9 'columns.TRTFL.derivation.case[0].when' reads [0:2] operands [] "
            "handlers []\n"
            "node 21 literal p2 'columns.TRTFL.derivation.case[0].then' reads [] operands [] "
            "handlers []\n"
            "node 22 literal p2 'columns.TRTFL.derivation.case[1].otherwise' reads [] operands [] "
            "handlers []\n"
            "node 23 case p8 'columns.TRTFL.derivation' reads [] operands [20:1:0 21:2:1 22:2:1] "
            "handlers []\n"
            "node 24 predicate p9 'columns.TRTFL.derivation.case[0].when' reads [0:2] operands [] "
            "handlers []\n"
            "node 25 literal p2 'columns.TRTFL.derivation.case[0].then' reads [] operands [] "
            "handlers []\n"
            "node 26 literal p2 'columns.TRTFL.derivation.case[1].otherwise' reads [] operands [] "
            "handlers []\n"
            "node 27 case p8 'columns.TRTFL.derivation' reads [] operands [24:1:0 25:2:1 26:2:1] "
            "handlers []\n"
            "handler 0 rows.subjects.derivations.AGEGR1.mapping.missing missing\n"
            "handler 1 rows.subjects.derivations.AGEGR1.mapping.unmapped unmapped\n"
            "handler 2 rows.subjects.derivations.AGEGR1.unconvertible unconvertible\n"
            "handler 3 rows.subjects.derivations.ASTDT.impute.missing missing\n"
            "handler 4 rows.subjects.derivations.ASTDT.impute.not_after crossed_bounds\n"
            "handler 5 rows.listed.derivations.USUBJID.missing missing\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys[1] kind key_column origin 0:0 position 1 warning 0 reads [0:1] nodes []\n"
            "check 2 keys kind keys origin 0:0 position 0 warning 0 reads [0:0 0:1] nodes []\n"
            "check 3 unique_subjects kind unique origin 3:0 position 0 warning 0 reads [0:1 0:2] "
            "nodes []\n"
            "keys 0 1\n"
            "order 1:256\n");
  // Post order: every operand was appended before the node using it.
  for (std::uint32_t id = 0; id < plan.nodes.size(); ++id) {
    // A walk over ascending ids therefore meets the operands before their user, and the operand
    // links can't form a cycle. Node 23, the case, uses 20, 21 and 22.
    for (const NodeOperand& operand : plan.node_operands(id)) EXPECT_LT(operand.node, id);
  }
}

// A copy of the node with its payload changed.
template <class Payload>
analysed::NodeRef changed_node(const analysed::NodeRef& node,
                               const std::function<void(Payload&)>& change) {
  // Only this one node is copied; its operands stay shared with the source tree, so a change
  // deeper down needs a call for each level. `std::get` throws if the node holds another payload
  // than the one named. Callers have to name `Payload` themselves, because it can't be deduced
  // from a lambda passed as a `std::function`.
  auto copy = std::make_shared<analysed::BoundNode>(*node);
  change(std::get<Payload>(copy->payload));
  return copy;
}

// Each refusal of the build, shown by a declaration made from a
// specification and then broken the way a faulty analysis could break it.
TEST(PlanBuild, RefusalTexts) {
  using analysed::AnalyzedDeclaration;
  // The smallest tail with a row template: one template and one output column, so 0 is the only
  // valid position for both. The cases using it break it with 1, 2 or 3.
  const std::string one_row =
      "rows:\n  - id: r1\n    derivations: {A: DM.A}\ncolumns:\n  - {name: A, derivation: A}\n";
  // One row of the refusal table: a specification that builds as written, a change to its
  // declaration, and the exact text the build must then give.
  struct Case {
    // Used as the trace label, so a failure inside the loop tells which case it belongs to.
    const char* shows;
    std::string tail;
    // Works on a private copy of the declaration. Objects that the copy still shares through
    // pointers have to be cloned before they are changed.
    std::function<void(AnalyzedDeclaration&)> breaks;
    const char* refusal;
    // Cases that break a verification set this, because it is what makes `declaration_of` ask for
    // verifications to be compiled; without any, calling `back()` on the empty list would be
    // undefined.
    bool verified = false;
  };
  // Out-of-range values mostly sit at or just past the end, which pins the boundary itself: with
  // one column, target 1 is refused. Source numbers count from the declaration's own source 0, so
  // input 1, EX, is reported as source 2. Refusals met while lowering a template or an expression
  // also name its path in the specification, while those for keys, order terms and verifications
  // give the number alone.
  const Case cases[] = {
      {"a derivation target beyond the columns", one_row,
       [](AnalyzedDeclaration& d) { d.row_templates[0].derivations[0].target = 1; },
       R"(Unsupported("column outside the output: 1"))"},
      {"a column read beyond the columns",
       "columns:\n  - {name: A, derivation: DM.A}\n"
       "  - {name: B, derivation: {str_case: {source: A, to: upper}}}\n",
       [](AnalyzedDeclaration& d) {
         // B's root is an operation whose operand reads column A. The leaf is cloned with position
         // 2, one past A and B, and then the operation is cloned around it. The refusal names the
         // path of the leaf, `str_case.source`, not that of the derivation.
         analysed::NodeRef& root = d.column_derivations.back().expression;
         root = changed_node<analysed::node::Operation>(root, [](analysed::node::Operation& op) {
           op.operands[0] = changed_node<analysed::node::ColumnRead>(
               op.operands[0], [](analysed::node::ColumnRead& read) { read.position = 2; });
         });
       },
       R"x(Unsupported("column outside the output: 2 (at columns.B.derivation.str_case.source)"))x"},
      {"a key beyond the columns", one_row, [](AnalyzedDeclaration& d) { d.keys.push_back(3); },
       R"(Unsupported("column outside the output: 3"))"},
      {"an order term beyond the columns", one_row,
       [](AnalyzedDeclaration& d) {
         d.order_terms.push_back({2, SortOrder{true, false}});
       },
       R"(Unsupported("column outside the output: 2"))"},
      {"a column verification beyond the columns",
       "columns:\n  - {name: A, derivation: DM.A}\n"
       "  - {name: B, type: int, derivation: DM.B, verifications: [not_missing]}\n",
       [](AnalyzedDeclaration& d) { d.column_verifications.back().column = 2; },
       R"(Unsupported("column outside the output: 2"))", true},
      {"a column verification referencing a column beyond them",
       "columns:\n  - {name: A, derivation: DM.A}\n"
       "  - {name: B, type: int, derivation: DM.B, verifications: "
       "[{not_missing: {when: \"A <> ''\"}}]}\n",
       [](AnalyzedDeclaration& d) {
         auto& entry = d.column_verifications.back().entries.back();
         // The entry holds its verification through a pointer that the copied declaration still
         // shares, so it is cloned, changed and put back instead of being edited in place.
         auto verification = std::make_shared<analysed::BoundVerification>(*entry.verification);
         verification->references = {5};
         entry.verification = std::move(verification);
       },
       R"(Unsupported("column outside the output: 5"))", true},
      {"a unique verification over a column beyond them",
       "verifications:\n  - unique: {id: unique, columns: [B]}\n"
       "columns:\n  - {name: A, derivation: DM.A}\n  - {name: B, type: int, derivation: DM.B}\n",
       [](AnalyzedDeclaration& d) {
         auto& entry = d.dataset_verifications.back();
         auto verification = std::make_shared<analysed::BoundVerification>(*entry.verification);
         // Position 1 is column B and valid, while 4 is not. The refusal names 4, so the check has
         // to look past the first element of the list.
         verification->columns = {1, 4};
         entry.verification = std::move(verification);
       },
       R"(Unsupported("column outside the output: 4"))", true},
      {"an input template over input 1 without inputs",
       "rows:\n  - id: r1\n    dataset: EX\n    derivations: {A: EX.A}\n"
       "columns:\n  - {name: A, derivation: A}\n",
       [](AnalyzedDeclaration& d) { d.inputs.clear(); },
       R"x(Unsupported("source outside the plan: 2 (at rows.r1)"))x"},
      {"an intermediate template over the intermediate count",
       "intermediates:\n  - {id: DOSES, dataset: EX}\n"
       "rows:\n  - id: r1\n    dataset: DOSES\n    derivations: {A: DOSES.A}\n"
       "columns:\n  - {name: A, derivation: A}\n",
       [](AnalyzedDeclaration& d) { d.row_templates[0].intermediate = 1; },
       R"x(Unsupported("intermediate outside the plan: 1 (at rows.r1)"))x"},
      {"a read of an intermediate beyond the region's",
       std::string(kFirstDose) + "columns:\n  - {name: A, derivation: DM.A}\n"
                                 "  - {name: B, type: int, derivation: FIRSTDOSE.V2}\n",
       [](AnalyzedDeclaration& d) { d.intermediates.clear(); },
       R"x(Unsupported("intermediate outside the plan: 0 (at columns.B.derivation)"))x"},
      {"a driver that has a driver of its own",
       "rows:\n  - id: r1\n    dataset: EX\n    derivations: {A: EX.A}\n"
       "columns:\n  - {name: A, derivation: A}\n",
       [](AnalyzedDeclaration& d) {
         // The driver record is also held by pointer, so a clone is changed and swapped in.
         auto driver = std::make_shared<analysed::DriverRecord>(*d.row_templates[0].driver);
         // The form of an input template would give the driver a driver in turn, and the plan
         // refuses more than one level.
         driver->form = analysed::TemplateForm::Input;
         d.row_templates[0].driver = std::move(driver);
       },
       R"x(Unsupported("nested row driver (at rows.r1)"))x"},
      {"a column derivation for a template beyond the plan's",
       "rows:\n  - id: r1\n    derivations: {A: DM.A}\n"
       "columns:\n  - {name: A, derivation: A}\n  - {name: B, type: int, derivation: \"1\"}\n",
       [](AnalyzedDeclaration& d) { d.column_derivations.back().templates.push_back(1); },
       R"(Unsupported("template outside the plan: 1"))"},
      {"a uniform column derivation for a template beyond the plan's",
       "rows:\n  - id: r1\n    derivations: {A: DM.A}\n"
       "columns:\n  - {name: A, derivation: A}\n  - {name: B, type: int, derivation: \"1\"}\n",
       [](AnalyzedDeclaration& d) {
         // The case before this one reaches the template check with the flag as the analysis left
         // it. Here it is forced on, and the list is replaced by template 2 although only template
         // 0 exists, so the check must hold for uniform derivations too.
         d.column_derivations.back().uniform = true;
         d.column_derivations.back().templates = {2};
       },
       R"(Unsupported("template outside the plan: 2"))"},
      {"a grouping position of 2^32",
       "rows:\n  - id: r1\n    group_by: [DM.A]\n    derivations: {A: DM.A}\n"
       "columns:\n  - {name: A, derivation: A}\n",
       [](AnalyzedDeclaration& d) { d.row_templates[0].grouping[0] = std::uint64_t{1} << 32; },
       "Capacity (at rows.r1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    // The copy is mutable, and `breaks` changes it in place; passing it to `refusal_of` shares the
    // same object, so the second build sees the change.
    auto broken = std::make_shared<AnalyzedDeclaration>(*declaration_of(c.tail, c.verified));
    // Building the unbroken declaration first proves that the refusal below comes from the change
    // and not from the specification.
    ASSERT_EQ(refusal_of(broken), "built");
    // Rules out the empty fallback of `declaration_of`, whose lists would leave `breaks` indexing
    // into nothing.
    ASSERT_FALSE(broken->column_names.empty());
    c.breaks(*broken);
    EXPECT_EQ(refusal_of(broken), c.refusal);
  }
}

// A builder over the one region of `declaration`, built, and its scope.
struct BuiltRegion {
  // Keeps the builder after its build, so that tests can lower further expressions into the same
  // plan and look at the nodes they get.
  PlanBuilder builder;
  // Holds a raw pointer to the declaration kept by `builder`, so it must not be used once the
  // builder has let go of it.
  ReadScope scope;

  explicit BuiltRegion(const Declaration& declaration) {
    // The region registered first gets index 0, which is the index that the build and the scope
    // below use.
    register_plan_region(builder, declaration, std::nullopt);
    // A fatal assertion can't be used in a constructor, so a failed build is recorded and the
    // scope is still filled in.
    EXPECT_TRUE(build_resolved_plan(builder, 0).has_value());
    scope = ReadScope{
        builder.declarations[0].get(), declaration->column_names.size(), 0, 0, 0, 0, 0, true};
  }
};

// The operand of column `column`'s derivation, an operation over one name.
analysed::NodeRef operand_of(const Declaration& declaration, std::string_view column) {
  // Returns the operand of the first derivation whose target has this name; further derivations of
  // the same column are not looked at.
  for (const analysed::BoundColumnDerivation& derivation : declaration->column_derivations) {
    if (derivation.target_name != column) continue;
    // Throws rather than returning a wrong node: `std::get` if the expression is not an operation,
    // `at` if it has no operands.
    return std::get<analysed::node::Operation>(derivation.expression->payload).operands.at(0);
  }
  ADD_FAILURE() << "no derivation of " << column;
  return nullptr;
}

TEST(PlanBuild, KeyContextOperands) {
  // Indexes 0 to 2 cover a column within range, a plain value and a column out of range; index 3
  // lies past the end of the list.
  const KeyOperand operands[] = {
      {KeyOperand::Form::Column, 1}, {KeyOperand::Form::Value, 7}, {KeyOperand::Form::Column, 2}};
  const ReadContext key = read_context::Key{operands};
  // With two columns starting at plan position 10, the key's column 1 becomes 1 + 10 = 11.
  EXPECT_EQ(lower_operand_read(2, 10, key, 0)->first, 11u);
  // A value operand passes its number 7 through without the offset, and the offset 10 travels
  // beside it as `second`.
  const PlanRead value = *lower_operand_read(2, 10, key, 1);
  EXPECT_EQ(value.kind, kValueRead);
  EXPECT_EQ(value.first, 7u);
  EXPECT_EQ(value.second, 10u);
  // Column 2 fails against the count of two before the offset counts, so the text shows 2 and not
  // 12.
  EXPECT_EQ(record_text(lower_operand_read(2, 10, key, 2).error()),
            R"(Unsupported("column outside the output: 2"))");
  EXPECT_EQ(record_text(lower_operand_read(2, 10, key, 3).error()),
            R"(Unsupported("match operand outside the key: 3"))");
  // A source field read under a key keeps its operand index as its payload:
  // DM.B, DM's field 1, reads the key's value operand.
  const Declaration declaration = declaration_of(
      "columns:\n  - {name: A, derivation: DM.A}\n"
      "  - {name: B, type: int, derivation: {str_case: {source: DM.B, to: upper}}}\n");
  BuiltRegion region(declaration);
  // The same field that would read DM's record in an ordinary context goes through the key here:
  // field position 1 selects operand 1, the value 7. The node keeps the index 1 as its `value`,
  // and its read carries the 7.
  const auto id = lower_plan_reads(region.builder, region.scope, operand_of(declaration, "B"), key);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(region.builder.plan.node(*id).payload, 4);
  EXPECT_EQ(region.builder.plan.node(*id).value, 1u);
  EXPECT_EQ(region.builder.plan.node_reads(*id)[0].first, 7u);
}

// Under an intermediate's own context, a position below its first own
// field reads the output column; one above reads the intermediate's field.
TEST(PlanBuild, IntermediateContextSplitsColumnsFromOwnFields) {
  const Declaration declaration = declaration_of(
      "columns:\n  - {name: A, derivation: DM.A}\n  - {name: B, derivation: DM.DTC}\n"
      "  - {name: C, derivation: DM.DTC}\n  - {name: D, derivation: DM.DTC}\n"
      "  - {name: UB, derivation: {str_case: {source: B, to: upper}}}\n"
      "  - {name: UD, derivation: {str_case: {source: D, to: upper}}}\n");
  BuiltRegion region(declaration);
  // The 2 is the first position that belongs to the intermediate. B at position 1 lies below it
  // and stays a column read, while D at position 3 becomes a field read with 4 as its `first` and
  // 5 added to its distance from 2.
  const ReadContext own = read_context::Intermediate{4, 2, 5};
  const auto below =
      lower_plan_reads(region.builder, region.scope, operand_of(declaration, "UB"), own);
  const auto above =
      lower_plan_reads(region.builder, region.scope, operand_of(declaration, "UD"), own);
  ASSERT_TRUE(below.has_value() && above.has_value());
  const PlanRead column = region.builder.plan.node_reads(*below)[0];
  EXPECT_EQ(column.kind, kColumnRead);
  EXPECT_EQ(column.first, 1u);
  const PlanRead field = region.builder.plan.node_reads(*above)[0];
  EXPECT_EQ(field.kind, kFieldRead);
  EXPECT_EQ(field.first, 4u);
  EXPECT_EQ(field.second, 6u);  // 3 - 2 + 5
}

TEST(PlanBuild, RegionShapes) {
  // Kinds past the declared list are undeclared; without templates every
  // column is left uncompleted and the cell block is empty.
  auto shaped = std::make_shared<analysed::AnalyzedDeclaration>(*declaration_of(
      "columns:\n  - {name: A, derivation: DM.A}\n  - {name: B, type: int, derivation: DM.B}\n"
      "  - {name: C, derivation: DM.DTC}\n"));
  // Three columns keep two kinds, so C has no entry; it must come out as undeclared and not be
  // read past the end of the list.
  shaped->column_kinds.resize(2);
  // The column derivations are cleared along with the templates, since they name templates by
  // position and the build refuses a template beyond the plan's.
  shaped->row_templates.clear();
  shaped->template_namings.clear();
  shaped->column_derivations.clear();
  shaped->keys.clear();
  auto built = build_plan_regions(shaped);
  ASSERT_TRUE(built.has_value()) << record_text(built.error());
  const ResolvedPlan& plan = *built;
  EXPECT_EQ(plan.column(ColumnId{0}).kind, ColumnType::Str);
  EXPECT_EQ(plan.column(ColumnId{1}).kind, ColumnType::Int);
  EXPECT_EQ(plan.column(ColumnId{2}).kind, std::nullopt);
  // The first test shows the other two values: 0 where every template derives the column itself, 2
  // where column bindings fill the gaps.
  for (const PlanColumn& column : plan.columns) EXPECT_EQ(column.completion, 1);
  EXPECT_TRUE(plan.cells.empty());
  EXPECT_TRUE(plan.region(0).templates.empty());
  // The sources don't depend on templates: the declaration's own source, DM and EX are still
  // there.
  EXPECT_EQ(plan.region(0).sources, (U32Range{0, 3}));
  EXPECT_TRUE(plan.output_keys.empty());
  EXPECT_TRUE(plan.order_terms.empty());
  // The whole-key check stands even without keys.
  ASSERT_EQ(plan.checks.size(), 1u);
  EXPECT_EQ(*plan.checks[0].name, "keys");
  // Its reads are the key columns, so without keys the check remains but reads nothing.
  EXPECT_TRUE(plan.check_reads(CheckId{0}).empty());
}

// The nested declaration of a lookup's derived fields, met through
// `nested_region_for` under a root region.
TEST(PlanBuild, NestedRegions) {
  const Declaration declaration =
      declaration_of(std::string(kFirstDose) +
                     "columns:\n  - {name: A, derivation: DM.A}\n"
                     "  - {name: B, type: int, derivation: FIRSTDOSE.V2}\n");
  ASSERT_EQ(declaration->intermediates.size(), 1u);
  ASSERT_TRUE(declaration->intermediates[0].derivations.has_value());
  const auto shared = declaration->intermediates[0].derivations->nested.declaration;
  ASSERT_NE(shared, nullptr);
  // The count comes from the analysis, so the expectations below are written in terms of it and
  // hold however many columns the nested declaration has.
  const std::uint64_t nested_columns = shared->column_names.size();
  const Declaration root = declaration_of("columns:\n  - {name: A, derivation: DM.A}\n");
  PlanBuilder builder;
  register_plan_region(builder, root, std::nullopt);
  // The last valid position in the nested declaration's own numbering, before the root's columns
  // are counted in.
  const std::uint64_t positions[] = {nested_columns - 1};
  // One declaration met twice makes one region.
  EXPECT_EQ(nested_region_for(builder, shared, 7, positions), 1u);
  EXPECT_EQ(nested_region_for(builder, shared, 9, positions), 1u);
  const std::uint64_t too_far[] = {std::uint64_t{1} << 32};
  // A distinct object with equal contents. The position 2^32 doesn't fit in 32 bits, so the call
  // is refused, and the region count of 2 below shows that it leaves no half-made region behind.
  auto copy = std::make_shared<const analysed::AnalyzedDeclaration>(*shared);
  EXPECT_EQ(record_text(nested_region_for(builder, copy, 0, too_far).error()), "Capacity");
  EXPECT_EQ(builder.plan.regions.size(), 2u);
  // The root is built first so that its column takes plan position 0 and the nested columns start
  // at 1.
  ASSERT_TRUE(build_resolved_plan(builder, 0).has_value());
  ASSERT_TRUE(build_resolved_plan(builder, 1).has_value());
  const RegionEntry& region = builder.plan.region(1);
  ASSERT_TRUE(region.parent.has_value());
  // The parent's position counts after the root's one column.
  EXPECT_EQ(region.parent->columns,
            std::vector<std::uint32_t>{static_cast<std::uint32_t>(nested_columns)});
  // The value of the first call is kept; the 9 from the repeated call for the same declaration is
  // dropped.
  EXPECT_EQ(region.parent->value, 7u);
  EXPECT_EQ(region.columns, (U32Range{1, static_cast<std::uint32_t>(1 + nested_columns)}));
  // Both belong to the root: one for its single key column and one for the key as a whole.
  EXPECT_EQ(builder.plan.checks.size(), 2u);  // the nested region adds no check

  // A parent column position equal to the nested column count.
  PlanBuilder refused;
  register_plan_region(refused, root, std::nullopt);
  const std::uint64_t outside[] = {nested_columns};
  // Registering accepts this position because it fits in 32 bits; only building region 1 compares
  // it with the column count. With n nested columns the valid positions are 0 to n - 1, and the
  // refusal reports n itself, without the root's column added.
  ASSERT_TRUE(nested_region_for(refused, shared, 0, outside).has_value());
  ASSERT_TRUE(build_resolved_plan(refused, 0).has_value());
  EXPECT_EQ(record_text(build_resolved_plan(refused, 1).error()),
            "Unsupported(\"column outside the output: " + std::to_string(nested_columns) + "\")");
}

}  // namespace
}  // namespace quelt::resolved
