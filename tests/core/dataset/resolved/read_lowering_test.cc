#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/dataset/resolved/plan_builder.h"
#include "core/dataset/resolved/read_lowering.h"
#include "core/function_definition/function_definition.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "support/row_analysis_report.h"
#include "support/specified_declaration.h"

namespace quelt::resolved {
namespace {

using Operand = std::tuple<std::uint32_t, int, int>;

// 'name:kind' of every handler of the node, in stored order.
std::vector<std::string> handler_names(const ResolvedPlan& plan, std::uint32_t id) {
  std::vector<std::string> names;
  for (const std::uint32_t handler : plan.node_handler_ids(id)) {
    const PlanHandler& entry = plan.handler(handler);
    names.push_back(*entry.name + ":" + std::string(handler_kind_word(entry.kind)));
  }
  return names;
}

// The plan of a specification over DM, whose columns USUBJID, A, B and C
// read DM, followed by `columns`; the lookups LOOKUP (ordered, so it may
// meet several records, and may find none) and STRICT (must match) read
// AE.
struct Lowered {
  std::shared_ptr<const analysed::AnalyzedDeclaration> declaration;
  ResolvedPlan plan;

  explicit Lowered(std::string_view columns, std::span<const FunctionDefinition> functions = {}) {
    testing::RowAnalysisSetup setup;
    setup.inputs = {{"DM",
                     {{"USUBJID", 0},
                      {"A", 1},
                      {"B", 1},
                      {"C", 0},
                      {"X", 0},
                      {"DTC", 0},
                      {"LO", 3},
                      {"HI", 3},
                      {"DT", 4}}},
                    {"AE", {{"USUBJID", 0}, {"AESEQ", 1}, {"V", 1}}}};
    setup.functions = functions;
    auto declaration = testing::analysed_declaration_of(
        "quelt: \"1.0\"\ntype: spec\ndomain: ADX\nkeys: [USUBJID]\n"
        "input:\n  DM: {path: dm.csv, key: [USUBJID]}\n"
        "  AE: {path: ae.csv, key: [USUBJID, AESEQ]}\nbase: DM\n"
        "intermediates:\n"
        "  - {id: LOOKUP, dataset: AE, key: [USUBJID], order_by: [AE.AESEQ], keep: first}\n"
        "  - {id: STRICT, dataset: AE, key: [USUBJID], require_match: true}\n"
        "columns:\n  - {name: USUBJID, derivation: DM.USUBJID}\n"
        "  - {name: A, type: int, derivation: DM.A}\n"
        "  - {name: B, type: int, derivation: DM.B}\n"
        "  - {name: C, derivation: DM.C}\n" +
            std::string(columns),
        setup);
    if (!declaration) {
      ADD_FAILURE() << declaration.error();
      return;
    }
    this->declaration = *declaration;
    auto built = build_plan_regions(*declaration);
    if (!built) {
      ADD_FAILURE() << record_text(built.error());
      return;
    }
    plan = std::move(*built);
  }

  // The root node of the column's first binding.
  std::uint32_t root(std::string_view column) const {
    for (const BindingEntry& binding : plan.bindings) {
      if (*binding.column_name == column) return binding.root_node;
    }
    ADD_FAILURE() << "no binding of " << column;
    return 0;
  }

  // Each operand as (node, role, flag), its node counted from `base`.
  std::vector<Operand> operands(std::uint32_t id, std::uint32_t base = 0) const {
    std::vector<Operand> found;
    for (const NodeOperand& operand : plan.node_operands(id)) {
      found.emplace_back(operand.node - base, operand.role, operand.flag);
    }
    return found;
  }

  std::vector<std::string> handlers(std::uint32_t id) const { return handler_names(plan, id); }
};

// The condition and result of each branch in order, an otherwise without a
// condition, all lowered just before the case.
TEST(ReadLowering, CaseOperandsInBranchOrder) {
  const Lowered f(
      "  - name: CAT\n    derivation:\n      case:\n"
      "        - {when: \"A > 1\", then: \"'one'\"}\n"
      "        - {when: \"B > 1\", then: \"'two'\"}\n"
      "        - {otherwise: \"'other'\"}\n");
  const std::uint32_t id = f.root("CAT");
  ASSERT_GE(id, 5u);
  EXPECT_EQ(f.operands(id, id - 5),
            (std::vector<Operand>{{0, 1, 0}, {1, 2, 1}, {2, 1, 1}, {3, 2, 1}, {4, 2, 1}}));
  EXPECT_EQ(f.plan.node(id - 5).kind, ValueNodeKind::Predicate);
  EXPECT_EQ(f.plan.node(id - 5).label, "columns.CAT.derivation.case[0].when");
}

// A column and a field of the driving record, each read in place, and a
// lookup's field, a node of its own with the lookup's handlers.
TEST(ReadLowering, FirstAvailableItems) {
  const Lowered f(
      "  - {name: FA, derivation: {first_available: {sources: [C, DM.X, LOOKUP.V]}}}\n");
  const std::uint32_t id = f.root("FA");
  ASSERT_GE(id, 3u);
  const std::uint32_t first = id - 3;
  EXPECT_EQ(f.operands(id, first), (std::vector<Operand>{{0, 3, 0}, {1, 3, 1}, {2, 3, 1}}));
  EXPECT_EQ(f.handlers(id), std::vector<std::string>{"columns.FA.derivation.missing:missing"});
  EXPECT_EQ(f.plan.node(first).kind, ValueNodeKind::ColumnRead);
  EXPECT_EQ(f.plan.node_reads(first)[0].first, 3u);
  EXPECT_EQ(f.plan.node(first + 1).kind, ValueNodeKind::SourceRead);
  EXPECT_EQ(f.plan.node_reads(first + 1)[0].kind, kValueRead);
  EXPECT_EQ(f.plan.node(first + 2).kind, ValueNodeKind::RelationValue);
  const std::string source = "columns.FA.derivation.first_available.sources[2].";
  EXPECT_EQ(f.handlers(first + 2),
            (std::vector<std::string>{source + "multiple_matches:multiple_matches",
                                      source + "absent:absent"}));
}

// A read of a lookup that may meet several records and find none counts
// both; one that must match counts neither.
TEST(ReadLowering, HandlersOfLookupReads) {
  const Lowered f(
      "  - {name: LK, type: int, derivation: LOOKUP.V}\n"
      "  - {name: ST, type: int, derivation: STRICT.V}\n");
  EXPECT_TRUE(f.handlers(f.root("ST")).empty());
  const std::uint32_t id = f.root("LK");
  EXPECT_EQ(f.handlers(id),
            (std::vector<std::string>{"columns.LK.derivation.multiple_matches:multiple_matches",
                                      "columns.LK.derivation.absent:absent"}));
  const PlanRead field = f.plan.node_reads(id)[0];
  EXPECT_EQ(field.kind, kFieldRead);
  EXPECT_EQ(field.first, 0u);
  EXPECT_EQ(field.second, 2u);
}

FunctionDefinition scoring_function() {
  FunctionDefinition definition;
  definition.name.text = "score";
  for (const char* name : {"scale", "value", "dose"}) {
    FunctionParameter parameter;
    parameter.name.text = name;
    parameter.required = true;
    parameter.type = ValueKind::Int;
    definition.parameters.push_back(std::move(parameter));
  }
  definition.returns = ColumnType::Int;
  return definition;
}

// A project call reads its names and is collected once among the plan's
// invocations.
TEST(ReadLowering, ProjectCallsAreCollected) {
  const FunctionDefinition functions[] = {scoring_function()};
  const Lowered f(
      "  - name: S\n    type: int\n"
      "    derivation: {function: {name: score, args: {scale: 2, value: B, dose: A}}}\n",
      functions);
  const std::uint32_t id = f.root("S");
  EXPECT_EQ(f.plan.node(id).kind, ValueNodeKind::Callback);
  EXPECT_EQ(f.plan.node_reads(id).size(), 2u);
  EXPECT_TRUE(f.handlers(id).empty());
  ASSERT_EQ(f.plan.invocations.size(), 1u);
  EXPECT_EQ(f.plan.invocations[0].node, id);
}

// Handlers of the value and text functions: which names each registers.
TEST(ReadLowering, FunctionHandlers) {
  struct Case {
    const char* shows;
    const char* column;
    std::vector<std::string> handlers;
  };
  const std::string p = "columns.P.derivation.";
  const Case cases[] = {
      {"mapping",
       "{name: P, type: int, derivation: {mapping: {source: C, dict: {a: 1}}}}",
       {p + "mapping.missing:missing"}},
      {"mapping with unmapped",
       "{name: P, type: int, derivation: {mapping: {source: C, dict: {a: 1}, unmapped: 0}}}",
       {p + "mapping.missing:missing", p + "mapping.unmapped:unmapped"}},
      {"cut never unmapped",
       "{name: P, derivation: {cut: {source: A, breaks: [18], labels: [a, b]}}}",
       {p + "cut.missing:missing"}},
      {"str_pad", "{name: P, derivation: {str_pad: {source: C, width: 3}}}", {}},
      {"rounding",
       "{name: P, type: float, derivation: {round_half_away_from_zero: {source: A, digits: 1}}}",
       {}},
      {"greatest", "{name: P, type: int, derivation: {greatest: {sources: [A, B]}}}", {}},
      {"str_template without missing",
       "{name: P, derivation: {str_template: {template: '{C}!'}}}",
       {}},
      {"str_template with missing",
       "{name: P, derivation: {str_template: {template: '{C}!', missing: ''}}}",
       {p + "str_template.missing:missing"}},
      {"str_extract with no_match",
       "{name: P, derivation: {str_extract: {source: C, pattern: '[0-9]+', no_match: Z}}}",
       {p + "str_extract.missing:missing", p + "str_extract.no_match:no_match"}},
      {"str_extract",
       "{name: P, derivation: {str_extract: {source: C, pattern: '[0-9]+'}}}",
       {p + "str_extract.missing:missing"}},
      {"str_length",
       "{name: P, type: int, derivation: {str_length: {source: C}}}",
       {p + "str_length.missing:missing"}},
      {"to_date",
       "{name: P, type: date, derivation: {to_date: {source: DM.DTC}}}",
       {p + "to_date.partial:partial"}},
      {"impute with fallback",
       "{name: P, type: date, derivation: {impute: {type: date, source: DM.DTC, day: first, "
       "fallback: DM.LO}}}",
       {p + "impute.fallback:missing"}},
      {"impute with every handler",
       "{name: P, type: datetime, derivation: {impute: {type: datetime, source: DM.DTC, day: "
       "first, time: first, invalid: X, not_before: DM.DT, not_after: DM.DT}}}",
       {p + "impute.missing:missing", p + "impute.invalid:invalid",
        p + "impute.not_after:crossed_bounds"}},
      {"impute with one bound",
       "{name: P, type: date, derivation: {impute: {type: date, source: DM.DTC, day: first, "
       "not_after: DM.HI}}}",
       {p + "impute.missing:missing"}},
      {"date_text without invalid",
       "{name: P, type: date, derivation: {date_text: {source: DM.DTC, forms: [iso]}}}",
       {}},
      {"imputation_flag without invalid",
       "{name: P, derivation: {imputation_flag: {source: DM.LO, part: date}}}",
       {}},
      {"temporal with invalid",
       "{name: P, derivation: {dtc: {year: C, invalid: W}}}",
       {p + "dtc.invalid:invalid"}},
  };
  for (const Case& c : cases) {
    const Lowered f("  - " + std::string(c.column) + "\n");
    EXPECT_EQ(f.handlers(f.root("P")), c.handlers) << c.shows;
  }
}

// A mapping that is a column's whole derivation knows the column it
// derives; one without a substitute knows no unconvertible entry.
TEST(ReadLowering, MappingKnowsItsColumn) {
  const Lowered f(
      "  - name: M\n    type: int\n"
      "    derivation: {value: {mapping: {source: C, dict: {a: 1}}}, unconvertible: 0}\n"
      "  - {name: N, type: int, derivation: {mapping: {source: C, dict: {a: 1}}}}\n");
  EXPECT_EQ(f.plan.node(f.root("M")).value, 4u);
  EXPECT_EQ(f.plan.node(f.root("N")).unconvertible_entry, 0);
}

// Two nodes under one handler path sharing its handler is shown by the
// three-template golden of the description lowering, where one mapping is
// bound for two drivers.
TEST(ReadLowering, FunctionOperands) {
  const Lowered f(
      "  - {name: LO, type: date, derivation: DM.LO}\n"
      "  - {name: HI, type: date, derivation: DM.HI}\n"
      "  - name: IMP\n    type: date\n"
      "    derivation: {impute: {type: date, source: DM.DTC, day: first, not_before: LO, "
      "not_after: HI}}\n"
      "  - {name: DC, derivation: {dtc: {year: C, month: A, day: B}}}\n"
      "  - {name: SD, type: int, derivation: {study_day: {source: LO, reference: HI}}}\n");
  // The first operand of a collected-date operation is its source, the
  // others its bounds; of the collected parts, the year is the first.
  const std::uint32_t impute = f.root("IMP");
  EXPECT_EQ(f.operands(impute, impute - 3),
            (std::vector<Operand>{{0, 0, 0}, {1, 0, 1}, {2, 0, 1}}));
  const std::uint32_t parts = f.root("DC");
  EXPECT_EQ(f.operands(parts, parts - 3), (std::vector<Operand>{{0, 0, 0}, {1, 0, 1}, {2, 0, 1}}));
  const std::uint32_t day = f.root("SD");
  EXPECT_EQ(f.operands(day, day - 2), (std::vector<Operand>{{0, 0, 0}, {1, 0, 0}}));
}

// The region of Lowered's specification with a rounding P of A and a flag
// F, built, for nodes the row analysis does not make from a specification
// (a selection over a source binding, a record read with a pick list, a
// nesting deeper than a document holds), each built around nodes the
// analysis made.
struct HandMadeNodes {
  Lowered lowered{
      "  - {name: P, type: float, derivation: {round_half_away_from_zero: {source: A, digits: "
      "1}}}\n"
      "  - {name: F, derivation: {flag: \"DM.B > 0\"}}\n"};
  PlanBuilder builder;
  ReadScope scope;

  HandMadeNodes() {
    register_plan_region(builder, lowered.declaration, std::nullopt);
    EXPECT_TRUE(build_resolved_plan(builder, 0).has_value());
    scope = ReadScope{builder.declarations[0].get(), 6, 0, 0, 0, 0, 0, true};
  }

  // The bound derivation of `column` as the analysis made it.
  analysed::NodeRef derivation(std::string_view column) const {
    for (const analysed::BoundColumnDerivation& entry : lowered.declaration->column_derivations) {
      if (entry.target_name == column) return entry.expression;
    }
    ADD_FAILURE() << "no derivation of " << column;
    return nullptr;
  }

  std::uint32_t lower(const analysed::NodeRef& node) {
    auto id = lower_plan_reads(builder, scope, node, read_context::Plain{});
    EXPECT_TRUE(id.has_value()) << (id ? "" : record_text(id.error()));
    return id.value_or(0);
  }

  std::vector<std::string> handlers(std::uint32_t id) const {
    return handler_names(builder.plan, id);
  }
};

TEST(ReadLowering, HandlersOfSelectionsAndRecordReads) {
  using analysed::NodeKind;
  HandMadeNodes f;
  // Registered absent first, then multiple_matches: stored by kind rank.
  analysed::node::SourceBinding binding;
  binding.handler_path = "d.SEL";
  binding.absent = OwnedCell{};
  binding.several_matches = true;
  auto read = testing::node_copy(f.derivation("A"));
  read->label = "d.SEL.read";
  binding.child = std::move(read);
  const auto selection_of = [](std::string label, const analysed::node::SourceBinding& payload) {
    return std::make_shared<analysed::BoundNode>(NodeKind::SourceBinding, std::move(label),
                                                 payload);
  };
  const std::uint32_t selection = f.lower(selection_of("d.SEL", binding));
  EXPECT_EQ(f.handlers(selection),
            (std::vector<std::string>{"d.SEL.read.multiple_matches:multiple_matches",
                                      "d.SEL.absent:absent"}));
  ASSERT_EQ(f.builder.plan.node_operands(selection).size(), 1u);
  EXPECT_LT(f.builder.plan.node_operands(selection)[0].node, selection);

  // Without an absent value or several matches a selection counts nothing.
  binding.absent.reset();
  binding.several_matches = false;
  EXPECT_TRUE(f.handlers(f.lower(selection_of("d.S2", binding))).empty());

  // A record read with a pick list may meet several values; its filter, F's
  // condition here, is its operand of role 4.
  analysed::node::RecordRead record;
  record.operand = 2;
  record.list = std::vector<std::string>{"first"};
  record.filter = std::get<analysed::node::Flag>(f.derivation("F")->payload).predicate;
  const std::uint32_t collected =
      f.lower(std::make_shared<analysed::BoundNode>(NodeKind::RecordRead, "d.REC", record));
  EXPECT_EQ(f.handlers(collected),
            std::vector<std::string>{"d.REC.multiple_matches:multiple_matches"});
  ASSERT_EQ(f.builder.plan.node_operands(collected).size(), 1u);
  EXPECT_EQ(f.builder.plan.node_operands(collected)[0].role, 4);
}

// No document nests deeper than 64 levels: P's rounding is wrapped around
// itself 100,000 times.
TEST(ReadLowering, DeepNestingNeedsNoNativeStack) {
  HandMadeNodes f;
  const analysed::NodeRef rounding = f.derivation("P");
  ASSERT_NE(rounding, nullptr);
  analysed::NodeRef node = std::get<analysed::node::Operation>(rounding->payload).operands.at(0);
  for (int depth = 0; depth < 100000; ++depth) {
    auto wrapped = testing::node_copy(rounding);
    std::get<analysed::node::Operation>(wrapped->payload).operands = {node};
    node = std::move(wrapped);
  }
  const std::uint32_t id = f.lower(node);
  EXPECT_EQ(id, f.builder.plan.nodes.size() - 1);
  EXPECT_EQ(f.builder.plan.node_operands(id).size(), 1u);
  // Release the chain outermost first, so no destructor recurses either.
  f.builder = PlanBuilder{};
  std::vector<analysed::NodeRef> chain;
  while (node != nullptr) {
    const auto* operation = std::get_if<analysed::node::Operation>(&node->payload);
    analysed::NodeRef next = operation != nullptr ? operation->operands[0] : nullptr;
    chain.push_back(std::move(node));
    node = std::move(next);
  }
  for (analysed::NodeRef& entry : chain) entry.reset();
}

}  // namespace
}  // namespace quelt::resolved
