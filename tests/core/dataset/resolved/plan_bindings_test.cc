/*
 * Builds execution plans from small YAML declarations and checks how their bindings and checks are
 * numbered, ordered and linked. A declaration is analysed first, sometimes altered through
 * testing::changed to reach a shape the YAML alone does not give, and then turned into a plan by
 * build_binding_plan. The tests read the plan by id: row derivations take the lowest binding ids,
 * column derivations follow, and each template and column pair resolves to one of them. Expected
 * ids are therefore positions, so adding a template, column or verification to a declaration
 * shifts the numbers asserted below it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/specification.h"
#include "core/dataset/check_kind.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/row_analysis_report.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using testing::Declaration;

// A refused declaration is recorded as a test failure with the text of its error, and an empty
// plan is returned. The ASSERT macros return without a value, so they cannot be used in a function
// that must hand back a plan.
ResolvedPlan build_binding_plan(const Declaration& declaration) {
  auto plan = build_plan_regions(declaration);
  if (!plan.has_value()) {
    ADD_FAILURE() << record_text(plan.error());
    return {};
  }
  // The dereferenced result is an lvalue, so the explicit move is what takes the plan out instead
  // of copying it.
  return std::move(*plan);
}

// The ids keep the binding's own order, so a comparison with the result checks order as well as
// membership: {2, 0, 1} does not equal {0, 1, 2}.
std::vector<std::uint32_t> served(const BindingEntry& binding) {
  std::vector<std::uint32_t> ids;
  for (const TemplateId id : binding.templates) ids.push_back(id.value);
  return ids;
}

// Templates t0 and t1 over the base input DM and t2 over AE, each deriving
// `rows` of its own, then the columns.
Declaration three_templates(std::string_view rows, std::string_view columns) {
  // Both fragments are pasted as they stand beneath their headings, so each line must bring its
  // own indent and end in a newline. A last row without one would run into `columns:`. A template
  // that names no dataset falls to the base DM, which is how t0 and t1 come to share a driver.
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: XX\nkeys: [A]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str}}\n"
      "  AE: {path: ae.csv, key: [USUBJID], types: {USUBJID: str}}\nbase: DM\n"
      "rows:\n" +
      std::string(rows) + "columns:\n" + std::string(columns));
}

// The column derivations of `name` merged into one that serves
// `templates`: the analysis binds one per driver.
void merge_column_derivations(analysed::AnalyzedDeclaration& declaration, const std::string& name,
                              std::vector<std::uint64_t> templates, bool uniform) {
  auto& derivations = declaration.column_derivations;
  const auto first =
      std::ranges::find(derivations, name, &analysed::BoundColumnDerivation::target_name);
  // The lines below write through the iterator, so a name without a derivation must stop here. The
  // assertion leaves only this helper; the caller goes on with the declaration unchanged.
  ASSERT_NE(first, derivations.end());
  first->templates = std::move(templates);
  first->uniform = uniform;
  // The search for repeats starts after the kept derivation, which carries the same name and would
  // otherwise be erased with them. Erasing from there on also leaves its position, and so the
  // order of the other columns' derivations, as it was.
  const auto from = std::next(first);
  derivations.erase(
      std::remove_if(from, derivations.end(),
                     [&](const auto& derivation) { return derivation.target_name == name; }),
      derivations.end());
}

TEST(PlanBindings, ColumnDerivationGroupsByScope) {
  const Declaration declaration = three_templates(
      "  - {id: t0, derivations: {A: \"'a0'\"}}\n  - {id: t1, derivations: {A: \"'a1'\"}}\n"
      "  - {id: t2, dataset: AE, derivations: {A: \"'a2'\"}}\n",
      "  - {name: A, derivation: A}\n  - {name: B, derivation: \"'b'\"}\n");
  struct Case {
    const char* shows;
    // B's derivations merged into one serving these templates.
    std::optional<std::vector<std::uint64_t>> merged;
    // Used only when `merged` is set; the first case runs the declaration as it was analysed.
    bool uniform;
    // The template ids each binding of B serves, one inner list per binding in the order of
    // binding ids.
    std::vector<std::vector<std::uint32_t>> bindings;
  };
  // Merging gives B one derivation listing 2, 0, 1. Template 2 is driven by AE and the other two
  // by DM, so grouping by driver in listed order gives {2} and then {0, 1}; marking it uniform
  // skips the split and leaves one binding for the three.
  const Case cases[] = {
      {"one binding per driver: equal scope keys share one", std::nullopt, false, {{0, 1}, {2}}},
      {"different driver sources split, in listed order", {{2, 0, 1}}, false, {{2}, {0, 1}}},
      {"a uniform derivation serves every template at once", {{2, 0, 1}}, true, {{2, 0, 1}}},
      {"no templates: one binding serving none", {{}}, false, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shows);
    const ResolvedPlan plan = build_binding_plan(
        c.merged ? testing::changed(declaration,
                                    [&](analysed::AnalyzedDeclaration& changed) {
                                      merge_column_derivations(changed, "B", *c.merged, c.uniform);
                                    })
                 : declaration);
    const U32Range range = plan.column_bindings(ColumnId{1});
    // The loop indexes the expected lists by the range's size, so a longer range has to stop the
    // test before it reads past them.
    ASSERT_EQ(range.size(), c.bindings.size());
    for (std::uint32_t i = 0; i < range.size(); ++i) {
      // The bindings of one column have consecutive ids, so the range's first id plus an offset
      // reaches each of them.
      const BindingEntry& binding = plan.binding(BindingId{range.first + i});
      EXPECT_EQ(served(binding), c.bindings[i]);
      EXPECT_EQ(binding.stage, BindingStage::Column);
      EXPECT_EQ(binding.origin_kind, 1u);
    }
    // Column A is left out although it is declared with a derivation, because every template
    // derives it for its own rows and nothing remains for the column phase.
    EXPECT_EQ(plan.region(0).derived_columns, std::vector<ColumnId>{ColumnId{1}});
    // Column bindings never complete a column in the row phase.
    EXPECT_EQ(plan.column(ColumnId{1}).completion, 1);
  }
}

TEST(PlanBindings, CellMatrixAndCompletion) {
  // t0 derives A itself; every template derives C, none B.
  const Declaration declaration = three_templates(
      "  - {id: t0, derivations: {A: \"'a0'\", C: \"'c0'\"}}\n"
      "  - {id: t1, derivations: {C: \"'c1'\"}}\n"
      "  - {id: t2, dataset: AE, derivations: {C: \"'c2'\"}}\n",
      "  - {name: A, derivation: \"'a'\"}\n  - {name: B, derivation: \"'b'\"}\n"
      "  - {name: C, derivation: \"'c'\"}\n");
  const ResolvedPlan plan = build_binding_plan(declaration);
  // Row bindings: t0 A (0), t0 C (1), t1 C (2), t2 C (3); column bindings,
  // one per driver: A for t1 (4) and t2 (5), B for t0 and t1 (6) and t2 (7).
  EXPECT_EQ(plan.cell_binding(TemplateId{0}, ColumnId{0}), BindingId{0});
  // Template 1 derives no A of its own, so its cell falls to A's column binding for the DM driver;
  // template 2 takes the next one, for AE.
  EXPECT_EQ(plan.cell_binding(TemplateId{1}, ColumnId{0}), BindingId{4});
  EXPECT_EQ(plan.cell_binding(TemplateId{2}, ColumnId{0}), BindingId{5});
  EXPECT_EQ(plan.cell_binding(TemplateId{1}, ColumnId{1}), BindingId{6});
  // C has a column derivation too, but the template's own derivation fills the cell.
  EXPECT_EQ(plan.cell_binding(TemplateId{2}, ColumnId{2}), BindingId{3});
  // The range is half open: 4 and 6 cover bindings 4 and 5.
  EXPECT_EQ(plan.column_bindings(ColumnId{0}), (U32Range{4, 6}));
  // With every template deriving C itself, its column derivation has no cell to fill and gets no
  // binding.
  EXPECT_TRUE(plan.column_bindings(ColumnId{2}).empty());
  // A consecutive repeat of a derived column is listed once.
  EXPECT_EQ(plan.region(0).derived_columns, (std::vector<ColumnId>{ColumnId{0}, ColumnId{1}}));
  EXPECT_EQ(plan.column(ColumnId{0}).completion, 2);  // only template 0 derives A
  EXPECT_EQ(plan.column(ColumnId{1}).completion, 1);  // no template derives B
  EXPECT_EQ(plan.column(ColumnId{2}).completion, 0);  // every template derives C

  // A column binding that serves a template deriving the same column
  // takes its cell: A's first derivation also serving t0 completes every
  // cell of A.
  const ResolvedPlan overridden =
      build_binding_plan(testing::changed(declaration, [](analysed::AnalyzedDeclaration& changed) {
        // The first entry is A's derivation for the DM driver, which served template 1 alone
        // because template 0 derives A itself. Adding 0 makes the two compete for the same cell.
        changed.column_derivations[0].templates = {0, 1};
      }));
  // Binding 4 displaces the row binding 0 asserted above for the same cell.
  EXPECT_EQ(overridden.cell_binding(TemplateId{0}, ColumnId{0}), BindingId{4});
  // Template 2 still takes A from its own column binding, so now no cell of A comes from a row
  // binding and the value drops from 2 to 1.
  EXPECT_EQ(overridden.column(ColumnId{0}).completion, 1);
}

// Lab results: A read as text, B converted to a number with a substitute
// for text that does not convert.
Declaration converted_results() {
  // The YAML gives LB neither a key nor column types, so the setup names the two columns that the
  // derivations read.
  testing::RowAnalysisSetup setup;
  setup.inputs.push_back(binder::InputEntry{"LB", {{"A", 0}, {"ORRES", 0}}});
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: LB\nkeys: [A]\n"
      "input:\n  LB: {path: lb.csv}\nbase: LB\n"
      "columns:\n  - {name: A, derivation: LB.A}\n"
      "  - {name: B, type: int, derivation: {value: LB.ORRES, unconvertible: 0}}\n",
      setup);
}

// Subjects with a lookup of their doses that derives A and B, B converted
// to a number with a substitute; the subjects read A alone.
Declaration dose_lookup() {
  // A and B read the same text column EXDOSE, so only their declared types differ: A stays text,
  // while B needs a conversion and can fail it. The lookup's derivations become a second region of
  // the plan, after that of the subjects.
  return testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {USUBJID: str}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, EXDOSE: str}}\nbase: DM\n"
      "intermediates:\n  - id: DOSE\n    dataset: EX\n    key: [USUBJID]\n"
      "    derivations:\n      A: {type: str, derivation: EX.EXDOSE}\n"
      "      B: {type: int, derivation: EX.EXDOSE, unconvertible: 0}\n"
      "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - {name: A, derivation: DOSE.A}\n");
}

TEST(PlanBindings, UnconvertibleHandlers) {
  const ResolvedPlan plan = build_binding_plan(converted_results());
  // Column A declares no substitute, so its binding carries no handler.
  EXPECT_FALSE(plan.binding(BindingId{0}).handler.has_value());
  const BindingEntry& converted = plan.binding(BindingId{1});
  ASSERT_TRUE(converted.handler.has_value());
  EXPECT_EQ(*plan.handler(*converted.handler).name, "columns.B.derivation.unconvertible");
  EXPECT_EQ(plan.handler(*converted.handler).kind, HandlerKind::Unconvertible);
  // The binding refers to its handler in two ways: an id into the plan's handlers, which gives
  // name and kind, and an entry of its own, which holds the substitute value.
  ASSERT_TRUE(converted.handler_entry.has_value());
  EXPECT_EQ(converted.handler_entry->substitute, OwnedCell{std::int64_t{0}});
  EXPECT_EQ(plan.region(0).handler_ids, std::vector<std::uint32_t>{*converted.handler});

  // A nested region converts B with the substitute its derivation
  // declares though the parent reads A alone; a substitute declared for
  // the column B alone is left out there.
  const auto b_binding = [](const ResolvedPlan& nested) -> const BindingEntry& {
    // Region 1 is the lookup's, so callers first assert that the plan has two regions. The
    // returned reference points into the plan passed in, which must outlive it.
    const U32Range bindings = nested.region_bindings(1);
    for (std::uint32_t id = bindings.first; id < bindings.end; ++id) {
      if (*nested.binding(BindingId{id}).column_name == "B") return nested.binding(BindingId{id});
    }
    // A reference has to be returned even when B is not found, so the failure is recorded and the
    // region's first binding stands in.
    ADD_FAILURE() << "no binding of B";
    return nested.binding(BindingId{bindings.first});
  };
  const Declaration lookup = dose_lookup();
  const ResolvedPlan declared = build_binding_plan(lookup);
  ASSERT_EQ(declared.regions.size(), 2u);
  EXPECT_TRUE(b_binding(declared).handler.has_value());
  const ResolvedPlan by_column =
      build_binding_plan(testing::changed(lookup, [](analysed::AnalyzedDeclaration& changed) {
        analysed::NestedDeclaration& nested = changed.intermediates[0].derivations->nested;
        // The nested declaration is altered the same way as the outer one, by building a changed
        // declaration and assigning it back into its place.
        nested.declaration =
            testing::changed(nested.declaration, [](analysed::AnalyzedDeclaration& region) {
              for (analysed::BoundColumnDerivation& derivation : region.column_derivations) {
                // Skipping derivations without a substitute also guards the dereference below.
                if (derivation.target_name != "B" || !derivation.unconvertible) continue;
                // The substitute is copied to the index by column name before the derivation's own
                // is cleared; in the other order there would be nothing left to copy.
                region.unconvertible_index["B"] = *derivation.unconvertible;
                derivation.unconvertible.reset();
              }
            });
      }));
  ASSERT_EQ(by_column.regions.size(), 2u);
  EXPECT_FALSE(b_binding(by_column).handler.has_value());
}

TEST(PlanChecks, OrderAndReads) {
  testing::RowAnalysisSetup setup;
  setup.compile_verifications = true;
  const ResolvedPlan plan = build_binding_plan(testing::declaration_of(
      "quelt: \"1.0\"\ntype: spec\ndomain: ADSL\nkeys: [STUDYID, USUBJID]\n"
      "input:\n  DM: {path: dm.csv, key: [USUBJID], types: {STUDYID: str, USUBJID: str, AGE: "
      "int}}\n"
      "  EX: {path: ex.csv, key: [USUBJID], types: {USUBJID: str, EXSTDT: date}}\nbase: DM\n"
      "intermediates:\n  - id: FIRSTDOSE\n    dataset: EX\n    key: [USUBJID]\n"
      "    verifications: [{unique: {id: first_unique, columns: [USUBJID]}}]\n"
      "columns:\n  - {name: STUDYID, derivation: DM.STUDYID}\n"
      "  - {name: USUBJID, derivation: DM.USUBJID}\n"
      "  - name: AGE\n    type: int\n    derivation: DM.AGE\n"
      "    verifications: [{range: {id: age_range, min: 0, max: 120, severity: warning}}]\n"
      "  - {name: TRTSDT, type: date, derivation: FIRSTDOSE.EXSTDT}\n"
      "verifications:\n"
      "  - row_count: {id: rows_per_subject, group_by: [USUBJID], filter: \"AGE > 0\", max: 1}\n"
      "  - assert: {id: plausible_age, require: \"AGE < 120\", severity: warning}\n",
      setup));

  // Checks are expected in this order: those of intermediates, of columns, of the output keys,
  // then of the dataset. Two key columns give three checks, one for each column and one for the
  // whole key.
  struct Expected {
    std::string name;
    PlanCheckKind kind;
    CheckOrigin origin;
    // The index of the column or intermediate that owns the check: AGE is the third column, so its
    // range check has 2. Checks of the keys and of the dataset have 0.
    std::uint32_t origin_id;
    // Indexes of the output columns read directly. Columns used inside a predicate are not listed:
    // rows_per_subject groups by USUBJID and lists 1, while the AGE of its filter shows only as a
    // predicate node, and plausible_age lists nothing.
    std::vector<std::uint32_t> reads;
    std::size_t nodes;
    CheckSeverity severity;
    // The place within the owner's own list, which starts again for each owner: keys[1] and the
    // second dataset verification both have 1.
    std::uint32_t position;
  };
  // An intermediate's `unique` is reported under its path.
  const Expected expected[] = {
      {"intermediates.FIRSTDOSE.verifications[0].unique",
       PlanCheckKind::IntermediateUnique,
       CheckOrigin::Intermediate,
       0,
       {},
       0,
       CheckSeverity::Error,
       0},
      {"age_range",
       PlanCheckKind::Range,
       CheckOrigin::Column,
       2,
       {2},
       0,
       CheckSeverity::Warning,
       0},
      {"keys[0]",
       PlanCheckKind::KeyColumn,
       CheckOrigin::OutputKeys,
       0,
       {0},
       0,
       CheckSeverity::Error,
       0},
      {"keys[1]",
       PlanCheckKind::KeyColumn,
       CheckOrigin::OutputKeys,
       0,
       {1},
       0,
       CheckSeverity::Error,
       1},
      {"keys",
       PlanCheckKind::WholeKey,
       CheckOrigin::OutputKeys,
       0,
       {0, 1},
       0,
       CheckSeverity::Error,
       0},
      {"rows_per_subject",
       PlanCheckKind::RowCount,
       CheckOrigin::Dataset,
       0,
       {1},
       1,
       CheckSeverity::Error,
       0},
      {"plausible_age",
       PlanCheckKind::Assert,
       CheckOrigin::Dataset,
       0,
       {},
       1,
       CheckSeverity::Warning,
       1},
  };
  // The expected entries are indexed by check id below, so the counts must agree before the loop
  // starts.
  ASSERT_EQ(plan.checks.size(), std::size(expected));
  for (std::uint32_t id = 0; id < plan.checks.size(); ++id) {
    const CheckEntry& check = plan.check(CheckId{id});
    const Expected& want = expected[id];
    EXPECT_EQ(*check.name, want.name);
    EXPECT_EQ(check.kind, want.kind) << want.name;
    EXPECT_EQ(check.origin, want.origin) << want.name;
    EXPECT_EQ(check.origin_id, want.origin_id) << want.name;
    std::vector<std::uint32_t> reads;
    for (const PlanRead& read : plan.check_reads(CheckId{id})) reads.push_back(read.first);
    EXPECT_EQ(reads, want.reads) << want.name;
    EXPECT_EQ(check.predicate_nodes.size(), want.nodes) << want.name;
    EXPECT_EQ(check.severity, want.severity) << want.name;
    EXPECT_EQ(check.position, want.position) << want.name;
    EXPECT_EQ(check.evaluation_step, -1) << want.name;
  }
  // Predicate labels are built from the verification's place in the YAML list and not from its
  // declared id, unlike the check names compared above.
  EXPECT_EQ(plan.node(plan.check(CheckId{5}).predicate_nodes[0]).label,
            "verifications[0].row_count.filter");
  EXPECT_EQ(plan.node(plan.check(CheckId{6}).predicate_nodes[0]).label,
            "verifications[1].assert.require");
}

TEST(PlanChecks, KindTable) {
  // The table is looked up by the kind's numeric value, so each entry must carry the kind of its
  // own position. An enumerator added or moved without its entry would make lookups return another
  // kind's data.
  for (std::uint8_t kind = 0; kind < kPlanCheckKindCount; ++kind) {
    EXPECT_EQ(static_cast<std::uint8_t>(check_kind_info(static_cast<PlanCheckKind>(kind)).kind),
              kind);
  }
  // Two verification indexes lead to the same kind, so the mapping cannot be replaced by a cast or
  // by a fixed offset.
  EXPECT_EQ(check_kind_of_verification(0), PlanCheckKind::RowCount);
  EXPECT_EQ(check_kind_of_verification(1), PlanCheckKind::RowCount);
  EXPECT_EQ(check_kind_of_verification(2), PlanCheckKind::NotMissing);
  EXPECT_EQ(check_kind_of_verification(18), PlanCheckKind::Assert);
  EXPECT_EQ(check_kind_of_verification(20), PlanCheckKind::Unique);
  EXPECT_EQ(check_kind_of_verification(21), PlanCheckKind::AllOrNone);
  // Checks over rows together are dataset checks wherever they are placed.
  for (const PlanCheckKind kind : {PlanCheckKind::Unique, PlanCheckKind::AllOrNone,
                                   PlanCheckKind::RowCount, PlanCheckKind::RowCountIntegerBounds,
                                   PlanCheckKind::RowCountTextBounds, PlanCheckKind::WholeKey}) {
    EXPECT_TRUE(whole_dataset_check(kind)) << int(kind);
  }
  // These kinds can be decided from one row at a time, so they must not be classed with the checks
  // above.
  for (const PlanCheckKind kind :
       {PlanCheckKind::Assert, PlanCheckKind::Range, PlanCheckKind::Matches}) {
    EXPECT_FALSE(whole_dataset_check(kind)) << int(kind);
  }
}

}  // namespace
}  // namespace quelt::resolved
