// Relation reads written by hand for the plan tests: key terms, joins,
// windows, intermediate, aggregate and ODM reads, and a lab dataset that
// holds one of each.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/ast/specification.h"
#include "core/specification/windows/window_derivation.h"
#include "support/analyzed_declaration_builder.h"

namespace quelt::testing::relations {

using analysed::NodeKind;
using testing::DeclarationBuilder;
using testing::derive;
namespace bound = testing::bound;

// The term's form keeps its default; the expression and literal terms of `lab_declaration` set
// theirs. There column_term(0, 0) matches output column 0, USUBJID, with field 0 of EX, also
// USUBJID.
inline analysed::MatchTerm column_term(std::uint64_t position, std::uint64_t key_position) {
  analysed::MatchTerm term;
  term.position = position;
  term.key_position = key_position;
  return term;
}

// The join has a single key pair, whose first member is fixed at 0; a test needing more pairs must
// build its own join.
inline std::shared_ptr<const analysed::Join> join_on(std::uint64_t input, std::string name,
                                                     std::uint64_t column, std::uint64_t field) {
  auto join = std::make_shared<analysed::Join>();
  join->input = input;
  join->input_name = std::move(name);
  join->key_pairs = {{0, column}};
  join->field = field;
  return join;
}

// The join is shared, so several references can point at one join. `field` is set apart from the
// join's own `field`, and the two are not compared here.
inline analysed::Reference joined_ref(std::shared_ptr<const analysed::Join> join,
                                      std::uint64_t field) {
  analysed::Reference reference{analysed::Reference::Tag::JoinedField, 0, field, nullptr};
  reference.join = std::move(join);
  return reference;
}

inline analysed::NodeRef window_node(std::string label, analysed::WindowFunction function,
                                     std::uint64_t target,
                                     std::vector<std::uint64_t> local_values = {}) {
  // The kind follows from whether there are local values, and must be read before the call below
  // moves them away.
  const NodeKind kind = local_values.empty() ? NodeKind::Window : NodeKind::WindowWithValues;
  return bound::make_node(
      kind, std::move(label),
      analysed::node::Window{std::make_shared<const analysed::WindowFunction>(std::move(function)),
                             std::move(local_values)},
      target);
}

// `position` counts intermediates in the order they were added: (1, 3) in `lab_declaration` reads
// field 3, AVAL, of the second one, PRIOR.
inline analysed::NodeRef intermediate_field(std::string label, std::uint64_t position,
                                            std::uint64_t field) {
  return bound::make_node(NodeKind::IntermediateFieldRead, std::move(label),
                          analysed::node::IntermediateField{position, field});
}

// The read is taken by value and frozen behind a shared pointer to const, so later changes to the
// caller's copy do not reach the node.
inline analysed::NodeRef aggregate_node(std::string label, analysed::AggregateRead read) {
  return bound::make_node(
      NodeKind::AggregateRead, std::move(label),
      analysed::node::Aggregate{std::make_shared<const analysed::AggregateRead>(std::move(read))});
}

inline analysed::NodeRef odm_node(std::string label, analysed::OdmItemRead read) {
  return bound::make_node(
      NodeKind::OdmItemRead, std::move(label),
      analysed::node::OdmItem{std::make_shared<const analysed::OdmItemRead>(std::move(read))});
}

// Without a handler, `conversion_handler` stays empty, which differs from a handler with an empty
// name.
inline std::shared_ptr<const analysed::DeriveBinding> derive_binding(
    std::string name, analysed::NodeRef derivation,
    std::optional<std::string> handler = std::nullopt) {
  auto binding = std::make_shared<analysed::DeriveBinding>();
  binding->name = std::move(name);
  binding->derivation = std::move(derivation);
  binding->conversion_handler = std::move(handler);
  return binding;
}

// A lab dataset: a keyed exposure lookup with `between` and `filter`, the
// previous visit from the output rows (SELF), a pair with derivations, a
// baseline flag, a grouped mean and an ODM read.
inline DeclarationBuilder lab_declaration() {
  DeclarationBuilder b;
  // What follows refers to fields, inputs and columns by their place in these lists, so inserting
  // an entry shifts the numbers below. EX is input 0 and ODM input 1; among the output columns ADT
  // is 2, AVAL 3 and TRTSDT 4. The numbers after the names are value kinds: 0 for text, 2 for
  // float, 3 for date.
  b.own_fields({{"USUBJID", ColumnType::Str},
                {"PARAMCD", ColumnType::Str},
                {"LBDT", ColumnType::Date},
                {"LBSTRESN", ColumnType::Float},
                {"TRTSDT", ColumnType::Date}})
      .input("EX", {{"USUBJID", ColumnType::Str},
                    {"EXTRT", ColumnType::Str},
                    {"EXSTDT", ColumnType::Date},
                    {"EXENDT", ColumnType::Date}})
      .input("ODM", {})
      .columns({"USUBJID", "PARAMCD", "ADT", "AVAL", "TRTSDT", "TRTA", "ABLFL", "PRIORVAL",
                "MEANAVAL", "LBSPEC", "PAIRVAL"},
               {0, 0, 3, 2, 3, 0, 0, 2, 2, 0, 2});

  analysed::BoundIntermediate exposure;
  exposure.name = "EXPOSURE";
  exposure.dataset_form = RelationSourceKind::Input;
  exposure.input = 0;
  exposure.key = {column_term(0, 0)};
  // The value looked up is output column 2, ADT; the bounds are fields 2 and 3 of the EX record.
  exposure.range = analysed::Range{bound::column_ref(2), analysed::RangeBound{"EXSTDT", 2},
                                   analysed::RangeBound{"EXENDT", 3}};
  // The predicate's two reads are listed apart from its text: field 1 of the EX record is EXTRT,
  // and the current value is the row's USUBJID.
  exposure.filter =
      analysed::DonorFilter{{{analysed::FilterReadTag::RecordField, 1},
                             {analysed::FilterReadTag::CurrentValue, 0}},
                            bound::predicate("EXTRT != 'PLACEBO' and EX.USUBJID == USUBJID", {}),
                            {bound::column_ref(0)}};
  // Several exposures can pass key, range and filter; ordering on field 2, EXSTDT, decides which
  // one is last.
  exposure.selection = analysed::Selection{{{2, SortOrder{true, false}}}, KeepPolicy::Last};
  b.intermediate(exposure);

  analysed::BoundIntermediate prior;
  prior.name = "PRIOR";
  prior.dataset_form = RelationSourceKind::SelfRows;
  // The records are output rows themselves, so both sides of each term use the same column
  // numbers: USUBJID 0 and PARAMCD 1.
  prior.key = {column_term(0, 0), column_term(1, 1)};
  prior.selection = analysed::Selection{{{2, SortOrder{}}}, KeepPolicy::None};
  prior.require_match = true;
  b.intermediate(prior);

  DeclarationBuilder right;
  // The nested declaration counts its own columns from 0, so PAIRVAL is 1 here but 10 in the outer
  // one.
  right.columns({"PAIRKEY", "PAIRVAL"})
      .row_template(0, {derive(1, "PAIRVAL", bound::source_field("PAIRVAL", 1))});
  DeclarationBuilder per_record;
  per_record.columns({"CHG"}).row_template(
      0, {derive(0, "CHG", bound::formula("PAIRED.CHG", "AVAL - BASE", {bound::column_ref(0)}))});
  analysed::BoundIntermediate paired;
  paired.name = "PAIRED";
  paired.dataset_form = RelationSourceKind::Pair;
  paired.pair = analysed::NestedDeclaration{right.build(), {1}, 0};
  analysed::MatchTerm expression;
  expression.form = analysed::MatchTerm::Form::Expression;
  // operand_ref(0) points into the term's own `operands`, whose entry 0 is output column 0,
  // USUBJID.
  expression.expression = bound::formula("PAIRED.key", "upper(USUBJID)", {bound::operand_ref(0)});
  expression.operands = {analysed::KeyOperand{analysed::KeyOperand::Form::Column, 0}};
  analysed::MatchTerm literal;
  literal.form = analysed::MatchTerm::Form::Literal;
  // A literal term has no operands: the second part of the key is the text LB for every row.
  literal.literal = OwnedCell{std::string("LB")};
  literal.key_position = 1;
  paired.key = {expression, literal};
  // The outer AVAL, column 3, is bound beside the nested declaration that derives CHG.
  paired.derivations =
      analysed::IntermediateDerivations{{bound::column_ref(3)}, {per_record.build(), {0}, 1}};
  // The order of these calls numbers the intermediates: EXPOSURE 0, PRIOR 1, PAIRED 2. The
  // references in the row template and in PRIORVAL depend on it.
  b.intermediate(paired);

  analysed::WindowFunction baseline;
  baseline.function = WindowOperationCode::BaselineFlag;
  baseline.flag = 1;
  // These are output columns: groups by USUBJID and PARAMCD, ordered by ADT, with the operands
  // ADT, TRTSDT and AVAL in that order.
  baseline.group_by = {0, 1};
  baseline.order = {{2, false, NullsPlacement::Last}};
  baseline.operands = {2, 4, 3};
  baseline.filter = analysed::WindowFilter{{{analysed::FilterReadTag::CurrentValue, 3}},
                                           bound::predicate("AVAL is not missing", {})};

  analysed::OdmItemRead specimen;
  specimen.source = analysed::OdmItemSource::Input;
  specimen.input = 1;
  specimen.name = "ODM.LBSPEC";
  specimen.filter = bound::predicate("ItemGroupOID == 'LB'", {bound::operand_ref(7)});

  // The template skips positions 7 and 8, which get column derivations below. Each first number is
  // the output position, so LBSPEC is 9 although it is the eighth entry.
  b.row_template(0, {derive(0, "USUBJID", bound::source_field("USUBJID", 0)),
                     derive(1, "PARAMCD", bound::source_field("PARAMCD", 1)),
                     derive(2, "ADT", bound::source_field("LBDT", 2)),
                     derive(3, "AVAL", bound::source_field("LBSTRESN", 3)),
                     derive(4, "TRTSDT", bound::source_field("TRTSDT", 4)),
                     derive(5, "TRTA",
                            bound::formula("lb.TRTA.derivation", "EXPOSURE.EXTRT",
                                           {bound::intermediate_ref(0, 1)})),
                     derive(6, "ABLFL", window_node("lb.ABLFL.derivation", baseline, 6)),
                     derive(9, "LBSPEC", odm_node("lb.LBSPEC.derivation", specimen)),
                     derive(10, "PAIRVAL",
                            bound::formula("lb.PAIRVAL.derivation", "PAIRED.PAIRVAL",
                                           {bound::intermediate_ref(2, 1)}))});

  analysed::AggregateRead mean;
  mean.relation = analysed::AggregateRead::Relation::GroupedOutput;
  mean.name = "lb.MEANAVAL.aggregate";
  // Grouped by column 1, PARAMCD, reading column 3, AVAL.
  mean.group_by = {1};
  mean.reads = {3};
  mean.further_reads = {1};
  // The closing {0} lists the row templates the derivation applies to, here the only one.
  b.column_derivation(7, "PRIORVAL", intermediate_field("lb.PRIORVAL.derivation", 1, 3), {0});
  b.column_derivation(8, "MEANAVAL", aggregate_node("lb.MEANAVAL.derivation", mean), {0});
  b.keys({0, 1, 2});
  return b;
}

}  // namespace quelt::testing::relations
