/*
 * Exercises prepare_aggregate, which turns an aggregate node of a decoded specification into a
 * PreparedAggregate, and the PrecedingIntermediateTests that decide which lookups a derive step
 * may read by name. Each case splices an aggregate into a small document, decodes it, prepares the
 * node of its one column and compares either the whole record, rendered as compact JSON, or a
 * single field. The quantile is not part of that rendering and so has a test of its own. The tree
 * and the intermediates handed to one preparation come from the same specification, because node
 * ids mean nothing outside their tree.
 */
#include "core/specification/aggregates/aggregate_preparation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/ast_access.h"
#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "support/front_end_report.h"
#include "support/intermediate_plans_json.h"

namespace quelt {
namespace {

// A specification whose column X derives `aggregate`; lookups declared in
// this order: a selecting one, a plain one, a pair, a nearest one.
struct PreparationSpec {
  Specification spec;
  // The aggregate text lands right behind `aggregate: ` on the same line. The cases pass a flow
  // mapping in braces, which needs no indentation of its own; the appended newline ends the
  // document.
  explicit PreparationSpec(std::string_view aggregate)
      : spec(testing::decode_specification_text(std::string(R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  AE: {path: ae.csv}
  LB: {path: lb.csv}
intermediates:
  - {id: first_ae, dataset: AE, key: [USUBJID], keep: first}
  - {id: any_ae, dataset: AE, key: [USUBJID]}
  - {id: ae_lb, dataset: AE, inner_join: LB, key: [USUBJID], keep: first}
  - {id: near_lb, dataset: LB, key: [USUBJID], nearest: {source: LBDT, to: ADT, unit: day}}
columns:
  - name: X
    derivation:
      aggregate: )") + std::string(aggregate) + "\n")) {}

  // Assumes that X decoded with a derivation, since the arrow on an empty optional is undefined.
  AstNodeId node() const { return spec.columns.at(0).derivation->node; }

  // `current` is the id of the intermediate the aggregate is taken to belong to, and it narrows
  // the lookups in view to those declared before it. Without a value the whole list is in view, as
  // it is for a column.
  std::expected<PreparedAggregate, SpecError> prepare(
      std::optional<std::string_view> current = std::nullopt) const {
    const PrecedingIntermediateTests tests(spec.intermediates, current);
    return prepare_aggregate(spec.tree, node(), tests, true);
  }
};

JsonValue prepared_texts(const std::vector<std::string>& texts) {
  return JsonValue::array(json_string_array_from_texts(texts));
}

// Only the policy violation alternative reads as failed; whatever else the compile state holds
// counts as compiled.
std::string compile_word(const ExpressionCompileState& compiled) {
  return std::holds_alternative<ExpressionPolicyViolation>(compiled) ? "failed" : "compiled";
}

// The prepared record as compact JSON; absent parts are left out.
std::string prepared_json(const PreparedAggregate& prepared) {
  // Insertion order does not show in the result: path goes in first here, yet the expected texts
  // list the members by name, from derive_relations to separator.
  JsonObject object;
  object.insert("path", JsonValue::string(prepared.path));
  // The path beside the expression text is where its problems are reported, which differs between
  // an aggregate that writes only `expr` and one with more fields.
  object.insert("expr", JsonValue::array({JsonValue::string(prepared.expr_text),
                                          JsonValue::string(prepared.expr_path),
                                          JsonValue::string(compile_word(prepared.reducer))}));
  if (prepared.filter) {
    object.insert("filter", JsonValue::array({JsonValue::string(prepared.filter->text),
                                              JsonValue::string(compile_word(
                                                  prepared.filter->compiled))}));
  }
  if (!prepared.group_by.empty()) object.insert("group_by", prepared_texts(prepared.group_by));
  if (!prepared.derive_relations.empty()) {
    object.insert("derive_relations", prepared_texts(prepared.derive_relations));
  }
  // The nulls placement is written as its enum number, so reordering that enum changes the
  // expected texts; a term that declares no placement gives 2.
  if (!prepared.order_by.empty()) {
    JsonArray terms;
    for (const AggregateOrderTerm& term : prepared.order_by) {
      terms.push_back(prepared_texts({term.variable, term.descending ? "desc" : "asc",
                                      std::to_string(static_cast<int>(term.nulls))}));
    }
    object.insert("order_by", JsonValue::array(std::move(terms)));
  }
  // An empty key and a missing key are different states. `key: []` engages the optional and
  // renders as [], with the flag "empty" below; no key at all leaves the member out and sets
  // "absent".
  if (prepared.key) {
    JsonArray keys;
    for (const AggregateKey& key : *prepared.key) {
      keys.push_back(prepared_texts({key.name, std::string(key_operand_form_name(key.operand))}));
    }
    object.insert("key", JsonValue::array(std::move(keys)));
  }
  object.insert("key_flags", prepared_texts({prepared.key_declared_empty ? "empty" : "-",
                                             prepared.key_absent ? "absent" : "-"}));
  // Only the binding names are rendered, in the order the record holds them.
  if (prepared.derivations) {
    std::vector<std::string> names;
    for (const DeriveBinding& binding : prepared.derivations->bindings) names.push_back(binding.name);
    object.insert("derivations", prepared_texts(names));
  }
  // A bound that was not declared shows as a dash, so a range with only a lower bound ends in "-".
  if (prepared.between) {
    object.insert("between",
                  prepared_texts({prepared.between->value, prepared.between->spec_path,
                                  prepared.between->lower.value_or("-"),
                                  prepared.between->upper.value_or("-")}));
  }
  if (prepared.separator) object.insert("separator", JsonValue::string(*prepared.separator));
  if (prepared.distinct) object.insert("distinct", JsonValue::boolean(true));
  return to_compact_json(JsonValue::object(std::move(object)));
}

std::string prepared_or_error(const std::expected<PreparedAggregate, SpecError>& prepared) {
  return prepared ? prepared_json(*prepared) : testing::spec_error_json(prepared.error());
}

// The second case also shows that a key named twice is kept once: [USUBJID, USUBJID] gives one
// SameName entry. Its derive_relations holds ae because of the filter; the first case reads ae in
// the expression alone and has no such member.
TEST(AggregatePreparation, ReadsEveryFieldOfTheNode) {
  const std::string at = "columns.X.derivation.aggregate";
  struct Case {
    std::string_view aggregate;
    std::string expected;
  };
  const Case cases[] = {
      // An aggregate that writes only `expr` keeps it in place.
      {"{expr: 'SUM(ae.AVAL)'}",
       R"x({"expr":["SUM(ae.AVAL)",")x" + at + R"(","compiled"],"key_flags":["-","absent"],)"
       R"("path":")" + at + R"("})"},
      {"{expr: 'STR_JOIN(ae.AETERM)', key: [USUBJID, USUBJID], group_by: [ae.USUBJID], "
       "order_by: [{variable: ae.AESEQ, direction: desc}], separator: '; ', distinct: true, "
       "filter: 'ae.AESEQ > 1'}",
       R"x({"derive_relations":["ae"],"distinct":true,"expr":["STR_JOIN(ae.AETERM)",")x" + at +
           R"(.expr","compiled"],"filter":["ae.AESEQ > 1","compiled"],)"
           R"("group_by":["ae.USUBJID"],"key":[["USUBJID","SameName"]],"key_flags":["-","-"],)"
           R"("order_by":[["ae.AESEQ","desc","2"]],"path":")" + at + R"(","separator":"; "})"},
      {"{expr: 'COUNT(ae.AESEQ)', key: [], between: {value: ADT, lower: ae.AESTDT}}",
       R"({"between":["ADT",")" + at + R"x(.between","ae.AESTDT","-"],"expr":["COUNT(ae.AESEQ)",")x" +
           at + R"(.expr","compiled"],"key":[],"key_flags":["empty","-"],"path":")" + at +
           R"("})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prepared_or_error(PreparationSpec(c.aggregate).prepare()), c.expected)
        << c.aggregate;
  }
}

// A number and a quoted number both give a value, so '0.25' reads as 0.25. The whole text has to
// be numeric: the trailing blank in '0.25 ' is enough to leave the quantile empty, as are a word
// and a list. Preparation succeeds even then, so a caller that needs a quantile has to check for
// it.
TEST(AggregatePreparation, QuantileIsANumberOrNothing) {
  struct Case {
    std::string_view quantile;
    std::optional<double> expected;
  };
  const Case cases[] = {{"0.5", 0.5}, {"1", 1.0},           {"'0.25'", 0.25},
                        {"a", {}},    {"'0.25 '", {}},      {"[1]", {}}};
  for (const Case& c : cases) {
    const PreparationSpec aggregate("{expr: 'QUANTILE(ae.AVAL)', quantile: " +
                                    std::string(c.quantile) + "}");
    const auto prepared = aggregate.prepare();
    ASSERT_TRUE(prepared.has_value()) << c.quantile;
    EXPECT_EQ(prepared->quantile, c.expected) << c.quantile;
  }
}

// Only the filter and the derive bindings contribute relations. A literal or an earlier binding
// such as x in 'x + 1' adds none, and a named intermediate like first_ae is left out because it is
// not read as a relation. The names come sorted, not in reading order: near_lb is read before ae
// in the next test and still ends up behind it.
TEST(AggregatePreparation, DeriveRelationsComeFromTheFilterAndTheDeriveStep) {
  struct Case {
    std::string_view aggregate;
    std::vector<std::string> relations;
  };
  const Case cases[] = {
      {"{expr: 'SUM(y)', derivations: {x: {derivation: '1'}, y: {derivation: 'x + 1'}}}", {}},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: ae.AVAL}}, filter: 'lb.A > 1 AND ae.B > 1'}",
       {"ae", "lb"}},
      {"{expr: 'SUM(x)', derivations: {x: {derivation: first_ae.AVAL}, y: {derivation: ae.B}}}",
       {"ae"}},
      {"{expr: 'SUM(ae.AVAL)', filter: 'ae.A > 1'}", {"ae"}},
  };
  for (const Case& c : cases) {
    // The temporary specification is gone after this statement, which works because
    // derive_relations holds strings of its own.
    const auto prepared = PreparationSpec(c.aggregate).prepare();
    ASSERT_TRUE(prepared.has_value()) << c.aggregate;
    EXPECT_EQ(prepared->derive_relations, c.relations) << c.aggregate;
  }
}

TEST(AggregatePreparation, DeriveStepReadsOnlyEarlierSelectingIntermediates) {
  const PreparationSpec spec("{expr: 'SUM(ae.AVAL)'}");
  struct Case {
    std::optional<std::string_view> current;
    std::string_view name;
    bool named;
    bool selection;
  };
  // A name counts when it is declared before `current`. The current one itself does not, so
  // first_ae is unknown from within first_ae. The pair ae_lb is not a named intermediate even with
  // everything in view, and a `current` that matches no declaration, like "unknown", hides
  // nothing.
  const Case cases[] = {
      {std::nullopt, "first_ae", true, true},  {std::nullopt, "any_ae", true, false},
      {std::nullopt, "ae_lb", false, false},   {std::nullopt, "near_lb", true, true},
      {"ae_lb", "first_ae", true, true},       {"ae_lb", "near_lb", false, false},
      {"first_ae", "first_ae", false, false},  {"unknown", "near_lb", true, true},
  };
  for (const Case& c : cases) {
    const PrecedingIntermediateTests tests(spec.spec.intermediates, c.current);
    // Being named and declaring a selection are checked apart because any_ae has the first without
    // the second; `nearest` counts as a selection just as `keep` does.
    EXPECT_EQ(tests.is_named_intermediate(c.name), c.named)
        << c.current.value_or("-") << " " << c.name;
    EXPECT_EQ(tests.declares_selection(c.name), c.selection)
        << c.current.value_or("-") << " " << c.name;
  }

  // Inside the pair relation ae_lb, near_lb (declared later) is read as a
  // relation rather than as a named intermediate.
  const PreparationSpec derived(
      "{expr: 'SUM(x)', derivations: {x: {derivation: near_lb.LBORRES}, y: {derivation: ae.B}}}");
  const auto outside = derived.prepare();
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->derive_relations, (std::vector<std::string>{"ae"}));
  const auto inside = derived.prepare("ae_lb");
  ASSERT_TRUE(inside.has_value());
  EXPECT_EQ(inside->derive_relations, (std::vector<std::string>{"ae", "near_lb"}));

  const std::string step = "columns.X.derivation.aggregate.derivations";
  const PreparationSpec unselected(
      "{expr: 'SUM(x)', derivations: {x: {derivation: any_ae.AVAL}, y: {derivation: ae.B}}}");
  // From a column any_ae is in view but declares neither keep nor nearest, so the step is refused.
  // The diagnostic points at the derivations as a whole, not at the binding x that reads the name.
  EXPECT_EQ(prepared_or_error(unselected.prepare()),
            R"({"diagnostics":[{"context":{"intermediate":"any_ae","reason":"a derive step reads )"
            R"x(only named intermediates that declare a selection (keep or nearest)"},)x"
            R"("kind":"invalid_derive_step","paths":[")" + step + R"("]}]})");
  // With first_ae as the current intermediate, any_ae is declared later and no longer counts as
  // named. It is then taken as a relation, and the demand for a selection does not apply.
  EXPECT_TRUE(unselected.prepare("first_ae").has_value());
}

TEST(AggregatePreparation, RefusesANodeThatIsNoAggregate) {
  const PreparationSpec spec("{expr: 'SUM(ae.AVAL)'}");
  const PrecedingIntermediateTests tests(spec.spec.intermediates, std::nullopt);
  // This is the id of the expression under the aggregate: a valid node of the same tree, but of
  // another form. The refusal below therefore comes from the kind of node and not from a bad id.
  const AstNodeId expr = std::get<ast::AggregateNode>(ast_node(spec.spec.tree, spec.node()).form).value;
  const auto refused = prepare_aggregate(spec.spec.tree, expr, tests, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), spec_refusal());
}

}  // namespace
}  // namespace quelt
