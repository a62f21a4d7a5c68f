/*
 * Checks how the text of one column's derivation becomes nodes of the syntax tree. Each case wraps
 * a YAML fragment in a one-column document, decodes it to a Specification and starts from the root
 * node of that column's derivation, following node ids to operands, arms and ranges. What cannot
 * be lowered is expected as a placeholder node that carries a keyword, not as a decoding error.
 * Beside the node forms, the tests check the rendered document path of a node, including paths for
 * values that the document leaves out.
 */
#include "core/ast/specification.h"
#include "core/front_end/lowering/derivation_lowering.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/front_end/expressions/expression_references.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "support/specification_dump.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// One column whose derivation is the given YAML flow text.
struct Lowered {
  Specification spec;
  // The fragment is pasted in unchanged, so its own quotes decide whether YAML sees a text, a
  // number or a mapping. The column is named X, hence the paths that start with
  // columns.X.derivation. The YamlDocument is a temporary that is gone once construction ends, so
  // what the tests read later has to live in spec.
  explicit Lowered(const std::string& derivation)
      : Lowered(testing::YamlDocument("columns:\n  - name: X\n    derivation: " + derivation +
                                      "\n")) {}
  explicit Lowered(const testing::YamlDocument& yaml)
      : spec(decode_specification(yaml.document(), nullptr)) {
    // This also holds for fragments that end as placeholders: a derivation that is refused must
    // still leave a specification without a fault.
    EXPECT_EQ(testing::specification_fault(spec), "");
  }
  // The constructor writes exactly one column with a derivation, which is what this access relies
  // on.
  AstNodeId root() const { return spec.columns.at(0).derivation->node; }
  const AstNode& node(AstNodeId id) const { return spec.tree.nodes.at(id); }
  template <typename Form>
  const Form& form(AstNodeId id) const {
    // A node of another form records a failure and yields a static empty form, so the caller can
    // go on reading without a null pointer. ASSERT_NE would not compile here, since it returns
    // from the function without a value.
    const Form* found = node(id).get_if<Form>();
    EXPECT_NE(found, nullptr) << "node " << id;
    static const Form empty{};
    return found != nullptr ? *found : empty;
  }
  std::string path(AstNodeId id) const { return render_spec_path(spec.paths(), node(id).place.path); }
  // Flattens a node to a short text so that tables can compare kind and content in one string.
  // Literals name their kind before their value, which tells the integer 3 from the text 3.
  std::string describe(AstNodeId id) const {
    const AstNode& found = node(id);
    if (const auto* literal = found.get_if<ast::LiteralNode>()) {
      const LiteralSlot& slot = literal->literal;
      switch (slot.kind) {
        case LiteralKind::Null:
          return "null";
        case LiteralKind::Boolean:
          return slot.boolean ? "bool true" : "bool false";
        case LiteralKind::Integer:
          return "int " + slot.text;
        case LiteralKind::Float:
          // std::to_string writes six decimals, so 2.5 is expected as "float 2.500000" in the
          // tables.
          return "float " + std::to_string(slot.number);
        case LiteralKind::Text:
          return "text " + slot.text;
        case LiteralKind::Date:
          return "date " + slot.text;
        case LiteralKind::DateTime:
          return "datetime " + slot.text;
        default:
          return "other";
      }
    }
    if (const auto* name = found.get_if<ast::NameNode>()) return "name " + name->text;
    // The quotes make an empty keyword visible, as in placeholder ''.
    if (const auto* placeholder = found.get_if<ast::UnloweredNode>()) {
      return "placeholder '" + placeholder->keyword + "'";
    }
    if (const auto* expression = found.get_if<ast::ExpressionNode>()) {
      return expression->failed() ? "expression failed" : "expression";
    }
    // Forms without a case above are told apart only by their number, which is enough for a
    // mismatch to be readable.
    return "form " + std::to_string(ast_form_number(found));
  }
};

TEST(DerivationLowering, ScalarsAndTexts) {
  struct Case {
    const char* derivation;
    const char* node;
    const char* path;
  };
  // A quoted scalar is read again as an expression, so '3' gives the same integer as 3, and a text
  // literal needs a second pair of quotes inside the YAML ones. 1e999 is too large for a double
  // and therefore stays an expression instead of becoming a float. A mapping with one text key
  // hands that key to its placeholder and path; a sequence, two keys or a numeric key leave the
  // keyword empty and the path at the derivation.
  const Case cases[] = {
      {"3", "int 3", "columns.X.derivation"},
      {"'3'", "int 3", "columns.X.derivation"},
      {"'2.50'", "float 2.500000", "columns.X.derivation"},
      {"'1e999'", "expression", "columns.X.derivation"},
      {"\"'M'\"", "text M", "columns.X.derivation"},
      {"NULL", "null", "columns.X.derivation"},
      {"null", "null", "columns.X.derivation"},
      // A truth value is no value of a column: the expression keeps the
      // binder's refusal.
      {"'TRUE'", "expression failed", "columns.X.derivation"},
      {"TRUE", "bool true", "columns.X.derivation"},
      {"AGE", "name AGE", "columns.X.derivation.source"},
      {"'AGE +'", "expression failed", "columns.X.derivation"},
      {"[A, B]", "placeholder ''", "columns.X.derivation"},
      {"{a: 1, b: 2}", "placeholder ''", "columns.X.derivation"},
      {"{1: x}", "placeholder ''", "columns.X.derivation"},
      {"{interpolate: AGE}", "placeholder 'interpolate'", "columns.X.derivation.interpolate"},
      {"{str_pad: {width: 3}}", "placeholder 'str_pad'", "columns.X.derivation.str_pad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.derivation);
    const Lowered lowered(c.derivation);
    EXPECT_EQ(lowered.describe(lowered.root()), c.node);
    EXPECT_EQ(lowered.path(lowered.root()), c.path);
  }
  // The read of a bare name is a place the document does not write.
  const Lowered bare("AGE");
  EXPECT_TRUE(is_synthetic_spec_path(bare.spec.paths(), bare.node(bare.root()).place.path));
}

TEST(DerivationLowering, ExpressionReferencesByScope) {
  struct Case {
    const char* text;
    std::vector<std::string> references;
  };
  // A column read outside a call has scope 0, one inside MAX or SUM has scope 7. Both reads of AGE
  // in the first row are kept, since the same name in two scopes is two references.
  const Case cases[] = {
      {"AGE + MAX(AGE)", {"0 AGE", "7 AGE"}},
      {"SUM(DOSE)", {"7 DOSE"}},
      {"AGE + 1", {"0 AGE"}},
      {"1 + 2", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text sits between single quotes in the YAML, so a case must not contain a single quote
    // itself.
    const Lowered lowered(std::string("{aggregate: {expr: '") + c.text + "', derivations: {}}}");
    const auto& aggregate = lowered.form<ast::AggregateNode>(lowered.root());
    const auto& expression = lowered.form<ast::ExpressionNode>(aggregate.value);
    std::vector<std::string> seen;
    // The two lists run in parallel: the scope at an index belongs to the reference at the same
    // index.
    for (std::size_t index = 0; index < expression.references.size(); ++index) {
      seen.push_back(std::to_string(expression.reference_scopes[index]) + " " +
                     lowered.form<ast::NameNode>(expression.references[index].id).text);
    }
    EXPECT_EQ(seen, c.references);
  }
}

TEST(DerivationLowering, CallOperands) {
  {
    const Lowered lowered("{str_pad: {source: AESEQ, width: 3}}");
    const auto& call = lowered.form<ast::CallNode>(lowered.root());
    // Only source is an operand. The width is kept among the call's options, as the text 3.
    ASSERT_EQ(call.arguments.size(), 1u);
    EXPECT_EQ(call.arguments[0].tag, 1);
    EXPECT_EQ(lowered.describe(call.arguments[0].id), "name AESEQ");
    EXPECT_EQ(lowered.path(call.arguments[0].id), "columns.X.derivation.str_pad.source");
    EXPECT_EQ(call.options.width, "3");
  }
  {
    // A number is a valid operand under source here, whereas the sources list of the next block
    // turns its 7 into a placeholder.
    const Lowered lowered("{round_half_away_from_zero: {source: 2.5, digits: 1}}");
    const auto& call = lowered.form<ast::CallNode>(lowered.root());
    EXPECT_EQ(lowered.describe(call.arguments.at(0).id), "float 2.500000");
  }
  {
    const Lowered lowered("{greatest: {sources: [A, 7, B]}}");
    const auto& call = lowered.form<ast::CallNode>(lowered.root());
    std::vector<std::string> operands;
    for (const TaggedNodeId& argument : call.arguments) {
      EXPECT_EQ(argument.tag, 0);
      operands.push_back(lowered.describe(argument.id));
    }
    // The refused 7 keeps its place, so B is still the third operand.
    EXPECT_EQ(operands, (std::vector<std::string>{"name A", "placeholder ''", "name B"}));
  }
  {
    // Placeholders become names once each, at the operation's own path in the
    // shorthand form, at the `template` key when the mapping writes more.
    const Lowered shorthand("{str_template: '{SITE}-{SUBJ}-{SITE}'}");
    const auto& call = shorthand.form<ast::CallNode>(shorthand.root());
    // The template names SITE, SUBJ and SITE again: the repeat adds no operand, which leaves two
    // in order of first use.
    ASSERT_EQ(call.arguments.size(), 2u);
    EXPECT_EQ(shorthand.describe(call.arguments[1].id), "name SUBJ");
    EXPECT_EQ(shorthand.path(call.arguments[0].id), "columns.X.derivation.str_template");
    const Lowered written("{str_template: {template: '{A}', missing: ''}}");
    EXPECT_EQ(written.path(written.form<ast::CallNode>(written.root()).arguments.at(0).id),
              "columns.X.derivation.str_template.template");
    // A brace that is never closed yields no operand, but the operation still lowers to a call.
    const Lowered unclosed("{str_template: '{SITE'}");
    EXPECT_TRUE(unclosed.form<ast::CallNode>(unclosed.root()).arguments.empty());
  }
  {
    const Lowered lowered("{impute: {source: DT, type: date, fallback: null}}");
    const auto& call = lowered.form<ast::CallNode>(lowered.root());
    // The null fallback adds no operand; the one argument is source, with the same tag 1 as in
    // str_pad above.
    ASSERT_EQ(call.arguments.size(), 1u);
    EXPECT_EQ(call.arguments[0].tag, 1);
  }
}

TEST(DerivationLowering, OptionsAndDefaults) {
  struct Case {
    const char* derivation;
    bool lowers;
  };
  // One option that cannot be read refuses the whole operation instead of falling back to a
  // default. Words are matched by exact case, so ISO and Dense fail; the text 'no' is no truth
  // value, 2.0 is no integer group and the text '2' is no break. The last two rows leave options
  // out and still lower.
  const Case cases[] = {
      {"{mapping: {source: A, dict: {Y: 1}, case_sensitive: 'no'}}", false},
      {"{str_extract: {source: A, pattern: x, group: 2.0}}", false},
      {"{date_text: {source: A, forms: [ISO]}}", false},
      {"{rank: {method: Dense}}", false},
      {"{duration_value: {source: A}}", false},
      {"{impute: {source: A, type: date, day: middle}}", false},
      {"{cut: {source: A, breaks: ['2'], labels: [a]}}", false},
      {"{str_substr: {source: A}}", true},
      {"{shift: {source: A, type: date}}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.derivation);
    const Lowered lowered(c.derivation);
    EXPECT_EQ(lowered.node(lowered.root()).get_if<ast::UnloweredNode>() == nullptr, c.lowers);
  }

  // Returns the options by value, so last, mapping and named below may outlive the temporary
  // Lowered they were read from.
  auto options = [](const Lowered& lowered) {
    return lowered.form<ast::CallNode>(lowered.root()).options;
  };
  // Two breaks part the values into three ranges, hence three labels. The integer 1 is read as the
  // double 1.0.
  const Lowered cut("{cut: {source: A, breaks: [1, 2.5], labels: [a, b, c]}}");
  EXPECT_FALSE(options(cut).cut_closed_right);
  EXPECT_EQ(options(cut).breaks, (std::vector<double>{1.0, 2.5}));
  EXPECT_EQ(options(Lowered("{diff: {start: A, end: B, type: date, unit: day}}")).closed,
            ClosedSide::Right);
  EXPECT_TRUE(options(Lowered("{mapping: {source: A, dict: {Y: 1}}}")).case_sensitive);
  // The group is held as text, and group 0 stands in when the key is not written.
  EXPECT_EQ(options(Lowered("{str_extract: {source: A, pattern: x}}")).group, "0");
  EXPECT_EQ(options(Lowered("{str_extract: {source: A, pattern: x, group: 2}}")).group, "2");
  // A day given as a word and a day given as a number are both accepted: last is marked by the
  // Word form, while 15 is kept as its text. A time rule that is not written reads as Absent.
  const CallOptions last = options(Lowered("{impute: {source: A, type: date, day: last}}"));
  EXPECT_EQ(last.day.form, ImputeDay::Form::Word);
  EXPECT_EQ(last.time, TimeRule::Absent);
  EXPECT_EQ(options(Lowered("{impute: {source: A, type: date, day: 15}}")).day.text, "15");
  // Leaving out the unit does not refuse the shift; Absent records that none was written.
  EXPECT_EQ(options(Lowered("{shift: {source: A, type: date}}")).unit, DurationUnit::Absent);
  EXPECT_EQ(options(Lowered("{date_text: {source: A, forms: [iso, monyyyy]}}")).forms,
            (std::vector<DateForm>{DateForm::Iso, DateForm::MonYyyy}));

  // Substitute values: only those the operation admits are read.
  const CallOptions mapping =
      options(Lowered("{mapping: {source: A, dict: {Y: 1}, missing: M, unmapped: null, "
                      "no_match: Z, invalid: W}}"));
  EXPECT_EQ(mapping.missing.text, "M");
  // A substitute written as null is a value in its own right, of kind Null, and differs from one
  // that is not present.
  EXPECT_EQ(mapping.unmapped.kind, LiteralKind::Null);
  EXPECT_FALSE(mapping.no_match.present());
  EXPECT_FALSE(mapping.invalid.present());
  ASSERT_EQ(mapping.entries.size(), 1u);
  EXPECT_EQ(mapping.entries[0].value.kind, LiteralKind::Integer);
  EXPECT_EQ(mapping.entries[0].value.text, "1");
  // A dict written as a text instead of a mapping is kept as the name of a resource.
  const CallOptions named = options(Lowered("{mapping: {source: A, dict: sex_map}}"));
  EXPECT_EQ(named.dictionary_resource_text, "sex_map");
}

TEST(DerivationLowering, OwnShapedOperations) {
  {
    const Lowered lowered("{first_available: {sources: [A, 1, {variable: B, keep: first}]}}");
    const auto& node = lowered.form<ast::FirstAvailableNode>(lowered.root());
    ASSERT_EQ(node.sources.size(), 3u);
    // The number 1 is no source, yet its placeholder stays at index 1 so that paths and positions
    // agree with the document.
    EXPECT_EQ(lowered.describe(node.sources[1]), "placeholder 'source'");
    EXPECT_EQ(lowered.path(node.sources[1]), "columns.X.derivation.first_available.sources[1]");
    const auto& sourced = lowered.form<ast::SourceNode>(node.sources[2]);
    // Keys beside variable are recorded by name in options, so a reader can tell that keep was
    // written.
    EXPECT_EQ(sourced.options, std::vector<std::string>{"keep"});
    EXPECT_EQ(sourced.keep, 0);
    // Null and a plain text are treated differently: sources written as null refuses the
    // operation, while the text A lowers to a node with an empty list.
    const Lowered without("{first_available: {sources: null}}");
    EXPECT_EQ(without.describe(without.root()), "placeholder 'first_available'");
    const Lowered text("{first_available: {sources: A}}");
    EXPECT_TRUE(text.form<ast::FirstAvailableNode>(text.root()).sources.empty());
  }
  {
    const Lowered lowered(
        "[{when: 'A > 1', then: 1}, {when: 'A > 2'}, {otherwise: null, when: 'B'}, {then: 3}]");
    // A sequence is not an operation.
    EXPECT_EQ(lowered.describe(lowered.root()), "placeholder ''");
    const Lowered cased(
        "{case: [{when: 'A > 1', then: 1}, {when: 'A > 2'}, {otherwise: null, when: 'B'}, "
        "{then: 3}]}");
    // Every entry gives an arm, complete or not. The second lacks its then and gets a placeholder
    // as value. In the third, otherwise wins over the when beside it, so the arm has no condition
    // and its null is the value. The fourth has a then but no when and ends without a condition as
    // well.
    const auto& arms = cased.form<ast::CaseNode>(cased.root()).entries;
    ASSERT_EQ(arms.size(), 4u);
    EXPECT_TRUE(arms[0].condition);
    EXPECT_EQ(cased.describe(arms[1].value), "placeholder 'case'");
    EXPECT_FALSE(arms[2].condition);
    EXPECT_EQ(cased.describe(arms[2].value), "null");
    EXPECT_FALSE(arms[3].condition);
  }
  {
    // The shorthand gives only the condition, yet its path is the one the full mapping would have.
    // The default Y also gets a path, marked synthetic because the document does not write it; the
    // false value has no default.
    const Lowered lowered("{flag: 'AGE > 18'}");
    const auto& flag = lowered.form<ast::FlagNode>(lowered.root());
    EXPECT_EQ(lowered.path(flag.condition), "columns.X.derivation.flag.condition");
    EXPECT_EQ(flag.true_value.text, "Y");
    EXPECT_EQ(render_spec_path(lowered.spec.paths(), flag.true_value.path),
              "columns.X.derivation.flag.true_value");
    EXPECT_TRUE(is_synthetic_spec_path(lowered.spec.paths(), flag.true_value.path));
    EXPECT_FALSE(flag.false_value.present());
    // A written null replaces the default Y; it does not bring the default back.
    const Lowered nulled("{flag: {condition: 'A', true_value: null}}");
    EXPECT_EQ(nulled.form<ast::FlagNode>(nulled.root()).true_value.kind, LiteralKind::Null);
  }
  {
    const Lowered own("{aggregate: 'MAX(AGE)'}");
    const auto& aggregate = own.form<ast::AggregateNode>(own.root());
    // An aggregate over an unqualified column in shorthand form gets NoList; naming another
    // dataset, as in ADSL.AGE, gives None, and so does the mapping form with derivations below.
    EXPECT_EQ(aggregate.key_selector, KeySelector::NoList);
    EXPECT_EQ(own.path(aggregate.value), "columns.X.derivation.aggregate");
    const Lowered other("{aggregate: 'MAX(ADSL.AGE)'}");
    EXPECT_EQ(other.form<ast::AggregateNode>(other.root()).key_selector, KeySelector::None);
    const Lowered derived(
        "{aggregate: {expr: 'MAX(A)', derivations: {A: 'AGE', B: {type: float, derivation: X}}, "
        "distinct: 'yes'}}");
    const auto& fields = derived.form<ast::AggregateNode>(derived.root());
    EXPECT_EQ(fields.key_selector, KeySelector::None);
    // The text 'yes' is no truth value and reads as 0. The COUNT below writes no distinct and
    // reads as 2, so the two cases stay distinguishable.
    EXPECT_EQ(fields.distinct, 0);
    ASSERT_EQ(fields.fields.size(), 2u);
    // A derivation written as bare text leaves a placeholder, while the mapping form of B supplies
    // its type. Both fields are kept, in written order.
    EXPECT_EQ(derived.describe(fields.fields[0].derivation), "placeholder 'derivations'");
    EXPECT_EQ(fields.fields[1].type, FieldTypeCode::Float);
    EXPECT_EQ(derived.path(fields.value), "columns.X.derivation.aggregate.expr");
    const Lowered counted("{aggregate: 'COUNT(A)'}");
    EXPECT_EQ(counted.form<ast::AggregateNode>(counted.root()).distinct, 2);
  }
  {
    // Both spellings give an item node, and only its path tells them apart: the operation itself
    // for the shorthand, the item key for the mapping.
    const Lowered bare("{odm: VS.SYSBP}");
    const auto& odm = bare.form<ast::OdmNode>(bare.root());
    EXPECT_EQ(bare.path(odm.item), "columns.X.derivation.odm");
    const Lowered full("{odm: {item: VS.SYSBP, event: [V1, V2]}}");
    const auto& item = full.form<ast::OdmNode>(full.root());
    EXPECT_EQ(full.path(item.item), "columns.X.derivation.odm.item");
    EXPECT_EQ(item.events, (std::vector<std::string>{"V1", "V2"}));
  }
  {
    const Lowered lowered("{function: {name: dose_of, args: {dose: 10, unit: MG, list: [1]}}}");
    const auto& call = lowered.form<ast::FunctionNode>(lowered.root());
    // Arguments keep their written order. A number becomes a literal, a text a column name, and a
    // list a literal of none of the scalar kinds, which describe reports as other.
    ASSERT_EQ(call.arguments.size(), 3u);
    EXPECT_EQ(lowered.describe(call.arguments[0].node), "int 10");
    EXPECT_EQ(lowered.describe(call.arguments[1].node), "name MG");
    EXPECT_EQ(lowered.path(call.arguments[1].node), "columns.X.derivation.function.args.unit");
    EXPECT_EQ(lowered.describe(call.arguments[2].node), "other");
    EXPECT_TRUE(call.exact_form);
    EXPECT_TRUE(call.args_mapping);
    // A function with a name but no args still lowers, only without the exact form.
    const Lowered named("{function: {name: f}}");
    EXPECT_FALSE(named.form<ast::FunctionNode>(named.root()).exact_form);
  }
}

TEST(DerivationLowering, SourcesRangesKeysAndWindows) {
  {
    // A source mapping with nothing but a variable collapses to the same name node as the bare
    // text AGE. Any of the further keys below makes it a source node.
    const Lowered plain("{source: {variable: AGE}}");
    EXPECT_EQ(plain.describe(plain.root()), "name AGE");
    const Lowered options("{source: {variable: AGE, require_match: 'true', absent: null}}");
    const auto& sourced = options.form<ast::SourceNode>(options.root());
    // The text 'true' is no truth value, so the option stays false instead of being converted.
    EXPECT_FALSE(sourced.require_match);
    EXPECT_EQ(sourced.absent.kind, LiteralKind::Null);
    const Lowered unnamed("{source: {filter: 'A'}}");
    EXPECT_EQ(unnamed.describe(unnamed.root()), "placeholder 'source'");
    const Lowered ranged("{source: {variable: V, between: {lower: L}}}");
    const auto& range = *ranged.form<ast::SourceNode>(ranged.root()).between;
    // A range without a value still exists: a placeholder takes the place of the value, the
    // written lower bound is kept and the upper bound stays unset.
    EXPECT_EQ(ranged.describe(range.value), "placeholder 'between'");
    EXPECT_TRUE(range.lower);
    EXPECT_FALSE(range.upper);
  }
  {
    // The date variable first, ascending: the written order follows it and
    // nothing is kept aside.
    const Lowered ascending(
        "{baseline_flag: {date: ADT, reference: TRTSDT, source: AVAL, window: {order_by: [ADT, "
        "LBSEQ]}}}");
    const auto& window = ascending.form<ast::RowFunctionNode>(ascending.root());
    ASSERT_EQ(window.order_by.size(), 2u);
    EXPECT_EQ(ascending.path(window.order_by[1].node),
              "columns.X.derivation.baseline_flag.window.order_by[1]");
    EXPECT_TRUE(window.tie_break.empty());
    // Operands come in a fixed order, source before reference, although the document writes
    // reference first.
    EXPECT_EQ(ascending.describe(window.operands.at(0)), "name AVAL");
    EXPECT_EQ(ascending.describe(window.operands.at(1)), "name TRTSDT");
    const Lowered descending(
        "{baseline_flag: {date: ADT, reference: R, source: S, window: {order_by: [{variable: ADT, "
        "direction: desc}]}}}");
    const auto& kept = descending.form<ast::RowFunctionNode>(descending.root());
    // ADT is written as descending here, so it does not merge with the ordering by date: one term
    // stays in order_by and the written one goes to tie_break.
    EXPECT_EQ(kept.order_by.size(), 1u);
    EXPECT_EQ(kept.tie_break.size(), 1u);
    const Lowered unordered("{baseline_flag: {date: ADT, reference: R, source: S, window: {}}}");
    const auto& alone = unordered.form<ast::RowFunctionNode>(unordered.root());
    // With an empty window the date variable alone still orders the rows.
    EXPECT_EQ(alone.order_by.size(), 1u);
    EXPECT_TRUE(alone.tie_break.empty());
  }
  // Every window field is required and must be text.
  const Lowered no_reference("{baseline_flag: {date: A, source: S}}");
  EXPECT_EQ(no_reference.describe(no_reference.root()), "placeholder 'baseline_flag'");
  const Lowered numeric_source("{row_value: {source: 1, offset: 1}}");
  EXPECT_EQ(numeric_source.describe(numeric_source.root()), "placeholder 'row_value'");
  // A window still written as a name is not read as no window.
  const Lowered named("{rank: {window: by_subject}}");
  EXPECT_EQ(named.describe(named.root()), "placeholder 'rank'");
  // An empty mapping is enough for row_number, which needs neither operands nor an order. The rank
  // method still has a value, Competition, when none is written.
  const Lowered numbered("{row_number: {}}");
  const auto& numbering = numbered.form<ast::RowFunctionNode>(numbered.root());
  EXPECT_TRUE(numbering.operands.empty());
  EXPECT_TRUE(numbering.order_by.empty());
  EXPECT_EQ(numbered.form<ast::RowFunctionNode>(numbered.root()).method, RankMethod::Competition);
}

TEST(ArgumentRoles, KeysOfTheArgumentTables) {
  EXPECT_EQ(argument_role_of_key("sources"), ArgumentRole::Sources);
  EXPECT_EQ(argument_role_of_key("date"), ArgumentRole::Date);
  // Keys are matched by exact case, so Source has no role although source is an argument key.
  EXPECT_EQ(argument_role_of_key("Source"), ArgumentRole::None);
}

}  // namespace
}  // namespace quelt
