// The records of a region's named intermediates: the lookup's source, its
// key as match operands, its range, nearest term, selection and absent
// value, the current row's values it reads, its donor filter, and the
// nested regions of its derivations and of a pair's right side.
#include <string>

#include "core/dataset/resolved/read_lowering.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

// Makes a fresh shared copy, so the plan's name does not depend on the declaration's string.
SharedText intermediate_name_text(const std::string& name) {
  return std::make_shared<const std::string>(name);
}

// Lowers one term of a key or of a nearest clause. The flag is raised but not cleared here, so a
// caller can pass the same flag over a whole list of terms.
std::expected<MatchOperand, ResolutionError> lower_match_term(PlanBuilder& builder,
                                                              const ReadScope& scope,
                                                              const analysed::MatchTerm& term,
                                                              bool& flag) {
  MatchOperand operand;
  // Set ahead of the switch because every form carries its key position, even a marker that holds
  // nothing else.
  QUELT_ASSIGN_OR_RETURN(operand.key_position, checked_u32(term.key_position));
  using Form = analysed::MatchTerm::Form;
  switch (term.form) {
    case Form::ColumnA:
    case Form::ColumnB:
      operand.tag =
          term.form == Form::ColumnA ? MatchOperandTag::Column : MatchOperandTag::DataColumn;
      // The tag tells the two column forms apart, while the source decides how the position is
      // read. With a source it is a field position and is kept as it stands; without one it is a
      // position among the output columns and must be turned into a column id through the scope.
      if (term.source.has_value()) {
        operand.column_kind = MatchColumnKind::SourceField;
        QUELT_ASSIGN_OR_RETURN(operand.column, checked_u32(term.position));
      } else {
        QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, term.position));
        operand.column_kind = MatchColumnKind::OutputColumn;
        operand.column = id.value;
      }
      return operand;
    case Form::Expression: {
      operand.tag = MatchOperandTag::Expression;
      // An expression that reads the current row is lowered as any
      // derivation; otherwise its reads are the term's own operands.
      const ReadContext context = term.reads_current_row
                                      ? ReadContext{read_context::Plain{}}
                                      : ReadContext{read_context::Key{term.operands}};
      QUELT_ASSIGN_OR_RETURN(operand.node,
                             lower_plan_reads(builder, scope, term.expression, context));
      // Records that the operand depends on the current row. lower_match_operands collects this
      // over its terms, and build_intermediate_record stores it as operand_flag.
      if (term.reads_current_row) flag = true;
      return operand;
    }
    case Form::Literal:
      operand.tag = MatchOperandTag::Literal;
      operand.literal = term.literal;
      return operand;
    case Form::Marker:
      operand.tag = MatchOperandTag::Marker;
      return operand;
  }
  internal_error("a match term's form");
}

}  // namespace

// The operands come back in the order of the terms, with one flag that is set if at least one term
// read the current row. An empty list gives no operands, and the first term that fails ends the
// work.
std::expected<LoweredMatchOperands, ResolutionError> lower_match_operands(
    PlanBuilder& builder, const ReadScope& scope, std::span<const analysed::MatchTerm> terms) {
  LoweredMatchOperands lowered;
  lowered.operands.reserve(terms.size());
  for (const analysed::MatchTerm& term : terms) {
    QUELT_ASSIGN_OR_RETURN(MatchOperand operand,
                           lower_match_term(builder, scope, term, lowered.flag));
    lowered.operands.push_back(std::move(operand));
  }
  return lowered;
}

// Turns a bound reference into a read by its tag: an operand index becomes a value read as it is,
// an output column is first translated to its column id, and a field of another intermediate is
// left to intermediate_field_read. Ranges, donor filters and the record's current reads all rely
// on it.
std::expected<PlanRead, ResolutionError> lower_field_ref(const ReadScope& scope,
                                                         const analysed::Reference& reference) {
  using Tag = analysed::Reference::Tag;
  switch (reference.tag) {
    case Tag::Operand: {
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t index, checked_u32(reference.index));
      return PlanRead{kValueRead, index, 0};
    }
    case Tag::Column: {
      QUELT_ASSIGN_OR_RETURN(const ColumnId id, output_column_id(scope, reference.index));
      return PlanRead{kColumnRead, id.value, 0};
    }
    case Tag::IntermediateField:
      return intermediate_field_read(scope, reference);
    case Tag::JoinedField:
      // A lookup's reads of the current row cannot open a join of their own.
      return std::unexpected(unsupported_at("contextual current read", 0));
  }
  internal_error("a bound reference's tag");
}

// The tested value is a full read resolved in the scope, whereas the bounds are bare positions. A
// bound that is not given leaves its member untouched, so a one-sided range keeps its open side.
std::expected<PlanRange, ResolutionError> lower_range(const ReadScope& scope,
                                                      const analysed::Range& range) {
  PlanRange lowered;
  QUELT_ASSIGN_OR_RETURN(lowered.value, lower_field_ref(scope, range.value));
  if (range.lower.has_value()) {
    QUELT_ASSIGN_OR_RETURN(lowered.lower, checked_u32(range.lower->position));
  }
  if (range.upper.has_value()) {
    QUELT_ASSIGN_OR_RETURN(lowered.upper, checked_u32(range.upper->position));
  }
  return lowered;
}

std::expected<PlanSelection, ResolutionError> lower_selection(
    const analysed::Selection& selection) {
  PlanSelection lowered;
  lowered.keep = selection.keep;
  lowered.order_terms.reserve(selection.order.size());
  // The sequence of the terms is kept, since an earlier order term outranks a later one.
  for (const analysed::OrderTerm& term : selection.order) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t position, checked_u32(term.column));
    lowered.order_terms.push_back(FieldOrderTerm{position, term.order});
  }
  return lowered;
}

// Builds the filter's predicate as a value node with one read for each entry of filter.reads, in
// the same order. For intermediate 5, a record field 2 becomes the field read (5, 2), and a
// current value 0 becomes whatever current_fields[0] lowers to.
std::expected<std::uint32_t, ResolutionError> lower_donor_filter(
    PlanBuilder& builder, const ReadScope& scope, std::uint32_t intermediate,
    const analysed::DonorFilter& filter) {
  // The predicate is needed for the draft and again for the text of the refusal below, so a null
  // one is stopped here.
  QUELT_CHECK(filter.predicate != nullptr, "a donor filter holds its predicate");
  NodeDraft draft = predicate_node_draft(filter.predicate);
  for (const analysed::FilterRead& read : filter.reads) {
    if (read.tag == analysed::FilterReadTag::RecordField) {
      QUELT_ASSIGN_OR_RETURN(const std::uint32_t field, checked_u32(read.value));
      draft.reads.push_back(PlanRead{kFieldRead, intermediate, field});
    } else if (read.tag == analysed::FilterReadTag::CurrentValue) {
      // The entry holds an index into current_fields, so it is tested before it is used: with two
      // fields, 0 and 1 pass and 2 is refused.
      if (read.value >= filter.current_fields.size()) {
        return std::unexpected(unsupported_at("current field outside the filter", read.value));
      }
      QUELT_ASSIGN_OR_RETURN(PlanRead lowered,
                             lower_field_ref(scope, filter.current_fields[read.value]));
      draft.reads.push_back(lowered);
    } else {
      return std::unexpected(ResolutionError{resolution_error::Unsupported{
          "named read inside the donor filter at " + filter.predicate->text}});
    }
  }
  // The node is appended last, after every read has been lowered, so a refused read returns before
  // the filter gets a node id.
  return append_value_node(builder, std::move(draft));
}

// Adds one entry per declared intermediate, in declaration order, with just its name, position and
// region. The plan's table then has a slot for each of them before the full records exist. A
// declaration without intermediates adds nothing.
ResolutionStatus append_intermediate_placeholders(PlanBuilder& builder, const ReadScope& scope) {
  const auto& intermediates = scope.declaration->intermediates;
  for (std::size_t position = 0; position < intermediates.size(); ++position) {
    PlanIntermediate placeholder;
    placeholder.name = intermediate_name_text(intermediates[position].name);
    QUELT_ASSIGN_OR_RETURN(placeholder.position, checked_u32(position));
    placeholder.region = scope.region;
    // None marks an entry whose source is not settled yet; build_intermediate_record picks the
    // real kind.
    placeholder.source_kind = IntermediateSource::None;
    builder.plan.intermediates.push_back(std::move(placeholder));
  }
  return {};
}

// Assembles the full record of one intermediate and returns it; storing it in the plan is left to
// the caller. `position` is the intermediate's place within its region's declaration, not its id
// in the plan. Parts the declaration leaves out keep their defaults in the record.
std::expected<PlanIntermediate, ResolutionError> build_intermediate_record(
    PlanBuilder& builder, const ReadScope& scope, const analysed::BoundIntermediate& intermediate,
    std::uint64_t position) {
  const analysed::AnalyzedDeclaration& declaration = *scope.declaration;
  PlanIntermediate record;
  record.region = scope.region;
  switch (intermediate.dataset_form) {
    case RelationSourceKind::Input: {
      // The region's first source is the primary input, so declared inputs are numbered from 1
      // after it. With first_source 5, input 2 is source 3 and gets the id 8, while the primary
      // input gets 5 itself.
      const std::uint64_t source = intermediate.input + 1;
      // With three inputs, 0 to 2 pass; input 3 is refused and reported as source 4, the number
      // that counts the primary input.
      if (intermediate.input >= declaration.inputs.size()) {
        return std::unexpected(unsupported_at("source outside the plan", source));
      }
      record.source_kind = IntermediateSource::Source;
      QUELT_ASSIGN_OR_RETURN(record.source_id, checked_u32(scope.first_source + source));
      break;
    }
    case RelationSourceKind::PrimaryInput:
      record.source_kind = IntermediateSource::Source;
      record.source_id = scope.first_source;
      break;
    // Output rows and pairs are not plan sources, so these two forms leave source_id at its
    // default.
    case RelationSourceKind::SelfRows:
      record.source_kind = IntermediateSource::OutputRows;
      break;
    case RelationSourceKind::Pair:
      record.source_kind = IntermediateSource::Pair;
      break;
  }
  QUELT_ASSIGN_OR_RETURN(record.position, checked_u32(position));
  record.name = intermediate_name_text(intermediate.name);

  QUELT_ASSIGN_OR_RETURN(LoweredMatchOperands key,
                         lower_match_operands(builder, scope, intermediate.key));
  record.key_operands = std::move(key.operands);
  record.operand_flag = key.flag;
  if (intermediate.nearest.has_value()) {
    // The nearest clause has a single target term, which is passed as a span of one so that it
    // follows the same rules as a key term.
    QUELT_ASSIGN_OR_RETURN(
        LoweredMatchOperands nearest,
        lower_match_operands(builder, scope, std::span(&intermediate.nearest->to, 1)));
    // Combined with the key's flag rather than assigned, so a nearest term that does not read the
    // current row cannot erase what the key reported.
    record.operand_flag = record.operand_flag || nearest.flag;
    record.nearest = std::move(nearest.operands.back());
  }

  if (intermediate.filter.has_value()) {
    // The filter's reads come first and those of the derivations follow: two of the former and
    // three of the latter take positions 0 to 1 and 2 to 4. A field wanted by both is listed
    // twice, as nothing is merged.
    for (const analysed::Reference& reference : intermediate.filter->current_fields) {
      QUELT_ASSIGN_OR_RETURN(PlanRead read, lower_field_ref(scope, reference));
      record.current_reads.push_back(read);
    }
  }
  if (intermediate.derivations.has_value()) {
    for (const analysed::Reference& reference : intermediate.derivations->current_reads) {
      QUELT_ASSIGN_OR_RETURN(PlanRead read, lower_field_ref(scope, reference));
      record.current_reads.push_back(read);
    }
    const analysed::NestedDeclaration& nested = intermediate.derivations->nested;
    // The derivations are lowered as a region of their own, and the record keeps just the id of
    // that region.
    QUELT_ASSIGN_OR_RETURN(
        record.derivation_region,
        nested_region_for(builder, nested.declaration, nested.value, nested.positions));
  }
  // The region is requested when the form is a pair and a declaration is present; otherwise
  // pair_region keeps its default.
  if (intermediate.dataset_form == RelationSourceKind::Pair && intermediate.pair.has_value() &&
      intermediate.pair->declaration != nullptr) {
    const analysed::NestedDeclaration& pair = *intermediate.pair;
    QUELT_ASSIGN_OR_RETURN(record.pair_region, nested_region_for(builder, pair.declaration,
                                                                 pair.value, pair.positions));
  }
  // Tested apart from the pair's own region, so a pair can have one of the two without the other.
  if (intermediate.dataset_form == RelationSourceKind::Pair && intermediate.pair_keys.has_value() &&
      intermediate.pair_keys->declaration != nullptr) {
    const analysed::NestedDeclaration& keys = *intermediate.pair_keys;
    QUELT_ASSIGN_OR_RETURN(record.pair_key_region, nested_region_for(builder, keys.declaration,
                                                                     keys.value, keys.positions));
  }
  if (intermediate.range.has_value()) {
    QUELT_ASSIGN_OR_RETURN(record.range, lower_range(scope, *intermediate.range));
  }
  if (intermediate.selection.has_value()) {
    QUELT_ASSIGN_OR_RETURN(record.selection, lower_selection(*intermediate.selection));
  }
  record.absent = intermediate.absent;
  // The bound form is copied into shared ownership, so the record does not depend on the lifetime
  // of the argument. Pointers inside the copy still refer to the same declarations.
  record.bound = std::make_shared<const analysed::BoundIntermediate>(intermediate);
  if (intermediate.filter.has_value()) {
    // The filter's field reads name the intermediate by its id in the plan, not by its position in
    // the region: with first_intermediate 4, position 2 gives id 6. This must agree with the slot
    // that append_intermediate_placeholders made for it.
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t id,
                           checked_u32(scope.first_intermediate + position));
    QUELT_ASSIGN_OR_RETURN(record.donor_filter,
                           lower_donor_filter(builder, scope, id, *intermediate.filter));
  }
  return record;
}

}  // namespace quelt::resolved
