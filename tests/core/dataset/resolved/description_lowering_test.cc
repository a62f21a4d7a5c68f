/*
 * Checks how analysed specifications become resolved plans by comparing the text dump of a plan,
 * or the text of its refusal, with expected text. Specifications written in YAML go through
 * plan_of, which analyses, lowers and builds them; derivations that are simpler to make by hand go
 * through lowered_plan, which puts one bound derivation into a small DM and AE description first.
 * Some tests compare the whole dump, so a change in numbering or order shows up, while others
 * search for the one or two lines that matter. Two kinds of check go past the dump and compare
 * addresses, to prove that the plan shares the binder's objects instead of copying them. The tests
 * keep no state between them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/evaluator/kernel_operation.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/description_lowering.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/expression/bound_expression.h"
#include "core/specification/aggregates/aggregate_relation_scope.h"
#include "core/specification/aggregates/bound_aggregate.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/odm_item_binding.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/intermediates/range_lookup.h"
#include "core/specification/name_catalog.h"
#include "support/dm_ae_description.h"
#include "support/plan_dump.h"
#include "support/row_analysis_report.h"

namespace quelt::resolved {
namespace {

// Text that plan_of puts before the columns it is given. It ends in a newline, so the caller's
// text must start with a top-level key such as `columns:` or `rows:`. Since USUBJID is the dataset
// key, the specifications below all derive it; since DM is the base, a template that names no
// dataset is driven by DM. AE's declared key is what its implicit joins match on.
constexpr std::string_view kHeader =
    "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
    "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n  AE: {path: ae.csv, key: [USUBJID]}\n"
    "base: DM\n";

// The number beside each name is a type code, not a position: 0 for text and 1 for integers here,
// the same codes the dumps print as a column's `kind`. A field's position is its place in the
// list, so AGE is DM's field 1 and AESEQ is AE's field 1, and reordering the lists would change
// the expected reads.
testing::RowAnalysisSetup dm_and_ae() {
  testing::RowAnalysisSetup setup;
  // DM comes first, so in the dumps it is source 1 and AE source 2. Source 0 is the record that
  // drives the base rows, which has DM's field count.
  setup.inputs = {{"DM", {{"USUBJID", 0}, {"AGE", 1}, {"RACE", 0}}},
                  {"AE", {{"USUBJID", 0}, {"AESEQ", 1}}}};
  return setup;
}

// DM with its collected date text and two dates.
testing::RowAnalysisSetup dm_with_dates() {
  // Starts from the common setup and replaces DM's whole column list, so AGE and RACE no longer
  // exist here and DM has four fields. AE stays as it was. The index relies on DM being the first
  // input.
  testing::RowAnalysisSetup setup = dm_and_ae();
  // Code 3 is the date type. LO and HI sit at fields 2 and 3, while a test that derives output
  // columns of the same names has them at columns 1 and 2, which keeps a field read and a column
  // read apart in the dump.
  setup.inputs[0].columns = {{"USUBJID", 0}, {"DTC", 0}, {"LO", 3}, {"HI", 3}};
  return setup;
}

// The specification's rows analysed, lowered and built into a plan: the
// plan's dump, or the refusal of the lowering or of the build.
std::string plan_of(std::string_view columns,
                    const testing::RowAnalysisSetup& setup = dm_and_ae()) {
  // The three outcomes share one string: an analysis or lowering error comes back as it is, a
  // build error gets a prefix, and success gives the dump. A test that expects a dump thus prints
  // the refusal itself when a stage fails.
  auto declaration =
      testing::analysed_declaration_of(std::string(kHeader) + std::string(columns), setup);
  if (!declaration) return declaration.error();
  // The declaration is handed over as the shared pointer held in the result, so it must have been
  // checked for an error before this line.
  auto plan = build_plan_regions(*declaration);
  if (!plan) return "build refused: " + record_text(plan.error());
  return testing::dump_resolved_plan(*plan);
}

// The implicit template is the key-grain template: the key derivation is
// its row binding, every other column completes over its rows, and the root
// filter reads the base record's field (AGE, value read 1), not the output
// column of the same position. The case, first_available, flag and mapping
// (with its unmapped handler) become nodes after their operands.
TEST(DescriptionLowering, ImplicitRows) {
  // Positions collide on purpose of the check: AGE is DM's field 1 and A is output column 1. In
  // the dump `0:n` reads output column n and `1:f/s` reads field f of a record, so the filter must
  // print 1:1/0 while B, computed from A, prints 0:1.
  const std::string dump = plan_of(
      "filter: \"DM.AGE > 18\"\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: \"'S1'\"}\n"
      "  - {name: A, type: int, derivation: \"1\"}\n"
      "  - {name: B, type: int, derivation: \"A + 1\"}\n"
      "  - name: GRP\n"
      "    derivation:\n"
      "      case:\n"
      "        - {when: \"B < 65\", then: \"'young'\"}\n"
      "        - {otherwise: \"'old'\"}\n"
      "  - name: FIRST\n"
      "    derivation: {first_available: {sources: [GRP, A], missing: NONE}}\n"
      "  - {name: ADULT, derivation: {flag: \"A >= 1\"}}\n"
      "  - name: RACEN\n"
      "    type: int\n"
      "    derivation: {mapping: {source: GRP, dict: {young: 1, old: 2}, unmapped: 99}}\n");
  // Nodes are numbered after their operands: GRP's two branches take nodes 4 to 6, so the case is
  // node 7 and binding 3 has root 7. USUBJID is bound in stage 0 with the rows and has no
  // completion bindings, hence [0,0). The remaining columns count their origins without it, so A,
  // output column 1, has origin 1:0:0. The root filter is node 1, printed in the template line as
  // 0:1.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,7) templates [0,1) bindings [0,7) intermediates [0,0) cells @0 derived [1,2,3,4,5,6] handlers []\n"
            "source 0 (own) fields 3\n"
            "source 1 DM fields 3\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 A kind 1 completion 1 bindings [1,2)\n"
            "column 2 B kind 1 completion 1 bindings [2,3)\n"
            "column 3 GRP kind 0 completion 1 bindings [3,4)\n"
            "column 4 FIRST kind 0 completion 1 bindings [4,5)\n"
            "column 5 ADULT kind 0 completion 1 bindings [5,6)\n"
            "column 6 RACEN kind 1 completion 1 bindings [6,7)\n"
            "template 0 region 0 source 0 driver 0 grouping key_grain filter 0:1 name - rows [0,1)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 2 column 1 A templates [0] origin 1:0:0 root 2 source 0 unconvertible -\n"
            "binding 2 stage 2 column 2 B templates [0] origin 1:1:0 root 3 source 0 unconvertible -\n"
            "binding 3 stage 2 column 3 GRP templates [0] origin 1:2:0 root 7 source 0 unconvertible -\n"
            "binding 4 stage 2 column 4 FIRST templates [0] origin 1:3:0 root 10 source 0 unconvertible -\n"
            "binding 5 stage 2 column 5 ADULT templates [0] origin 1:4:0 root 11 source 0 unconvertible -\n"
            "binding 6 stage 2 column 6 RACEN templates [0] origin 1:5:0 root 13 source 0 unconvertible -\n"
            "cells 0 1 2 3 4 5 6\n"
            "node 0 literal p2 'columns.USUBJID.derivation' reads [] operands [] handlers []\n"
            "node 1 predicate p9 'filter' reads [1:1/0] operands [] handlers []\n"
            "node 2 literal p2 'columns.A.derivation' reads [] operands [] handlers []\n"
            "node 3 formula p6 'columns.B.derivation' reads [0:1] operands [] handlers []\n"
            "node 4 predicate p9 'columns.GRP.derivation.case[0].when' reads [0:2] operands [] handlers []\n"
            "node 5 literal p2 'columns.GRP.derivation.case[0].then' reads [] operands [] handlers []\n"
            "node 6 literal p2 'columns.GRP.derivation.case[1].otherwise' reads [] operands [] handlers []\n"
            "node 7 case p8 'columns.GRP.derivation' reads [] operands [4:1:0 5:2:1 6:2:1] handlers []\n"
            "node 8 column p3 'columns.FIRST.derivation.first_available.sources[0]' reads [0:3] operands [] handlers []\n"
            "node 9 column p3 'columns.FIRST.derivation.first_available.sources[1]' reads [0:1] operands [] handlers []\n"
            "node 10 first_available p24 'columns.FIRST.derivation' reads [] operands [8:3:0 9:3:1] handlers [0]\n"
            "node 11 flag p7 'columns.ADULT.derivation' reads [0:1] operands [] handlers [1]\n"
            "node 12 column p3 'columns.RACEN.derivation.mapping.source' reads [0:3] operands [] handlers []\n"
            "node 13 mapping p10 'columns.RACEN.derivation' reads [] operands [12:0:0] handlers [2,3]\n"
            "handler 0 columns.FIRST.derivation.missing missing\n"
            "handler 1 columns.ADULT.derivation.flag.missing missing\n"
            "handler 2 columns.RACEN.derivation.mapping.missing missing\n"
            "handler 3 columns.RACEN.derivation.mapping.unmapped unmapped\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n") << dump;
}

// A template driven by AE takes AE's source (2); the column derivation of N
// serves the template that does not derive N itself.
TEST(DescriptionLowering, DeclaredRows) {
  // r1 names no dataset, so it is driven by the base and keeps source 0; r2 names AE. Only r2
  // derives N itself, so N needs two bindings: the template's own for r2 and the column derivation
  // for r1.
  const std::string dump = plan_of(
      "rows:\n"
      "  - id: r1\n    derivations: {USUBJID: \"'a'\"}\n"
      "  - id: r2\n    dataset: AE\n    derivations: {USUBJID: \"'b'\", N: \"2\"}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n"
      "  - {name: N, type: int, derivation: \"1\"}\n");
  // The `cells` line lists one binding per column, template after template. Here 0 3 belongs to r1
  // (USUBJID from binding 0, N from binding 3) and 1 2 to r2 (USUBJID from binding 1, N from
  // binding 2). N prints completion 2 because the column derivation completes just some of the
  // templates; a column completed for all of them prints 1.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,2) templates [0,2) bindings [0,4) intermediates [0,0) cells @0 derived [1] handlers []\n"
            "source 0 (own) fields 3\n"
            "source 1 DM fields 3\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 N kind 1 completion 2 bindings [3,4)\n"
            "template 0 region 0 source 0 driver 0 grouping none filter 3 name r1 rows [0,1)\n"
            "template 1 region 0 source 2 driver 0 grouping none filter 3 name r2 rows [1,3)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 0 column 0 USUBJID templates [1] origin 0:1:0 root 1 source 2 unconvertible -\n"
            "binding 2 stage 0 column 1 N templates [1] origin 0:1:1 root 2 source 2 unconvertible -\n"
            "binding 3 stage 2 column 1 N templates [0] origin 1:0:0 root 3 source 0 unconvertible -\n"
            "cells 0 3 1 2\n"
            "node 0 literal p2 'rows.r1.derivations.USUBJID' reads [] operands [] handlers []\n"
            "node 1 literal p2 'rows.r2.derivations.USUBJID' reads [] operands [] handlers []\n"
            "node 2 literal p2 'rows.r2.derivations.N' reads [] operands [] handlers []\n"
            "node 3 literal p2 'columns.N.derivation' reads [] operands [] handlers []\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n") << dump;
}

// Three templates of one region written in YAML: the base input's rows
// with a case, AE's rows with a first_available, and more base rows kept by
// a filter over their driving record. The mapping with its unmapped handler
// is a column derivation served by the three templates, bound once per
// driver. (The rows analysis of declared templates does not bind an
// `impute` yet: the golden with both bounds is TemporalCalls below.)
constexpr std::string_view kThreeTemplates =
    "rows:\n"
    "  - id: r1\n"
    "    derivations:\n"
    "      USUBJID: \"'a'\"\n"
    "      GRP:\n"
    "        case:\n"
    "          - {when: \"USUBJID = 'a'\", then: \"'young'\"}\n"
    "          - {otherwise: \"'old'\"}\n"
    "  - id: r2\n"
    "    dataset: AE\n"
    "    derivations:\n"
    "      USUBJID: {first_available: {sources: [GRP], missing: NONE}}\n"
    "  - id: r3\n"
    "    filter: \"DM.DTC <> ''\"\n"
    "    derivations: {USUBJID: \"'c'\"}\n"
    "columns:\n"
    "  - {name: USUBJID, derivation: USUBJID}\n"
    "  - {name: GRP, derivation: \"'none'\"}\n"
    "  - name: GRPN\n"
    "    type: int\n"
    "    derivation: {mapping: {source: GRP, dict: {young: 1, old: 2}, unmapped: 99}}\n";

// Shows how one column derivation can be bound in different stages and for different drivers
// within a single region. r2's key reads GRP, which r2 does not derive, so GRP's column derivation
// has to be bound among r2's row bindings, ahead of the key that needs it.
TEST(DescriptionLowering, ThreeTemplateRegion) {
  // The setup with dates is needed because r3's filter reads DM.DTC, which the common setup does
  // not have.
  const std::string dump = plan_of(kThreeTemplates, dm_with_dates());
  // GRP from `columns` appears twice: as binding 2 in stage 0 for r2, placed before the key in
  // binding 3, and as binding 5 in stage 2 for r3. GRPN has binding 6 for r1 and r3, both on
  // source 0, and binding 7 for r2 on source 2. Each has nodes of its own, yet both name handlers
  // 1 and 2, so the counts of one declaration stay together. The cells read 0 1 6 for r1, 3 2 7
  // for r2 and 4 5 6 for r3.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,3) templates [0,3) bindings [0,8) intermediates [0,0) cells @0 derived [1,2] handlers []\n"
            "source 0 (own) fields 4\n"
            "source 1 DM fields 4\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 GRP kind 0 completion 2 bindings [5,6)\n"
            "column 2 GRPN kind 1 completion 1 bindings [6,8)\n"
            "template 0 region 0 source 0 driver 0 grouping none filter 3 name r1 rows [0,2)\n"
            "template 1 region 0 source 2 driver 0 grouping none filter 3 name r2 rows [2,4)\n"
            "template 2 region 0 source 0 driver 0 grouping none filter 1:9 name r3 rows [4,5)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 0 column 1 GRP templates [0] origin 0:0:1 root 4 source 0 unconvertible -\n"
            "binding 2 stage 0 column 1 GRP templates [1] origin 0:1:0 root 5 source 2 unconvertible -\n"
            "binding 3 stage 0 column 0 USUBJID templates [1] origin 0:1:1 root 7 source 2 unconvertible -\n"
            "binding 4 stage 0 column 0 USUBJID templates [2] origin 0:2:0 root 8 source 0 unconvertible -\n"
            "binding 5 stage 2 column 1 GRP templates [2] origin 1:0:0 root 10 source 0 unconvertible -\n"
            "binding 6 stage 2 column 2 GRPN templates [0,2] origin 1:1:0 root 12 source 0 unconvertible -\n"
            "binding 7 stage 2 column 2 GRPN templates [1] origin 1:2:0 root 14 source 2 unconvertible -\n"
            "cells 0 1 6 3 2 7 4 5 6\n"
            "node 0 literal p2 'rows.r1.derivations.USUBJID' reads [] operands [] handlers []\n"
            "node 1 predicate p9 'rows.r1.derivations.GRP.case[0].when' reads [0:0] operands [] handlers []\n"
            "node 2 literal p2 'rows.r1.derivations.GRP.case[0].then' reads [] operands [] handlers []\n"
            "node 3 literal p2 'rows.r1.derivations.GRP.case[1].otherwise' reads [] operands [] handlers []\n"
            "node 4 case p8 'rows.r1.derivations.GRP' reads [] operands [1:1:0 2:2:1 3:2:1] handlers []\n"
            "node 5 literal p2 'columns.GRP.derivation' reads [] operands [] handlers []\n"
            "node 6 column p3 'rows.r2.derivations.USUBJID.first_available.sources[0]' reads [0:1] operands [] handlers []\n"
            "node 7 first_available p24 'rows.r2.derivations.USUBJID' reads [] operands [6:3:0] handlers [0]\n"
            "node 8 literal p2 'rows.r3.derivations.USUBJID' reads [] operands [] handlers []\n"
            "node 9 predicate p9 'rows.r3.filter' reads [1:1/0] operands [] handlers []\n"
            "node 10 literal p2 'columns.GRP.derivation' reads [] operands [] handlers []\n"
            "node 11 column p3 'columns.GRPN.derivation.mapping.source' reads [0:1] operands [] handlers []\n"
            "node 12 mapping p10 'columns.GRPN.derivation' reads [] operands [11:0:0] handlers [1,2]\n"
            "node 13 column p3 'columns.GRPN.derivation.mapping.source' reads [0:1] operands [] handlers []\n"
            "node 14 mapping p10 'columns.GRPN.derivation' reads [] operands [13:0:0] handlers [1,2]\n"
            "handler 0 rows.r2.derivations.USUBJID.missing missing\n"
            "handler 1 columns.GRPN.derivation.mapping.missing missing\n"
            "handler 2 columns.GRPN.derivation.mapping.unmapped unmapped\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n")
      << dump;
}

// The mapping's dictionary is the binder's, and the bindings of one column
// derivation for two drivers share one dictionary rather than each holding
// a copy.
TEST(DescriptionLowering, DriversShareTheMappingDictionary) {
  // The same three templates are lowered but not built, because the declaration is where the
  // operations and their dictionaries can be inspected directly.
  auto declaration = testing::analysed_declaration_of(
      std::string(kHeader) + std::string(kThreeTemplates), dm_with_dates());
  ASSERT_TRUE(declaration.has_value()) << declaration.error();
  // Addresses are enough, since the test asks whether the dictionaries are one object and not
  // whether their contents are equal. The declaration stays alive to the end of the test, so the
  // addresses remain valid.
  std::vector<const void*> dictionaries;
  for (const analysed::BoundColumnDerivation& column : (*declaration)->column_derivations) {
    // The list holds one entry per driver for a column derivation, so GRPN is expected twice: once
    // for the templates driven by DM and once for the one driven by AE. GRP's entries are passed
    // over.
    if (column.target_name != "GRPN") continue;
    // std::get throws when the variant holds another alternative, so a GRPN that was lowered to
    // something other than a mapping operation fails the test here.
    const auto& operation = std::get<analysed::node::Operation>(column.expression->payload);
    const auto& mapping = std::get<kernel_operation::Mapping>(*operation.operation);
    dictionaries.push_back(std::get<std::shared_ptr<const MappingCall>>(mapping.mapping).get());
  }
  // Must stay an ASSERT: the next line indexes both elements, and with fewer than two drivers
  // bound it would read past the end of the vector.
  ASSERT_EQ(dictionaries.size(), 2U);
  EXPECT_EQ(dictionaries[0], dictionaries[1]);
}

// A window the binder kept behind its handle becomes the plan's window slot
// with its partition, order and filter reads over the output columns; its
// filter is a predicate node of its own.
TEST(DescriptionLowering, WindowsBecomeSlots) {
  // R and P cover the two shapes of a window: R has a partition, a descending order and a filter
  // but no operand, while P has an operand and an offset but neither partition nor filter.
  const std::string dump = plan_of(
      "columns:\n"
      "  - {name: USUBJID, derivation: \"'S1'\"}\n"
      "  - {name: N, type: int, derivation: \"1\"}\n"
      "  - name: R\n"
      "    type: int\n"
      "    derivation:\n"
      "      row_number:\n"
      "        window: {group_by: [USUBJID], order_by: [{variable: N, direction: desc}],\n"
      "                 filter: \"N > 0\"}\n"
      "  - name: P\n"
      "    type: int\n"
      "    derivation: {row_value: {source: N, offset: -1, window: {order_by: [N]}}}\n");
  // R's filter becomes node 2 ahead of window node 3, and slot 0 refers to it as `filter 2`; P,
  // without one, prints `filter -`. A window node reads its slot as 3:0 or 3:1, and the reads of
  // columns are listed on the slot. Both order by N, output column 1, and the figure after it is 1
  // for the descending term and 0 for the default direction.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,4) templates [0,1) bindings [0,4) intermediates [0,0) cells @0 derived [1,2,3] handlers []\n"
            "source 0 (own) fields 3\n"
            "source 1 DM fields 3\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 N kind 1 completion 1 bindings [1,2)\n"
            "column 2 R kind 1 completion 1 bindings [2,3)\n"
            "column 3 P kind 1 completion 1 bindings [3,4)\n"
            "template 0 region 0 source 0 driver 0 grouping key_grain filter 3 name - rows [0,1)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 2 column 1 N templates [0] origin 1:0:0 root 1 source 0 unconvertible -\n"
            "binding 2 stage 2 column 2 R templates [0] origin 1:1:0 root 3 source 0 unconvertible -\n"
            "binding 3 stage 2 column 3 P templates [0] origin 1:2:0 root 4 source 0 unconvertible -\n"
            "cells 0 1 2 3\n"
            "node 0 literal p2 'columns.USUBJID.derivation' reads [] operands [] handlers []\n"
            "node 1 literal p2 'columns.N.derivation' reads [] operands [] handlers []\n"
            "node 2 predicate p9 'columns.R.derivation.row_number.window.filter' reads [0:1] operands [] handlers []\n"
            "node 3 window p26 'columns.R.derivation' subject 0 reads [3:0] operands [] handlers []\n"
            "node 4 window p26 'columns.P.derivation' subject 1 reads [3:1] operands [] handlers []\n"
            "window 0 columns.R.derivation region 0 function 0 flag 0 offset 0 partition [0:0] order [[0:1]:1:2] operands [] filter 2\n"
            "window 1 columns.P.derivation region 0 function 3 flag 0 offset -1 partition [] order [[0:1]:0:2] operands [0:1] filter -\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n")
      << dump;
}

// The collected-date operations and the other temporal verbs become their
// nodes with the handlers their declarations name: an impute with both
// bounds registers the crossed-bounds handler. Its source, a field of the
// record that drives the rows, is read in place like any other, not joined
// back onto that record.
TEST(DescriptionLowering, TemporalCalls) {
  // LO and HI are names of DM fields and of output columns. The qualified DM.LO reads the field,
  // while the bare LO in `not_before` reads the output column, so the bounds depend on columns 1
  // and 2 being completed before D.
  const std::string dump = plan_of(
      "columns:\n"
      "  - {name: USUBJID, derivation: \"'S1'\"}\n"
      "  - {name: LO, type: date, derivation: \"DM.LO\"}\n"
      "  - {name: HI, type: date, derivation: \"DM.HI\"}\n"
      "  - name: D\n"
      "    type: date\n"
      "    derivation:\n"
      "      impute: {type: date, source: DM.DTC, day: first, not_before: LO, not_after: HI}\n",
      dm_with_dates());
  // D's source prints 1:1/0, DM's field 1, and its lower bound prints 0:1, output column 1: the
  // same position in two different records. The region's empty intermediates range [0,0) shows
  // that no join was made. The crossed-bounds handler is registered under the path of `not_after`,
  // and comes after the handler for a missing source.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,4) templates [0,1) bindings [0,4) intermediates [0,0) cells @0 derived [1,2,3] handlers []\n"
            "source 0 (own) fields 4\n"
            "source 1 DM fields 4\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 LO kind 3 completion 1 bindings [1,2)\n"
            "column 2 HI kind 3 completion 1 bindings [2,3)\n"
            "column 3 D kind 3 completion 1 bindings [3,4)\n"
            "template 0 region 0 source 0 driver 0 grouping key_grain filter 3 name - rows [0,1)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 2 column 1 LO templates [0] origin 1:0:0 root 1 source 0 unconvertible -\n"
            "binding 2 stage 2 column 2 HI templates [0] origin 1:1:0 root 2 source 0 unconvertible -\n"
            "binding 3 stage 2 column 3 D templates [0] origin 1:2:0 root 6 source 0 unconvertible -\n"
            "cells 0 1 2 3\n"
            "node 0 literal p2 'columns.USUBJID.derivation' reads [] operands [] handlers []\n"
            "node 1 source_field p3 'columns.LO.derivation' reads [1:2/0] operands [] handlers []\n"
            "node 2 source_field p3 'columns.HI.derivation' reads [1:3/0] operands [] handlers []\n"
            "node 3 source_field p3 'columns.D.derivation.impute.source' reads [1:1/0] operands [] handlers []\n"
            "node 4 column p3 'columns.D.derivation.impute.not_before' reads [0:1] operands [] handlers []\n"
            "node 5 column p3 'columns.D.derivation.impute.not_after' reads [0:2] operands [] handlers []\n"
            "node 6 imputation p12 'columns.D.derivation' reads [] operands [3:0:0 4:0:1 5:0:1] handlers [0,1]\n"
            "handler 0 columns.D.derivation.impute.missing missing\n"
            "handler 1 columns.D.derivation.impute.not_after crossed_bounds\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n")
      << dump;
}

// A field of an input that does not drive the rows is read through that
// input's implicit join on its key, never from the driving record.
TEST(DescriptionLowering, AnotherInputsFieldIsJoinedOnItsKey) {
  // The read is written as a `source` mapping; the base is DM, so AE cannot supply the value from
  // the row's own record.
  const std::string dump = plan_of(
      "columns:\n"
      "  - {name: USUBJID, derivation: \"'S1'\"}\n"
      "  - {name: SEQ, type: int, derivation: {source: {variable: AE.AESEQ}}}\n");
  // 2:0/1 reads field 1, AESEQ, from the record found by intermediate 0. A read of the driving
  // record would print 1:1/0 instead, and that would be DM's AGE.
  EXPECT_NE(dump.find("node 1 join p31 'columns.SEQ.derivation' subject 0 reads [2:0/1]"),
            std::string::npos)
      << dump;
  // The intermediate reads source 2, AE, and its one key operand uses output column 0, USUBJID.
  // The match is made on the derived key column of the row and not on a field of DM.
  EXPECT_NE(dump.find("intermediate 0 columns.SEQ.derivation origin 1 region 0 source 0:2 "
                      "position 0 key [col7:0:0@0]"),
            std::string::npos)
      << dump;
}

// An input holding the base's own columns is another input all the same:
// the base's field is read from the row's record, the other's through its
// join on its key.
TEST(DescriptionLowering, AnInputOfTheBasesColumnsIsJoinedOnItsKey) {
  // Names, types and positions are equal in both inputs, so nothing but the input's own name can
  // tell DM.X from AE.X. If inputs were told apart by their columns, AE.X would take its value
  // from the DM record, and a plan would still be built.
  testing::RowAnalysisSetup setup;
  setup.inputs = {{"DM", {{"USUBJID", 0}, {"X", 0}}}, {"AE", {{"USUBJID", 0}, {"X", 0}}}};
  const std::string dump = plan_of(
      "columns:\n"
      "  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: X, derivation: AE.X}\n",
      setup);
  // USUBJID is the base's field 0, read in place from the driving record.
  EXPECT_NE(dump.find("node 0 source_field p3 'columns.USUBJID.derivation' reads [1:0/0]"),
            std::string::npos)
      << dump;
  // X is field 1 in both inputs, so the read's leading 2, for an intermediate, is what proves that
  // the value comes from AE's matched record.
  EXPECT_NE(dump.find("node 1 join p31 'columns.X.derivation' subject 0 reads [2:0/1]"),
            std::string::npos)
      << dump;
}

// A row filter reads another input's field through that input's implicit
// join on its key, matched to the column the template derives, never from
// the driving record.
TEST(DescriptionLowering, ARowFilterJoinsAnotherInputOnItsKey) {
  // The template derives its key from a literal, and the filter reads just AE. The join for the
  // filter therefore depends on USUBJID having been derived for the row: its node is 0 and the
  // filter's predicate is node 1.
  const std::string dump = plan_of(
      "rows:\n"
      "  - id: r1\n    filter: \"AE.AESEQ > 1\"\n    derivations: {USUBJID: \"'a'\"}\n"
      "columns:\n"
      "  - {name: USUBJID, derivation: USUBJID}\n");
  EXPECT_NE(dump.find("node 1 predicate p9 'rows.r1.filter' reads [2:0/1]"), std::string::npos)
      << dump;
  // The intermediate carries the path of the filter, since no column asked for this join, and its
  // key is output column 0 as in a join made for a column.
  EXPECT_NE(dump.find("intermediate 0 rows.r1.filter origin 1 region 0 source 0:2 position 0 "
                      "key [col7:0:0@0]"),
            std::string::npos)
      << dump;
}

// The plan's formula points at the binder's compiled expression, and the
// declaration keeps the description alive after every other owner let go.
TEST(DescriptionLowering, SharesTheBinderPayloads) {
  // Stops after the analysis, before the lowering, so that the test can hold the description
  // itself and note the address of a compiled expression in it.
  testing::RowAnalysis analysis = testing::analyze_rows(
      std::string(kHeader) +
          "columns:\n"
          "  - {name: USUBJID, derivation: \"'S1'\"}\n"
          "  - {name: A, type: int, derivation: \"1\"}\n"
          "  - {name: B, type: int, derivation: \"A + 1\"}\n",
      dm_and_ae());
  ASSERT_TRUE(analysis.description.has_value());
  // Just the description is moved out of the analysis; its column kinds are still needed for the
  // lowering below.
  auto description =
      std::make_shared<const rows::DatasetDescription>(std::move(*analysis.description));
  // A and B are the two declarations; the key derivation is not among them, so index 1 is B
  // although B is output column 2.
  ASSERT_EQ(description->declarations.size(), 2U);
  // B is `A + 1`, which must be bound as a compiled expression. get_if gives null for another kind
  // of derivation, which the assertion below catches before the pointer is used.
  const auto* expression =
      std::get_if<binder::bound::Expression>(description->declarations[1].derivation.get());
  ASSERT_NE(expression, nullptr);
  // The raw address is taken while the test still owns the description and serves for comparison
  // alone, so it does not affect how long the expression lives.
  const BoundExpression* compiled = expression->expression.get();
  // The weak pointer has to be made before the description is moved away. It observes the lifetime
  // without adding an owner, which a second shared pointer would do, making both checks on it
  // meaningless.
  std::weak_ptr<const rows::DatasetDescription> watched = description;

  // Moving the pointer in leaves the test with no ownership, so if the description is still alive
  // afterwards, something reached from the declaration owns it.
  auto declaration = lower_dataset_description(std::move(description), analysis.column_kinds);
  ASSERT_TRUE(declaration.has_value());
  EXPECT_FALSE(watched.expired());
  // The column derivations keep the order of the declarations, so entry 1 is B here too.
  const auto& formula = std::get<analysed::node::Formula>(
      (*declaration)->column_derivations.at(1).expression->payload);
  // Equal addresses mean the formula points at the expression the binder compiled, with no copy
  // made and no second compilation.
  EXPECT_EQ(formula.expression->expression.get(), compiled);
  // Drops the declaration while the result object stays. `formula` refers into the declaration, so
  // it must not be used after this line.
  declaration->reset();
  // With the declaration gone nothing may keep the description alive; a reference cycle or a
  // forgotten owner would fail here.
  EXPECT_TRUE(watched.expired());
}

using testing::keyed_ae_aggregate;

// Lowers and builds a plan whose column X has the given derivation, skipping YAML and the binder.
// No column kinds are passed, and both columns then print kind 5 in the dump. A refusal names its
// stage, so an expected text also fixes whether the lowering or the build gave it.
std::string lowered_plan(binder::BoundDerivation bound) {
  auto declaration = lower_dataset_description(testing::dm_ae_description(std::move(bound)), {});
  if (!declaration) return "lowering refused: " + record_text(declaration.error());
  auto plan = build_plan_regions(*declaration);
  if (!plan) return "build refused: " + record_text(plan.error());
  return testing::dump_resolved_plan(*plan);
}

// The dump of a plan of dm_ae_description: USUBJID from DM, X's binding
// rooted at node `x_root`, and between node 0 and the key checks the lines
// that X's derivation adds (its nodes, intermediates and handlers).
std::string dm_ae_plan_dump(std::uint32_t x_root, std::string_view x_lines) {
  // The fixed part expects one intermediate, [0,1), so it suits derivations that add exactly one.
  // `x_lines` must end in a newline and list nodes, then the intermediate, then handlers, in the
  // dump's order. `x_root` is the number of X's last node, since operands come before the node
  // that uses them: 1 for a derivation of a single node, 3 when two others come first.
  return "region 0 sources [0,3) columns [0,2) templates [0,1) bindings [0,2) intermediates [0,1) "
         "cells @0 derived [1] handlers []\n"
         "source 0 (own) fields 1\n"
         "source 1 DM fields 1\n"
         "source 2 AE fields 2\n"
         "column 0 USUBJID kind 5 completion 0 bindings [0,0)\n"
         "column 1 X kind 5 completion 1 bindings [1,2)\n"
         "template 0 region 0 source 0 driver 0 grouping key_grain filter 3 name - rows [0,1)\n"
         "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 "
         "unconvertible -\n"
         "binding 1 stage 2 column 1 X templates [0] origin 1:0:0 root " +
         std::to_string(x_root) +
         " source 0 unconvertible -\n"
         "cells 0 1\n"
         "node 0 source_field p3 'columns.USUBJID.derivation' reads [1:0/0] operands [] handlers "
         "[]\n" +
         std::string(x_lines) +
         "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
         "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
         "keys 0\n"
         "order\n";
}

// The plain keyed reduction, against which the variants below can be read: one node, and one
// intermediate over AE, source 2, matched through output column 0. Its optional parts, such as
// range, filter and derivations, print a dash.
TEST(DescriptionLowering, KeyedAggregate) {
  const std::string dump = lowered_plan(binder::bound::Aggregate{keyed_ae_aggregate()});
  EXPECT_EQ(
      dump,
      dm_ae_plan_dump(
          1,
          "node 1 aggregate p32 'columns.X.derivation' subject 0 reads [] operands [] handlers []\n"
          "intermediate 0 columns.X.derivation.aggregate origin 3 region 0 source 0:2 position 0 "
          "key [col7:0:0@0] nearest - current [] columns [] range - selection - absent - filter - "
          "derivations - pair - flag 0 bound -\n"));
}

// The keyed reduction of AE with a `between` on the current row's USUBJID
// bounded below by AESEQ, a derive step D over AESEQ that the reducer reads
// (AE's field 2, after its own fields) with its unconvertible handler, and
// order terms and options that the plan keeps in the binder's record.
TEST(DescriptionLowering, AggregateRangesDeriveStepsAndOptions) {
  // The fixture's aggregate is changed in place before it is shared as const, so the lowering sees
  // all of the changes below at once.
  std::shared_ptr<BoundAggregate> aggregate = keyed_ae_aggregate();
  // An expression with identifiers and nothing else is enough here, because this test lowers and
  // dumps the plan without evaluating it; the name is what has to be resolved to a field.
  auto reducer = std::make_shared<BoundExpression>();
  reducer->identifiers = {"D"};
  aggregate->reducer = reducer;
  BoundRange range;
  // The value tested against the range is output column 0, and the lower bound is AE's field 1
  // with no upper bound. The dump shows this as `range 1..-@[0:0]`.
  range.value_reference = variable_reference::Column{0, RangeType::Str};
  range.lower = RangeBound{"AESEQ", 1, RangeType::Int};
  aggregate->range = range;
  BoundDeriveBinding derive;
  // Input 1 is AE, counting DM as 0, and column 1 is AESEQ. In the plan AE is source 2, because
  // source 0 is the driving record.
  derive.derivation = binder::bound::SourceColumn{1, 1, true};
  derive.derivation_path = "columns.X.derivation.aggregate.derivations.D.derivation";
  // AE's own fields take positions 0 and 1, so the first derived field is 2. This must agree with
  // the place of D in `extended_columns` below, which has three entries; the reducer's read of D
  // then prints 2:0/2.
  derive.column = 2;
  // A declared substitute gives the step its handler, whose path is `spec_path` followed by
  // `.unconvertible`.
  derive.unconvertible = OwnedCell{std::int64_t{0}};
  derive.spec_path = "columns.X.derivation.aggregate.derivations.D";
  derive.type = FieldTypeCode::Int;
  derive.name = "D";
  aggregate->derive_bindings.push_back(std::move(derive));
  aggregate->extended_columns = std::vector<CatalogName>{
      {"USUBJID", 0}, {"AESEQ", 1}, {"columns.X.derivation.aggregate.derive[0].D", 1}};
  // The order term, the separator and `distinct` do not show in the expected dump. The pointer
  // comparison below is what proves that they reach the plan, inside the binder's own record.
  aggregate->order_by.push_back(BoundAggregateOrderTerm{1, true, NullsPlacement::Last});
  aggregate->separator = ", ";
  aggregate->distinct = true;
  const std::shared_ptr<const BoundAggregate> shared = aggregate;

  auto declaration =
      lower_dataset_description(testing::dm_ae_description(binder::bound::Aggregate{shared}), {});
  ASSERT_TRUE(declaration.has_value()) << record_text(declaration.error());
  // X is the single column derivation in this description, so it is entry 0; USUBJID is bound with
  // the rows.
  const auto& read = std::get<analysed::node::Aggregate>(
      (*declaration)->column_derivations.at(0).expression->payload);
  // Compares addresses: the lowered read must hold this very aggregate, with the options set
  // above, and not a rebuilt one that could have lost some of them.
  EXPECT_EQ(read.read->bound.get(), shared.get());
  auto plan = build_plan_regions(*declaration);
  ASSERT_TRUE(plan.has_value()) << record_text(plan.error());
  const std::string dump = testing::dump_resolved_plan(*plan);
  // X's root is node 3: node 1 reads AESEQ, node 2 is the derive step with its handler, and the
  // aggregate takes node 2 as an operand, so D is computed before it is reduced.
  EXPECT_EQ(
      dump,
      dm_ae_plan_dump(
          3,
          "node 1 source_field p3 'columns.X.derivation.aggregate.derivations.D.derivation' reads "
          "[2:0/1] operands [] handlers []\n"
          "node 2 derivation p34 'columns.X.derivation.aggregate.derivations.D' reads [] operands "
          "[1:0:0] handlers [0]\n"
          "node 3 aggregate p32 'columns.X.derivation' subject 0 reads [2:0/2] operands [2:6:0] "
          "handlers []\n"
          "intermediate 0 columns.X.derivation.aggregate origin 3 region 0 source 0:2 position 0 "
          "key [col7:0:0@0] nearest - current [] columns [] range 1..-@[0:0] selection - absent - "
          "filter - derivations - pair - flag 0 bound -\n"
          "handler 0 columns.X.derivation.aggregate.derivations.D.unconvertible unconvertible\n"))
      << dump;
}

// A reduction over the completed output rows groups them by the group
// positions; the columns the reducer reads travel with the group's rows.
TEST(DescriptionLowering, AggregateOverOutputRows) {
  // Built from nothing instead of from the keyed fixture: with no relation and no keys set, the
  // group positions say which rows belong together.
  auto aggregate = std::make_shared<BoundAggregate>();
  aggregate->path = "columns.X.derivation.aggregate";
  aggregate->group_positions = {0};
  auto reducer = std::make_shared<BoundExpression>();
  // The name is resolved among the output columns, where USUBJID is column 0. It therefore appears
  // both as the group's key and in `columns [0]`, the list of columns that travel with the rows.
  reducer->identifiers = {"USUBJID"};
  aggregate->reducer = reducer;
  const std::string dump = lowered_plan(binder::bound::Aggregate{std::move(aggregate)});
  // Reads origin 4 and source 3, where the region's own sources are 0 to 2 and the keyed reduction
  // of AE prints origin 3 with source 0:2. The two kinds of reduction are told apart by these.
  EXPECT_EQ(dump, dm_ae_plan_dump(
                      1,
                      "node 1 aggregate p32 'columns.X.derivation' subject 0 reads [2:0/0] "
                      "operands [] handlers []\n"
                      "intermediate 0 columns.X.derivation.aggregate origin 4 region 0 source 3 "
                      "position 0 key [col7:0:0@0] nearest - current [] columns [0] range - "
                      "selection - absent - filter - derivations - pair - flag 0 bound -\n"))
      << dump;
}

// A read of AE through its key on USUBJID (AE's field 0 against output
// column 0), answering 0 when AE has no matching record: the input's join
// with its absent handler.
TEST(DescriptionLowering, JoinedReads) {
  // Builds what the binder makes for a joined read with a default: an inner read that performs the
  // join, wrapped in an outer read that supplies the answer.
  binder::source_read::JoinedRead joined;
  joined.keys = {binder::KeyPair{0, 0}};
  // Counts the inputs from 0, so 1 is AE. The dump prints source 0:2 for the same input, since the
  // plan puts the driving record ahead of the inputs.
  joined.input = 1;
  joined.column = 1;
  // The answer stands on both the inner and the outer read, under the same path. The expected dump
  // has one absent handler, so the two must be registered as one and an absence is not given two
  // counters.
  joined.answer = binder::AbsenceAnswer{"columns.X.derivation.source",
                                        binder::AbsentValue{OwnedCell{std::int64_t{0}}}, false};
  auto inner = std::make_shared<const binder::SourceRead>(binder::SourceRead{std::move(joined)});
  binder::source_read::AnsweredRead answered{"AE.AESEQ", "columns.X.derivation.source",
                                              binder::AbsentValue{OwnedCell{std::int64_t{0}}},
                                              std::move(inner), false};
  const std::string dump = lowered_plan(binder::bound::Source{
      std::make_shared<const binder::SourceRead>(binder::SourceRead{std::move(answered)})});
  EXPECT_EQ(dump,
            dm_ae_plan_dump(1,
                            "node 1 join p31 'columns.X.derivation' subject 0 reads [2:0/1] "
                            "operands [] handlers [0]\n"
                            "intermediate 0 columns.X.derivation origin 1 region 0 source 0:2 "
                            "position 0 key [col7:0:0@0] nearest - current [] columns [] range - "
                            "selection - absent - filter - derivations - pair - flag 0 bound -\n"
                            "handler 0 columns.X.derivation.source.absent absent\n"))
      << dump;
}

// A reduction of AE without a key reduces every AE record for each row: a
// keyed record over AE's source with no key operand, never the own rows.
TEST(DescriptionLowering, KeylessAggregateReadsItsWholeInput) {
  // Clearing the keys leaves the relation in place, and that is what must decide the source:
  // origin 3 and source 0:2 are the same as with a key, and just the key list is empty. Taking an
  // empty key list as a sign of a reduction over output rows would give origin 4 and source 3.
  std::shared_ptr<BoundAggregate> aggregate = keyed_ae_aggregate();
  aggregate->keys.clear();
  const std::string dump = lowered_plan(binder::bound::Aggregate{std::move(aggregate)});
  EXPECT_EQ(
      dump,
      dm_ae_plan_dump(
          1,
          "node 1 aggregate p32 'columns.X.derivation' subject 0 reads [] operands [] handlers []\n"
          "intermediate 0 columns.X.derivation.aggregate origin 3 region 0 source 0:2 position 0 "
          "key [] nearest - current [] columns [] range - selection - absent - filter - "
          "derivations - pair - flag 0 bound -\n"))
      << dump;
}

// An ODM item read of the base input's collected item, identified by the
// standard record identity.
TEST(DescriptionLowering, OdmItemReads) {
  // AESEV is an item and no column of the setup's DM, so the read cannot be lowered as a plain
  // field of the driving record even though DM drives the rows.
  const std::string dump = plan_of(
      "columns:\n"
      "  - {name: USUBJID, derivation: \"'S1'\"}\n"
      "  - {name: SEV, derivation: {odm: {item: DM.AESEV}}}\n");
  // The key list is empty because the match goes through `current`: eight reads of the driving
  // record, fields 0 and 2 to 8, with field 1 left out. The value itself is field 10 of
  // intermediate 0. These positions go past the three fields that the setup lists for DM.
  EXPECT_EQ(dump,
            "region 0 sources [0,3) columns [0,2) templates [0,1) bindings [0,2) intermediates [0,1) cells @0 derived [1] handlers []\n"
            "source 0 (own) fields 3\n"
            "source 1 DM fields 3\n"
            "source 2 AE fields 2\n"
            "column 0 USUBJID kind 0 completion 0 bindings [0,0)\n"
            "column 1 SEV kind 0 completion 1 bindings [1,2)\n"
            "template 0 region 0 source 0 driver 0 grouping key_grain filter 3 name - rows [0,1)\n"
            "binding 0 stage 0 column 0 USUBJID templates [0] origin 0:0:0 root 0 source 0 unconvertible -\n"
            "binding 1 stage 2 column 1 SEV templates [0] origin 1:0:0 root 1 source 0 unconvertible -\n"
            "cells 0 1\n"
            "node 0 literal p2 'columns.USUBJID.derivation' reads [] operands [] handlers []\n"
            "node 1 odm p33 'columns.SEV.derivation' subject 0 reads [2:0/10] operands [] handlers []\n"
            "intermediate 0 columns.SEV.derivation.odm origin 5 region 0 source 0:1 position 0 key [] nearest - current [1:0/0 1:2/0 1:3/0 1:4/0 1:5/0 1:6/0 1:7/0 1:8/0] columns [] range - selection - absent - filter - derivations - pair - flag 0 bound -\n"
            "check 0 keys[0] kind key_column origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "check 1 keys kind keys origin 0:0 position 0 warning 0 reads [0:0] nodes []\n"
            "keys 0\n"
            "order\n")
      << dump;
}

// An ODM read's filter reads the fields of the ODM input by their position
// among its columns: AE.AESEQ is field 1 of the read's own record. A name
// that is no column of that input is refused rather than read elsewhere.
TEST(DescriptionLowering, OdmFilterReadsItsInputsFields) {
  // Makes an ODM read of AE whose filter names one field, so that the two cases differ in that
  // name alone. The filter again has identifiers and no compiled content, as the lowering is what
  // is tested.
  const auto odm_read = [](std::string filter_name) {
    auto read = std::make_unique<binder::OdmItemRead>();
    read->dataset = "AE";
    read->item = "AE.AETERM";
    read->oid = "AETERM";
    read->path = "columns.X.derivation.odm";
    read->selection = binder::coordinate_selection::Mark{0};
    auto filter = std::make_shared<BoundExpression>();
    filter->identifiers = {std::move(filter_name)};
    read->filter = binder::OdmItemFilter{std::move(filter), {}};
    return binder::bound::Odm{std::move(read)};
  };
  const std::string dump = lowered_plan(odm_read("AE.AESEQ"));
  // AESEQ is field 1 of the read's record, and X is output column 1. Resolving the name's position
  // against the output row would print 0:1 and make X depend on itself.
  EXPECT_NE(dump.find("node 1 predicate p9 'columns.X.derivation.odm.filter' reads [2:0/1]"),
            std::string::npos)
      << dump;
  // Identified by the dataset's keys: one column read per key column.
  EXPECT_NE(dump.find("origin 5 region 0 source 0:2 position 0 key [] nearest - current [0:0]"),
            std::string::npos)
      << dump;
  // AE has USUBJID and AESEQ, so AEDECOD matches neither. The prefix shows that the lowering
  // refuses it, before a plan is built.
  EXPECT_EQ(lowered_plan(odm_read("AE.AEDECOD")),
            "lowering refused: Unsupported(\"ODM filter read outside the plan: 1 (at "
            "columns.X.derivation)\")");
}

// What the plan cannot take yet is refused by name, with the catalogued
// position of the derivation that holds it.
TEST(DescriptionLowering, RefusesWhatThePlanCannotTake) {
  // Returns the word "lowered" on success, so a case that stops being refused fails with a
  // readable difference. The build is not run, which ties each refusal below to the lowering.
  const auto refusal = [](binder::BoundDerivation bound) {
    auto lowered = lower_dataset_description(testing::dm_ae_description(std::move(bound)), {});
    return lowered ? std::string("lowered") : record_text(lowered.error());
  };
  // Applies one change to the keyed aggregate, which lowers when left alone, as KeyedAggregate
  // shows. The refusal can then come from nothing but that change.
  const auto aggregate_with = [](auto change) {
    std::shared_ptr<BoundAggregate> aggregate = keyed_ae_aggregate();
    change(*aggregate);
    return binder::bound::Aggregate{std::move(aggregate)};
  };
  const auto unsupported = [](std::string_view text) {
    return "Unsupported(\"" + std::string(text) + ": 1 (at columns.X.derivation)\")";
  };
  // The description has DM and AE as its inputs, so a relation named LB has no source to read.
  EXPECT_EQ(refusal(aggregate_with([](BoundAggregate& a) { a.relation = "LB"; })),
            unsupported("aggregate relation outside the plan"));
  // The relation is still AE here, but the reducer names a field that AE does not have; the
  // message speaks of the read instead of the relation.
  EXPECT_EQ(refusal(aggregate_with([](BoundAggregate& a) {
              auto reducer = std::make_shared<BoundExpression>();
              reducer->identifiers = {"LBSEQ"};
              a.reducer = std::move(reducer);
            })),
            unsupported("aggregate read outside the plan"));
  // Relies on the fixture having at least one key. An unresolved key must be refused, because
  // dropping it would leave a keyless reduction, which is valid and would reduce all of AE for
  // each row.
  EXPECT_EQ(refusal(aggregate_with([](BoundAggregate& a) {
              a.keys[0].binding = key_binding::Unresolved{};
            })),
            unsupported("aggregate key outside the plan"));
  EXPECT_EQ(refusal(binder::bound::External{{binder::ExternalKind::Window, 0}}),
            unsupported("external binding outside the plan"));
  EXPECT_EQ(refusal(binder::bound::NamedValue{}), unsupported("named value outside the plan"));
  // The counterpart to the refusals: the same description with a literal lowers, so the cases
  // above are refused for their derivations and not for the description around them.
  EXPECT_EQ(refusal(binder::bound::Literal{OwnedCell{std::int64_t{1}}}), "lowered");
}

}  // namespace
}  // namespace quelt::resolved
