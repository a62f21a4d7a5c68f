/*
 * Checks the binding of an aggregate derivation to the relation it reads, its keys and its groups.
 * A small specification is decoded from text and its aggregate prepared, then bound in a
 * hand-built context for a column or a row template. Binding gives a bound aggregate, a marker
 * that problems were reported, or a plan error; the problems themselves go into a list owned by
 * the fixture. Tests turn outcome and findings into text and compare both. The fixture refers to
 * the specification and its context points into the fixture, so both must outlive the bind call.
 */
#include "core/specification/aggregates/aggregate_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/diagnostic/catalogue.h"
#include "core/json/json_value.h"
#include "core/specification/aggregates/aggregate_derive_bindings.h"
#include "core/specification/aggregates/aggregate_preparation.h"
#include "core/specification/aggregates/operation_value_kinds.h"
#include "core/specification/finding_cause.h"
#include "support/fake_binder_services.h"
#include "support/finding_details.h"
#include "support/front_end_report.h"
#include "support/specification_key_binder.h"

namespace quelt {
namespace {

using testing::finding_details;

// A specification whose column X derives `aggregate`, over the inputs ae
// (USUBJID str, AVAL float, SITE str; keyed by USUBJID) and lb (USUBJID,
// LBSTRESN float; no key), and a named intermediate that selects a record.
struct BindingSpec {
  // Decoded from the text below, with the aggregate placed on the line after `aggregate: `. It
  // must therefore be a one-line flow mapping such as `{expr: 'SUM(ae.AVAL)'}`; a block mapping
  // would break the indentation.
  Specification spec;
  explicit BindingSpec(std::string_view aggregate)
      : spec(testing::decode_specification_text(std::string(R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  ae: {path: ae.csv}
  lb: {path: lb.csv}
intermediates:
  - {id: first_ae, dataset: ae, key: [USUBJID], keep: first}
  - {id: any_ae, dataset: ae, key: [USUBJID]}
columns:
  - name: X
    derivation:
      aggregate: )") + std::string(aggregate) + "\n")) {}

  PreparedAggregate prepare() const {
    const PrecedingIntermediateTests tests(spec.intermediates, std::nullopt);
    // Column 0 is X, the one column the text declares. A failed preparation is recorded and an
    // empty value returned, because a function with a result can't use the fatal assertions.
    auto prepared = prepare_aggregate(spec.tree, spec.columns.at(0).derivation->node, tests, true);
    EXPECT_TRUE(prepared.has_value());
    return prepared ? std::move(*prepared) : PreparedAggregate{};
  }
};

// The place decides which names are in the catalog, whether there are current output columns, what
// the driver is called and whether the row is grouped.
enum class BindingPlace : std::uint8_t { Column, UngroupedRow, GroupedRow };

// The binding context of each place an aggregate may be written: a column
// derivation over output rows (USUBJID, AVAL, SITE), or a row template
// driven by dm (USUBJID, SITE), grouped by dm.USUBJID or not.
struct BindingFixture {
  // Held by reference, so the specification has to be declared before the fixture and outlive it.
  const Specification& spec;
  // These lists, not the specification text, tell the binder which columns an input has, since the
  // text gives just file paths. List order is the column position: USUBJID in `ae` is donor
  // position 0.
  std::vector<CatalogDataset> inputs = {
      {"ae", {{"USUBJID", 0}, {"AVAL", 2}, {"SITE", 0}}},
      {"lb", {{"USUBJID", 0}, {"LBSTRESN", 2}}},
  };
  // `ae` declares a key, so `SUM(ae.AVAL)` binds without writing one. `lb` declares none, and the
  // same form over `lb` is reported as having no applicable keys.
  std::vector<binder::InputDeclaration> keys = {
      {"ae", std::vector<std::string>{"USUBJID"}},
      {"lb", std::nullopt},
  };
  // Order gives the position here too: USUBJID 0, AVAL 1, SITE 2. The expected group positions and
  // dependencies below rely on this, so a new column belongs at the end.
  std::vector<CatalogName> outputs = {{"USUBJID", 0}, {"AVAL", 1}, {"SITE", 0}};
  // Members are initialised in declaration order. The key context uses the operations and the key
  // binder, and the current row uses the catalog and the sources, so those have to stay above
  // their users.
  TypingScope catalog;
  OperationValueKinds operations;
  testing::SpecificationKeyBinder key_binder;
  KeyBindingContext key_context;
  SpecificationIntermediateTests intermediates;
  std::vector<VariableSource> sources;
  VariableScope current_row;
  // Binding writes its dependencies and findings into these two lists through pointers in the
  // context. Tests read them after the call.
  std::vector<std::uint64_t> dependencies;
  std::vector<FindingCause> findings;

  explicit BindingFixture(const Specification& specification, BindingPlace where)
      : spec(specification),
        key_binder(specification),
        key_context{specification.tree, key_binder.keys(), operations},
        intermediates(specification),
        current_row{catalog, sources, {}, {}} {
    const std::vector<CatalogDataset> driver = {{"dm", {{"USUBJID", 0}, {"SITE", 0}}}};
    // A column sees the bare output names, and a row template sees the fields of its driver `dm`.
    // `AVAL` is therefore a known name in a column, while a template knows `dm.SITE`.
    catalog = where == BindingPlace::Column ? *index_key_names(outputs, {})
                                            : *index_key_names({}, driver);
    context.row_template = where != BindingPlace::Column;
    if (where == BindingPlace::GroupedRow)
      context.grouped_row = std::vector<std::string>{"dm.USUBJID"};
    context.row_scope = 1;
    // The name shows up in findings: an aggregate over `ae` in a grouped template is reported with
    // `driver: "dm"`.
    context.driver_name = where == BindingPlace::Column ? "ADSL" : "dm";
    context.inputs = inputs;
    context.input_keys = keys;
    // From here on the context receives addresses of the fixture's own members. A copied or moved
    // fixture would still point at the old object, so it is built in place and used there.
    context.catalog = &catalog;
    // Set for a column alone, because a row template has no output rows that an aggregate could
    // reduce.
    if (where == BindingPlace::Column) context.current_output = outputs;
    context.current_row = &current_row;
    context.intermediates = &intermediates;
    context.keys = &key_context;
    context.dependencies = &dependencies;
    context.findings = &findings;
  }
  // Filled in by the constructor body. Tests may still change it before binding, for example to
  // add an enclosing context or replace the group keys.
  AggregateBindingContext context;
};

// One aggregate, the place where it is written and the expected result. A case that binds has its
// JSON summary and an empty findings list.
struct AggregateBindCase {
  const char* name;
  std::string aggregate;
  BindingPlace where;
  // The bound summary, or the findings when the outcome is Reported.
  std::string summary;
  // Compared as a whole and in the order in which binding reports them.
  std::vector<std::string> findings;
};

// Diagnostics as "Variant Kind at path {context}", other findings as their
// record text.
std::vector<std::string> binding_findings(const std::vector<FindingCause>& findings) {
  std::vector<std::string> texts;
  for (const FindingCause& finding : findings) {
    // Stays null for findings that hold no diagnostic. Two of the variants do, and their names are
    // kept in the text, so the same diagnostic in the wrong variant fails too.
    const Diagnostic* diagnostic = nullptr;
    std::string variant;
    if (const auto* aggregate = std::get_if<finding_cause::AggregateDiagnostic>(&finding)) {
      diagnostic = &aggregate->diagnostic;
      variant = "AggregateDiagnostic";
    } else if (const auto* scalar = std::get_if<finding_cause::Scalar>(&finding)) {
      diagnostic = &scalar->diagnostic;
      variant = "Scalar";
    }
    if (diagnostic == nullptr) {
      // The shared helper takes a list, so the single finding is wrapped in one and its first text
      // taken.
      texts.push_back(finding_details(std::vector<FindingCause>{finding}).at(0));
      continue;
    }
    std::string text = variant + " " + std::string(diagnostic_kind_name(diagnostic->code)) + " at";
    for (const std::string& path : diagnostic->spec_paths) text += " " + path;
    texts.push_back(text + " " + to_compact_json(JsonValue::object(diagnostic->context)));
  }
  return texts;
}

// Reduces the three possible outcomes to one string, so a case can compare them with a single
// check. A plan error shows the index of its alternative, which tells an unexpected refusal apart
// from a reported finding.
std::string aggregate_outcome_text(const std::expected<AggregateOutcome, PlanError>& outcome) {
  if (!outcome) return "error " + std::to_string(outcome.error().index());
  if (std::holds_alternative<AggregateReported>(*outcome)) return "reported";
  return bound_aggregate_summary(*std::get<std::unique_ptr<BoundAggregate>>(*outcome));
}

// The first three cases bind: over another input, over the output rows and over the template's own
// group. The rest are reported, each because of one rule about relations, groups, keys or names.
TEST(BindAggregate, OutcomesInEachContext) {
  // In the second case SITE is output column 2, hence `group_positions` [2], and the relation is
  // null because the output rows are reduced. In the third, `dm.USUBJID` is field 0 of the driver
  // and becomes the grouped row key. A mix of `ae` with a bare name lists the output rows as
  // `<output>`. `SUM(AVAL) / USUBJID` gives two findings, since USUBJID is neither grouped nor
  // numeric, so checking goes on after the first.
  const std::vector<AggregateBindCase> cases = {
      {"a keyed right-side reduction through the input's own key",
       "{expr: 'SUM(ae.AVAL)'}",
       BindingPlace::Column,
       R"({"column_scope":true,"derive":[],"distinct":false,"filter":false,"group_positions":[],)"
       R"("keys":[{"donor":"USUBJID","donor_position":0,"path":"columns.X.derivation.aggregate"}],)"
       R"("order_by":[],"path":"columns.X.derivation.aggregate","quantile":0.0,"relation":"ae","separator":""})",
       {}},
      {"an output-row reduction grouped on an output column",
       "{expr: 'SUM(AVAL)', group_by: [SITE]}",
       BindingPlace::Column,
       R"({"column_scope":true,"derive":[],"distinct":false,"filter":false,"group_positions":[2],)"
       R"("keys":[],"order_by":[],"path":"columns.X.derivation.aggregate","quantile":0.0,"relation":null,"separator":""})",
       {}},
      {"a grouped row template reducing its own group",
       "{expr: 'COUNT(dm.SITE)'}",
       BindingPlace::GroupedRow,
       R"({"column_scope":false,"derive":[],"distinct":false,"filter":false,"group_positions":[0],)"
       R"("grouped_row_keys":[{"column":"USUBJID","position":0}],"keys":[],"order_by":[],)"
       R"("path":"columns.X.derivation.aggregate","quantile":0.0,"relation":"dm","separator":""})",
       {}},
      {"two relations",
       "{expr: 'SUM(ae.AVAL) + SUM(lb.LBSTRESN)'}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateMixedRelations at columns.X.derivation.aggregate "
        "{\"expr\":\"SUM(ae.AVAL) + SUM(lb.LBSTRESN)\",\"relations\":[\"ae\",\"lb\"]}"}},
      {"a relation beside a bare name",
       "{expr: 'SUM(ae.AVAL) + SUM(AVAL)', group_by: [ae.USUBJID]}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateMixedRelations at columns.X.derivation.aggregate.expr "
        "{\"expr\":\"SUM(ae.AVAL) + SUM(AVAL)\",\"relations\":[\"ae\",\"<output>\"]}"}},
      {"any aggregate in an ungrouped row template",
       "{expr: 'COUNT(dm.SITE)'}",
       BindingPlace::UngroupedRow,
       "reported",
       {"AggregateDiagnostic AggregateDriverScope at columns.X.derivation.aggregate "
        "{\"expr\":\"COUNT(dm.SITE)\",\"reason\":\"an ungrouped row template has no aggregate "
        "context\"}"}},
      {"an output-row reduction without group_by",
       "{expr: 'SUM(AVAL)'}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateOutputGroups at columns.X.derivation.aggregate "
        "{\"expr\":\"SUM(AVAL)\",\"reason\":\"an output-row reduction declares group_by\"}"}},
      {"an output-row reduction grouped on a qualified name",
       "{expr: 'SUM(AVAL)', group_by: [ae.USUBJID]}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateDriverScope at columns.X.derivation.aggregate.group_by "
        "{\"expr\":\"SUM(AVAL)\",\"reason\":\"an output-row reduction groups on current-output "
        "columns\"}"}},
      {"the own group with a key",
       "{expr: 'COUNT(dm.SITE)', key: [USUBJID]}",
       BindingPlace::GroupedRow,
       "reported",
       {"AggregateDiagnostic AggregateOwnGroupKeys at columns.X.derivation.aggregate.key "
        "{\"expr\":\"COUNT(dm.SITE)\",\"reason\":\"a grouped row aggregate reads its own group "
        "and declares no key pairs\"}"}},
      {"another relation in a grouped row template",
       "{expr: 'SUM(ae.AVAL)'}",
       BindingPlace::GroupedRow,
       "reported",
       {"AggregateScope { path: \"columns.X.derivation.aggregate\", expression: "
        "\"SUM(ae.AVAL)\", relation: Some(\"ae\"), driver: \"dm\" }"}},
      {"a group key of another relation",
       "{expr: 'SUM(ae.AVAL)', group_by: [lb.USUBJID]}",
       BindingPlace::Column,
       "reported",
       {"AggregateGroupScope { path: \"columns.X.derivation.aggregate.group_by\", expression: "
        "\"SUM(ae.AVAL)\", relation: \"ae\" }"}},
      {"a group key the input lacks",
       "{expr: 'SUM(ae.AVAL)', group_by: [ae.VISIT]}",
       BindingPlace::Column,
       "reported",
       {"UnknownReference { path: \"columns.X.derivation.aggregate.group_by[0]\", name: "
        "\"ae.VISIT\" }"}},
      {"a group key that is no key column",
       "{expr: 'SUM(ae.AVAL)', group_by: [ae.SITE]}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateGroupNotOutputKey at "
        "columns.X.derivation.aggregate.group_by {\"expr\":\"SUM(ae.AVAL)\",\"reason\":\"a "
        "qualified aggregate group_by column must also be an output key\"}"}},
      {"a name outside the reduction that is not grouped",
       "{expr: 'SUM(AVAL) / USUBJID', group_by: [SITE]}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic AggregateIdentifierNotGrouped at "
        "columns.X.derivation.aggregate.expr {\"dataset\":null,\"expr\":\"SUM(AVAL) / "
        "USUBJID\",\"identifier\":\"USUBJID\"}",
        "Scalar AggregateNumericOperand at columns.X.derivation.aggregate.expr "
        "{\"actual\":\"str\",\"expected\":\"numeric\",\"expr\":\"SUM(AVAL) / "
        "USUBJID\",\"source\":\"USUBJID\"}"}},
      {"an input that declares no key",
       "{expr: 'SUM(lb.LBSTRESN)'}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic LookupNoApplicableKeys at columns.X.derivation.aggregate "
        "{\"dataset\":\"lb\",\"hint\":\"declare `key` on the input or on the aggregate\"}"}},
      {"a declared key whose donor column is missing",
       "{expr: 'SUM(ae.AVAL)', key: [VISIT]}",
       BindingPlace::Column,
       "reported",
       {"AggregateDiagnostic LookupDonorKeyReference at columns.X.derivation.aggregate.key.VISIT "
        "{\"identifier\":\"ae.VISIT\"}"}},
      {"an output-row reduction of a name that is no output column",
       "{expr: 'MAX(NULLIF(AGE, 0)) + MAX(AVAL)', group_by: [SITE]}",
       BindingPlace::Column,
       "reported",
       {"UnknownReference { path: \"columns.X.derivation.aggregate.expr\", name: \"AGE\" }"}},
      {"a right-side reduction of a column the input lacks",
       "{expr: 'MAX(ae.VISIT)'}",
       BindingPlace::Column,
       "reported",
       {"UnknownReference { path: \"columns.X.derivation.aggregate\", name: \"ae.VISIT\" }"}},
      {"a grouped row template reducing a field its driver lacks",
       "{expr: 'COUNT(dm.VISIT)'}",
       BindingPlace::GroupedRow,
       "reported",
       {"UnknownReference { path: \"columns.X.derivation.aggregate\", name: \"dm.VISIT\" }"}},
      {"a relation that is no input",
       "{expr: 'SUM(vs.AVAL)'}",
       BindingPlace::Column,
       "reported",
       {"UnknownReference { path: \"columns.X.derivation.aggregate\", name: \"vs.AVAL\" }"}},
  };
  for (const AggregateBindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Specification and fixture are new for each case, so no findings or dependencies carry over
    // from the case before.
    const BindingSpec spec(c.aggregate);
    const PreparedAggregate prepared = spec.prepare();
    BindingFixture fixture(spec.spec, c.where);
    const auto outcome = bind_aggregate(prepared, fixture.context);
    EXPECT_EQ(aggregate_outcome_text(outcome), c.summary);
    // Checked for cases that bind as well, where the list must be empty.
    EXPECT_EQ(binding_findings(fixture.findings), c.findings);
  }
}

// Binding has to record which output columns the aggregate reads beside its argument, and carry
// the separator and the order through to the bound result.
TEST(BindAggregate, OutputRowReductionsReadTheirGroupAndOrderColumns) {
  const BindingSpec spec(
      "{expr: 'STR_JOIN(USUBJID)', group_by: [SITE], order_by: [AVAL], "
      "separator: ', '}");
  BindingFixture fixture(spec.spec, BindingPlace::Column);
  const auto outcome = bind_aggregate(spec.prepare(), fixture.context);
  ASSERT_TRUE(outcome.has_value());
  // Fatal, because `std::get` below throws if the outcome is the reported marker.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<BoundAggregate>>(*outcome));
  // SITE, the group column, is output 2, and AVAL, the order column, is output 1. The list is in
  // that order, groups first, and not sorted by position. USUBJID, the reduced column at position
  // 0, is not in it.
  EXPECT_EQ(fixture.dependencies, (std::vector<std::uint64_t>{2, 1}));
  const BoundAggregate& bound = *std::get<std::unique_ptr<BoundAggregate>>(*outcome);
  EXPECT_EQ(bound.separator, ", ");
  ASSERT_EQ(bound.order_by.size(), 1u);
  // The order key is stored as a position, and 1 is AVAL in the fixture's output list.
  EXPECT_EQ(bound.order_by[0].position, 1u);
}

// A group key of a grouped row template that is no dotted field of the
// catalog is reported at its own path, and nothing is bound.
TEST(BindAggregate, AGroupedTemplateKeyThatIsNoFieldIsReported) {
  const BindingSpec spec("{expr: 'COUNT(dm.SITE)'}");
  BindingFixture fixture(spec.spec, BindingPlace::GroupedRow);
  // Replaces the group keys set by the fixture. The first key is found as before and the second
  // has no dataset in front, so the finding must carry index 1.
  fixture.context.grouped_row = std::vector<std::string>{"dm.USUBJID", "USUBJID"};
  const auto outcome = bind_aggregate(spec.prepare(), fixture.context);
  EXPECT_EQ(aggregate_outcome_text(outcome), "reported");
  // The path names `group_by[1]` under the aggregate although the aggregate writes no `group_by`;
  // the index counts the keys of the row template.
  EXPECT_EQ(binding_findings(fixture.findings),
            std::vector<std::string>{"UnknownReference { path: "
                                     "\"columns.X.derivation.aggregate.group_by[1]\", name: "
                                     "\"USUBJID\" }"});
}

// The derive step binds each variable through the binder in a child of the
// enclosing context, at the position after the current-output columns.
TEST(BindAggregate, DeriveBindingsExtendTheRelation) {
  // There is no place member, as these cases are all bound as a column derivation.
  struct DeriveCase {
    const char* name;
    std::string aggregate;
    std::string summary;
    std::vector<std::string> findings;
  };
  // The relation's three columns take positions 0 to 2, so `x` is bound at column 3 and `y` at 4.
  // Their column names are built from the aggregate's path and the index in the step, as in
  // `derive[0].x`. The key pair's path ends in `.filter` here, where the first case of the earlier
  // test gives the aggregate's own path. In the other cases a wrong type or an undeclared variable
  // must end as a finding, not as a plan error.
  const std::vector<DeriveCase> cases = {
      {"two literal variables over ae",
       "{expr: 'SUM(x) + SUM(y)', derivations: {x: {derivation: 1, type: int}, y: {derivation: 2, "
       "type: float}}, filter: 'ae.AVAL > 0'}",
       R"j({"column_scope":true,"columns":["USUBJID","AVAL","SITE",)j"
       R"j("columns.X.derivation.aggregate.derive[0].x","columns.X.derivation.aggregate.derive[1].y"],)j"
       R"j("derive":[{"bound":"Literal(1)","column":3,)j"
       R"j("path":"columns.X.derivation.aggregate.derivations.x.derivation"},)j"
       R"j({"bound":"Literal(2)","column":4,)j"
       R"j("path":"columns.X.derivation.aggregate.derivations.y.derivation"}],)j"
       R"j("distinct":false,"filter":true,"group_positions":[],)j"
       R"j("keys":[{"donor":"USUBJID","donor_position":0,"path":"columns.X.derivation.aggregate.filter"}],)j"
       R"j("order_by":[],"path":"columns.X.derivation.aggregate","quantile":0.0,"relation":"ae","separator":""})j",
       {}},
      {"a numeric reducer over a date variable is reported, not refused",
       "{expr: 'SUM(x)', derivations: {x: {derivation: '2024-01-01', type: date}}, filter: "
       "'ae.AVAL > 0'}",
       "reported",
       {"Scalar DatasetReductionInputType at columns.X.derivation.aggregate.expr "
        "{\"actual\":\"date\",\"expected\":\"numeric\",\"expression\":\"SUM(x)\",\"reducer\":"
        "\"SUM\",\"source\":\"x\"}"}},
      {"a variable whose value does not convert to its type",
       "{expr: 'COUNT(x)', derivations: {x: {derivation: 1, type: date}}, filter: 'ae.AVAL > 0'}",
       "reported",
       {"Scalar ConversionResultType at columns.X.derivation.aggregate.derivations.x "
        "{\"from\":\"int\",\"to\":\"date\"}"}},
      {"a variable the step does not declare",
       "{expr: 'SUM(z)', derivations: {x: {derivation: 1, type: int}}, filter: 'ae.AVAL > 0'}",
       "reported",
       {"AggregateDiagnostic AggregateDeriveVariable at columns.X.derivation.aggregate.expr "
        "{\"binding\":null,\"expr\":\"SUM(z)\",\"variable\":\"z\"}"}},
  };
  for (const DeriveCase& c : cases) {
    SCOPED_TRACE(c.name);
    const BindingSpec spec(c.aggregate);
    BindingFixture fixture(spec.spec, BindingPlace::Column);
    // The derive step binds its variables in a child of an enclosing context, which the fixture
    // doesn't provide. Builder and context are locals, and the fixture keeps a pointer to the
    // context, so both must live until binding is done.
    testing::BindingContextBuilder builder;
    binder::DerivationBindingContext enclosing = builder.column_scope(spec.spec.tree);
    fixture.context.enclosing = &enclosing;
    const auto outcome = bind_aggregate(spec.prepare(), fixture.context);
    EXPECT_EQ(aggregate_outcome_text(outcome), c.summary);
    EXPECT_EQ(binding_findings(fixture.findings), c.findings);
  }
}

// The generated name must clash neither with a column of the relation nor with an output column.
// With `a.derive[0].x` taken by the relation and `a.derive[0].x$` by the outputs, a dollar is
// added twice. Both lists are tested again after each addition; a single pass would stop at a name
// that is already in use.
TEST(DeriveColumnName, TakesADollarWhileTheNameIsTaken) {
  const std::vector<CatalogName> relation = {{"a.derive[0].x", 0}};
  const std::vector<CatalogName> outputs = {{"a.derive[0].x$", 0}};
  EXPECT_EQ(derive_column_name("a", 0, "x", {}, {}), "a.derive[0].x");
  EXPECT_EQ(derive_column_name("a", 0, "x", relation, {}), "a.derive[0].x$");
  EXPECT_EQ(derive_column_name("a", 0, "x", relation, outputs), "a.derive[0].x$$");
}

}  // namespace
}  // namespace quelt
