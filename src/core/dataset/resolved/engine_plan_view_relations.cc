/*
 * Lowers one intermediate of a resolved plan into the relation the engine runs, and fills in the
 * value nodes that read one. lower_engine_relation picks a builder by origin and source kind:
 * join, pair or lookup. Each builder turns plan-wide ids of sources, columns and intermediates
 * into positions within one region, and returns an Unsupported error for a shape it cannot
 * express. lower_relation_read_node uses the same join key, range and keep lowering as the
 * builders, so a join's relation and its reads agree. The plan is only read; results leave by
 * return value or through the node passed in.
 */
#include "core/dataset/resolved/engine_plan_view_relations.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/ast/spec_path_keys.h"
#include "core/ast/specification.h"
#include "core/dataset/columnar/relations/joins.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/relation_plan.h"
#include "core/dataset/resolved/resolved_plan.h"
#include "core/expression/bound_expression.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt::resolved {

namespace {

using RelationRefusal = std::unexpected<ResolutionError>;

// The result can be returned as is from a function whose error type is ResolutionError, whatever
// its value type. The intermediate's name is dereferenced, so it must be set. A pair, though
// declared, gets an empty spec path like a join does.
RelationRefusal relation_refusal(const PlanIntermediate& intermediate, std::string_view what) {
  // A declared lookup is refused at its declaration; the relations a join,
  // an aggregate or an ODM read makes are placed by the read that needs them.
  const bool declared_lookup = intermediate.origin == IntermediateOrigin::Declared &&
                               intermediate.source_kind != IntermediateSource::Pair;
  return RelationRefusal(resolution_error::Unsupported{
      "the engine cannot read relation " + *intermediate.name + ": " + std::string(what),
      declared_lookup ? member_spec_path("intermediates", *intermediate.name) : std::string()});
}

// The terms keep the selection's order, so the first term still decides before the later ones.
RelationKeepRule engine_keep_rule(const PlanSelection& selection) {
  RelationKeepRule rule;
  for (const FieldOrderTerm& term : selection.order_terms) {
    rule.terms.push_back(
        RelationOrderTerm{term.field, term.order.descending, term.order.missing_first});
  }
  // Any policy other than Last lowers to false, so a new KeepPolicy value would need its own
  // handling here.
  rule.keep_last = selection.keep == KeepPolicy::Last;
  return rule;
}

// A value of the current row a relation compares against: a column of the
// relation's region (the output's, or the columns a lookup's derivations
// complete), a field of the driving record (read through the row's source
// rows) or a field of another relation of that region. `label` names the
// read and must outlive the plan view; the plan's shared name does.
std::optional<CurrentField> engine_current_field(const ResolvedPlan& plan, const PlanRead& read,
                                                 std::string_view label, std::uint32_t region = 0) {
  // Reads carry plan-wide ids and the result carries positions within the region, with the end of
  // each range excluded. With columns 10 to 14, a read of column 12 becomes position 2, while 14
  // gives nullopt, which callers turn into a refusal.
  const U32Range columns = plan.region_columns(region);
  const U32Range relations = plan.region_intermediates(region);
  switch (read.kind) {
    case kColumnRead:
      if (read.first < columns.first || read.first >= columns.end) return std::nullopt;
      return CurrentField{current_field::Column{read.first - columns.first}};
    // The position of a record field is passed on unchanged: it counts within the driving record,
    // not within the region's columns, so there is no range to test it against here.
    case kValueRead:
      return source_rows_field(label, read.first);
    case kFieldRead:
      if (read.first < relations.first || read.first >= relations.end) return std::nullopt;
      // An intermediate of another origin has no lowered relation to point at, so a field of it is
      // refused even inside the region. The range test comes first and keeps out ids of other
      // regions.
      if (!is_engine_relation(plan.intermediate(read.first))) return std::nullopt;
      return CurrentField{current_field::RelationField{read.first - relations.first, read.second}};
    default:
      return std::nullopt;
  }
}

// The names of a predicate node sorted bytewise, each with its read: the
// node's reads follow its distinct names in first-occurrence order.
std::expected<std::vector<PlanRead>, std::string_view> sorted_predicate_reads(
    const ResolvedPlan& plan, std::uint32_t node_id) {
  const ValueNode& node = plan.node(node_id);
  // The three tests run from the outside in: the node must hold a predicate at all, the reference
  // must be set, and its expression must be present before its identifiers are touched.
  const auto* predicate = std::get_if<analysed::PredicateRef>(&node.source);
  if (predicate == nullptr || *predicate == nullptr || (*predicate)->expression == nullptr) {
    return std::unexpected("a filter without its predicate");
  }
  const std::vector<std::string>& names = (*predicate)->expression->identifiers;
  const std::span<const PlanRead> reads = plan.node_reads(node_id);
  // The sort below uses one index for both lists, so a difference in length would pair names with
  // the wrong reads or run past the end of the reads.
  if (names.size() != reads.size()) {
    return std::unexpected("a filter whose names and reads differ in number");
  }
  // Positions are sorted instead of the names, which leaves the shared expression untouched and
  // keeps each read with its name. Names {"b", "a"} with reads {r0, r1} give order {1, 0} and so
  // the result {r1, r0}.
  std::vector<std::size_t> order(names.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<PlanRead> sorted;
  sorted.reserve(order.size());
  for (const std::size_t index : order) sorted.push_back(reads[index]);
  return sorted;
}

// Splits the filter's names into fields of the candidate record and values of the current row.
// Each entry of `names` is a flag and an index: false indexes the relation's own fields, true
// indexes `current_fields`. Sorted names a (own field 4), b and c (both columns) give {false, 4},
// {true, 0}, {true, 1} and two current fields. The caller must have seen that donor_filter is set.
std::expected<RelationFilter, ResolutionError> engine_relation_filter(
    const ResolvedPlan& plan, std::uint32_t id, const PlanIntermediate& intermediate) {
  RelationFilter filter;
  filter.node = *intermediate.donor_filter;
  auto reads = sorted_predicate_reads(plan, filter.node);
  if (!reads) return relation_refusal(intermediate, reads.error());
  for (const PlanRead& read : *reads) {
    // This test has to come before engine_current_field: the relation's own id can also lie in the
    // region's range, and the read would then be taken for a field of the current row.
    if (read.kind == kFieldRead && read.first == id) {
      filter.names.push_back(RelationFilterName{false, read.second});
      continue;
    }
    std::optional<CurrentField> field =
        engine_current_field(plan, read, *intermediate.name, intermediate.region);
    if (!field) return relation_refusal(intermediate, "a filter read of another region");
    filter.reads_current = true;
    // The size is taken before the push below, so it is the index the new field is about to get.
    // Swapping the two lines would shift each index by one.
    filter.names.push_back(RelationFilterName{true, filter.current_fields.size()});
    filter.current_fields.push_back(std::move(*field));
  }
  return filter;
}

std::expected<RelationRange, ResolutionError> engine_relation_range(
    const ResolvedPlan& plan, const PlanIntermediate& intermediate) {
  // The caller tests that a range is present; it is dereferenced here without a check.
  const PlanRange& range = *intermediate.range;
  std::optional<CurrentField> value = engine_current_field(plan, range.value, *intermediate.name);
  if (!value) return relation_refusal(intermediate, "a range over a value of another region");
  RelationRange lowered;
  lowered.value = std::move(*value);
  lowered.lower = range.lower;
  lowered.upper = range.upper;
  // The bound declaration supplies only the texts of the two ends. The limits themselves come from
  // the plan's range, so a one-sided range leaves the other text at its default.
  if (intermediate.bound != nullptr && intermediate.bound->range.has_value()) {
    const analysed::Range& declared = *intermediate.bound->range;
    if (declared.lower) lowered.lower_text = declared.lower->name;
    if (declared.upper) lowered.upper_text = declared.upper->name;
  }
  return lowered;
}

// A key term of a declared lookup: a column of the current row, a field of
// its driving record, or a literal.
std::expected<SelectorPart, ResolutionError> engine_selector_part(
    const PlanIntermediate& intermediate, const MatchOperand& operand,
    std::span<const FieldDescriptor> output_columns, std::uint32_t first_column) {
  SelectorPart part;
  part.key_column = operand.key_position;
  // The relation's name is the starting text. A column or record field replaces it with its
  // variable's name, while a literal keeps it.
  part.text = *intermediate.name;
  switch (operand.tag) {
    case MatchOperandTag::Column:
    case MatchOperandTag::DataColumn: {
      RelationVariable variable;
      // The column kind, not the tag, decides how a key column is read: an output column is
      // rebased to its region, any other kind is read from the driving record.
      if (operand.column_kind == MatchColumnKind::OutputColumn) {
        // The lower bound is tested first so that the subtraction cannot go below zero. With
        // first_column 8 and three columns, operand column 9 becomes position 1 and its name is
        // looked up there, while 11 gives 3 and is refused.
        if (operand.column < first_column || operand.column - first_column >= output_columns.size()) {
          return relation_refusal(intermediate, "a key over a column of another region");
        }
        variable.column = operand.column - first_column;
        variable.name = output_columns[variable.column].name;
      } else {
        variable.name = *intermediate.name;
        // A collection variable reads through the row's source rows. It carries the relation's
        // name as label and field name, and the operand's column unchanged.
        variable.collection = true;
        variable.request.label = *intermediate.name;
        variable.request.field_name = *intermediate.name;
        variable.request.column = operand.column;
      }
      part.text = variable.name;
      part.form = selector_part::Plain{std::move(variable)};
      return part;
    }
    case MatchOperandTag::Expression:
      return relation_refusal(intermediate, "a key expression");
    case MatchOperandTag::Marker:
    case MatchOperandTag::Absent:
      return relation_refusal(intermediate, "a key marker");
    // Every tag without a case above lands here and is read as a literal. A new MatchOperandTag
    // that is not a literal therefore needs its own case.
    default:
      part.form = selector_part::Literal{operand.literal};
      return part;
  }
}

// `nearest`: the `to` value read like a key part, and the measured field
// with its kind and difference, which the bound lookup holds.
std::expected<RelationNearest, ResolutionError> engine_relation_nearest(
    const PlanIntermediate& intermediate, std::span<const FieldDescriptor> output_columns,
    std::uint32_t first_column) {
  // `bound` is dereferenced unchecked: engine_lookup_relation refuses an intermediate without it
  // before it calls this.
  const std::optional<analysed::Nearest>& bound = intermediate.bound->nearest;
  if (!bound || bound->difference == nullptr) {
    return relation_refusal(intermediate, "a nearest clause without its difference");
  }
  RelationNearest nearest;
  // Going through engine_selector_part gives the reference value the same column rebasing and the
  // same refusals as a key part, so an expression or a marker is refused here too.
  QUELT_ASSIGN_OR_RETURN(nearest.reference, engine_selector_part(intermediate, intermediate.nearest,
                                                                 output_columns, first_column));
  nearest.source_column = bound->source;
  // The measured field is either a DateTime or a Date; the bound flag is the only thing that tells
  // them apart here.
  nearest.source_type = bound->datetime ? ValueKind::DateTime : ValueKind::Date;
  nearest.difference = bound->difference;
  nearest.spec_path = bound->spec_path;
  return nearest;
}

// A lookup whose records its derivations widen: the region that completes
// them over each donor record, whose columns are the donor's fields, the
// derived ones, which the relation exposes after its stored fields, and
// the values of the reading row the derivations read, which the region's
// parent link names and the relation hands in as its current fields.
std::expected<void, ResolutionError> engine_derived_fields(const ResolvedPlan& plan,
                                                           const PlanIntermediate& intermediate,
                                                           PlanRelation& relation) {
  // The declaration must already have its source and stored fields when this is called: the source
  // is tested next, and the field count below marks where the derived columns begin.
  RelationDeclaration& declaration = relation.declaration;
  const std::uint32_t region = *intermediate.derivation_region;
  // The donor records are a declared input's or the completed output rows.
  if (declaration.source != RelationSourceKind::Input &&
      declaration.source != RelationSourceKind::SelfRows) {
    return relation_refusal(intermediate, "derivations over another source than an input");
  }
  const std::size_t current_count =
      intermediate.bound != nullptr && intermediate.bound->derivations.has_value()
          ? intermediate.bound->derivations->current_reads.size()
          : 0;
  const std::optional<ParentLink>& parent = plan.region(region).parent;
  const std::size_t parent_count = parent ? parent->columns.size() : 0;
  // The bound lookup and the region's parent link must agree on how many values of the reading row
  // are handed in. The second test keeps the subtraction below from wrapping under zero.
  if (current_count != parent_count || current_count > intermediate.current_reads.size()) {
    return relation_refusal(intermediate, "derivations whose reads of the reading row differ");
  }
  // The derivations' reads of the current row follow the filter's. A field
  // of the row's record is read from the input that drives the row.
  const std::size_t first_read = intermediate.current_reads.size() - current_count;
  // With five current reads of which two belong to the derivations, this visits indexes 3 and 4
  // and leaves the first three to the filter. When the count is zero the loop does not run, so the
  // dereference of `derivations` inside it is reached only when they exist.
  for (std::size_t index = first_read; index < intermediate.current_reads.size(); ++index) {
    std::optional<CurrentField> field =
        engine_current_field(plan, intermediate.current_reads[index], *intermediate.name);
    if (!field) return relation_refusal(intermediate, "derivations over a value of another region");
    // Only a field of the driving record comes back in the collection form. source_rows_field does
    // not set its input, so it is set here; columns and relation fields need none.
    if (auto* record = std::get_if<current_field::Collection>(&field->form)) {
      record->variable.input = intermediate.bound->derivations->driver_input;
    }
    declaration.current_fields.push_back(std::move(*field));
  }
  const U32Range columns = plan.region_columns(region);
  // The count is taken before derived fields are appended and is later stored as stored_fields,
  // the position of the first derived field.
  const std::uint64_t stored = declaration.fields.size();
  if (columns.size() < stored) return relation_refusal(intermediate, "derivations without its fields");
  for (std::uint32_t column = columns.first + static_cast<std::uint32_t>(stored);
       column < columns.end; ++column) {
    // The columns the parent link names hold values of the reading row, already handed in as
    // current fields, so they are not exposed. With region columns 20 to 27, four stored fields
    // and parent column 25, the loop visits 24, 25 and 26 and appends 24 and 26, which makes six
    // fields.
    if (parent && std::find(parent->columns.begin(), parent->columns.end(), column) !=
                      parent->columns.end()) {
      continue;
    }
    const PlanColumn& entry = plan.columns[column];
    if (!entry.kind) {
      return relation_refusal(intermediate, "a derived field without a value kind");
    }
    declaration.fields.push_back(FieldDescriptor{*entry.name, *entry.kind});
  }
  declaration.derived = true;
  declaration.stored_fields = stored;
  relation.donor_region = region;
  return {};
}

// The verifications of a lookup or a pair over its records. Their findings
// are ordered by the plan word each carries: its intermediate's position.
void append_relation_verifications(const analysed::BoundIntermediate& bound,
                                   RelationDeclaration& declaration) {
  // Severity is reduced to a flag: true for a Warning, false for anything else. The records are
  // appended in declaration order.
  for (const analysed::IntermediateVerification& verification : bound.verifications) {
    declaration.verifications.push_back(RelationVerification{
        verification.name, verification.word, verification.identifier, verification.fields,
        verification.severity == VerificationSeverity::Warning});
  }
}

// Builds the relation of a declared lookup in steps that depend on each other: the region settles
// which columns and sources apply, the source settles the fields, then come key, range, nearest,
// filter and keep rule. Derivations are last because they extend the fields set earlier. The first
// refusal ends the work and no partial relation is returned.
std::expected<PlanRelation, ResolutionError> engine_lookup_relation(
    const ResolvedPlan& plan, std::uint32_t id, const PlanIntermediate& intermediate,
    std::span<const std::vector<FieldDescriptor>> source_fields,
    std::span<const FieldDescriptor> output_columns) {
  // The test here is what lets the helpers called below use the bound lookup without testing it
  // again.
  if (intermediate.bound == nullptr) return relation_refusal(intermediate, "no bound lookup");
  const analysed::BoundIntermediate& bound = *intermediate.bound;
  if (intermediate.pair_region || intermediate.source_kind == IntermediateSource::Pair) {
    return relation_refusal(intermediate, "a pair without its record");
  }

  PlanRelation relation;
  RelationDeclaration& declaration = relation.declaration;
  // A lookup that a lookup's derivations read belongs to the region that
  // completes them: its sources, inputs and key columns are that region's.
  const std::uint32_t region = intermediate.region;
  // Declared outside the branch because output_columns may be pointed at it below; the span must
  // not outlive this vector.
  std::vector<FieldDescriptor> region_columns;
  if (region != 0) {
    // A region other than 0 has no completed output rows to look into, so only a source of that
    // region is accepted.
    if (intermediate.source_kind != IntermediateSource::Source) {
      return relation_refusal(intermediate, "a lookup over another region's rows");
    }
    const U32Range columns = plan.region_columns(region);
    for (std::uint32_t column = columns.first; column < columns.end; ++column) {
      const PlanColumn& entry = plan.columns[column];
      if (!entry.kind) return relation_refusal(intermediate, "a key over a column of no value kind");
      region_columns.push_back(FieldDescriptor{*entry.name, *entry.kind});
    }
    output_columns = region_columns;
  }
  const U32Range sources = plan.region_sources(region);
  if (intermediate.source_kind == IntermediateSource::OutputRows) {
    declaration.source = RelationSourceKind::SelfRows;
    declaration.fields.assign(output_columns.begin(), output_columns.end());
  } else if (intermediate.source_kind == IntermediateSource::Source &&
             intermediate.source_id >= sources.first && intermediate.source_id < sources.end) {
    // The region's first source drives it and the others are its inputs, counted from zero. With
    // sources 3 to 6, source 3 is the primary input, 4 is input 0 and 5 is input 1.
    if (intermediate.source_id == sources.first) {
      declaration.source = RelationSourceKind::PrimaryInput;
    } else {
      declaration.source = RelationSourceKind::Input;
      declaration.input = intermediate.source_id - sources.first - 1;
    }
    // `source_fields` is indexed by the plan-wide source id, not by the position just computed for
    // `input`.
    declaration.fields = source_fields[intermediate.source_id];
  } else {
    return relation_refusal(intermediate, "a lookup over another region's rows");
  }
  declaration.name = *intermediate.name;
  declaration.intermediate = *intermediate.name;
  const std::uint32_t first_column = plan.region_columns(region).first;
  for (const MatchOperand& operand : intermediate.key_operands) {
    QUELT_ASSIGN_OR_RETURN(SelectorPart part,
                           engine_selector_part(intermediate, operand, output_columns, first_column));
    declaration.key.push_back(std::move(part));
  }
  if (intermediate.range) {
    QUELT_ASSIGN_OR_RETURN(declaration.range, engine_relation_range(plan, intermediate));
  }
  // Unlike range and filter, the nearest operand is not optional; the Absent tag stands for a
  // lookup without the clause.
  if (intermediate.nearest.tag != MatchOperandTag::Absent) {
    QUELT_ASSIGN_OR_RETURN(declaration.nearest,
                           engine_relation_nearest(intermediate, output_columns, first_column));
  }
  if (intermediate.donor_filter) {
    QUELT_ASSIGN_OR_RETURN(declaration.filter, engine_relation_filter(plan, id, intermediate));
  }
  if (intermediate.selection) declaration.keep = engine_keep_rule(*intermediate.selection);
  append_relation_verifications(bound, declaration);
  declaration.require_match = bound.require_match;
  declaration.absent = intermediate.absent;
  // This must follow the source and fields above, since it appends to the fields and records how
  // many were there before.
  if (intermediate.derivation_region) {
    QUELT_RETURN_IF_ERROR(engine_derived_fields(plan, intermediate, relation));
  }
  // The position within the owning region, not the plan-wide id: intermediate 7 in a region whose
  // intermediates start at 5 gets 2.
  relation.owner_index = id - plan.region_intermediates(region).first;
  return relation;
}

// A pair relation: the inner join of its two sides (declared inputs, read
// at their positions among the inputs) on its key, its filter over the
// joined records, and the region that completes its derivations over each
// of them. Its frame is what the run copies into the pair's input slot.
std::expected<PlanRelation, ResolutionError> engine_pair_relation(
    const ResolvedPlan& plan, std::uint32_t id, const PlanIntermediate& intermediate,
    std::span<const std::vector<FieldDescriptor>> source_fields) {
  // The tests short-circuit from left to right, so pair_record is looked at only when `bound` is
  // set. The two dereferences that follow rely on them.
  if (intermediate.bound == nullptr || !intermediate.bound->pair_record || !intermediate.pair_region) {
    return relation_refusal(intermediate, "a pair without its record");
  }
  const analysed::PairRecord& record = *intermediate.bound->pair_record;
  const std::uint32_t region = *intermediate.pair_region;
  const U32Range sources = plan.region_sources(0);
  const U32Range own = plan.region_sources(region);
  if (own.empty()) return relation_refusal(intermediate, "a pair without its record");
  // The first source of the output region is its driver, so there is one input fewer than sources:
  // four sources allow side inputs 0 to 2.
  const std::uint64_t inputs = sources.size() - 1;
  if (record.left.input >= inputs || record.right.input >= inputs) {
    return relation_refusal(intermediate, "a pair side outside the inputs");
  }
  PairDeclaration pair;
  // The shift by one turns a position among the inputs into one among the region's sources, where
  // place 0 is the driver's. Input 0 is therefore given as 1, on both sides.
  pair.left = PairSideRef{false, record.left.input + 1};
  pair.left_columns = record.left.fields;
  pair.right = PairSideRef{false, record.right.input + 1};
  pair.right_columns = record.right.fields;
  const std::uint64_t left_count = pair.left_columns.size();
  const std::uint64_t stored = left_count + pair.right_columns.size();
  const std::vector<FieldDescriptor>& joined = source_fields[own.first];
  // The joined record is the left fields followed by the right ones, so three and two must make
  // five. The key counts must match too, because the loop below uses one index for both lists.
  if (joined.size() != stored || record.keys.size() != intermediate.key_operands.size()) {
    return relation_refusal(intermediate, "a pair record of other fields");
  }
  // A key expression is a column of the region that completes the left
  // records, after their fields.
  const std::uint64_t completed_count =
      intermediate.pair_key_region ? plan.region_columns(*intermediate.pair_key_region).size() : 0;
  for (std::size_t index = 0; index < intermediate.key_operands.size(); ++index) {
    const MatchOperand& operand = intermediate.key_operands[index];
    // A left key is a stored left field or a column completed after them; the right key must lie
    // in the right part of the joined record. With three left fields, two right ones and four
    // completed columns, column 1 is a stored field, 3 is completed, 4 is refused, and
    // key_position must be 3 or 4. Without a key region the completed count is 0, so column 3 is
    // refused as well.
    const bool completed = operand.column >= left_count;
    if (operand.tag != MatchOperandTag::DataColumn ||
        operand.column_kind != MatchColumnKind::SourceField ||
        (completed && operand.column >= completed_count) || operand.key_position < left_count ||
        operand.key_position >= stored) {
      return relation_refusal(intermediate, "a pair key of no side columns");
    }
    pair.key_parts.push_back(PairKeyPart{completed, operand.column, record.keys[index].spec_path,
                                         record.keys[index].label, operand.key_position});
  }
  pair.left_completion = intermediate.pair_key_region.has_value();
  pair.joined_columns = joined;
  pair.filter = intermediate.donor_filter;
  pair.exposed = record.exposed;
  // Guards the dereference on the next line; this is a different member of the bound intermediate
  // from the pair_record tested at the top.
  if (!intermediate.bound->pair) return relation_refusal(intermediate, "a pair without its record");
  pair.slot = intermediate.bound->pair->value;

  PlanRelation relation;
  RelationDeclaration& declaration = relation.declaration;
  declaration.source = RelationSourceKind::Pair;
  declaration.name = *intermediate.name;
  declaration.intermediate = *intermediate.name;
  const U32Range columns = plan.region_columns(region);
  for (std::uint32_t column = columns.first; column < columns.end; ++column) {
    const PlanColumn& entry = plan.columns[column];
    if (!entry.kind) {
      return relation_refusal(intermediate, "a derived field without a value kind");
    }
    declaration.fields.push_back(FieldDescriptor{*entry.name, *entry.kind});
  }
  // The exposed positions index the declaration's fields, derived ones included, so they can be
  // tested only after the loop above has filled them.
  for (const std::uint64_t position : pair.exposed) {
    if (position >= declaration.fields.size()) {
      return relation_refusal(intermediate, "a pair exposing a field it does not hold");
    }
  }
  append_relation_verifications(*intermediate.bound, declaration);
  declaration.derived = true;
  declaration.stored_fields = stored;
  // The move comes after the last use of `pair`; the check of the exposed positions above still
  // reads it.
  declaration.pair = std::move(pair);
  relation.donor_region = region;
  // Stays empty when no key expression needs the left records completed, in agreement with
  // left_completion.
  relation.completing_region = intermediate.pair_key_region;
  relation.owner_index = id - plan.region_intermediates(0).first;
  return relation;
}

// A join record: the side it reads (none: the driver's own rows) and the
// key values of the current row, all output columns or all fields of the
// driving record.
std::expected<JoinRead, ResolutionError> engine_join_read(const ResolvedPlan& plan,
                                                         const PlanIntermediate& intermediate) {
  const U32Range sources = plan.region_sources(0);
  const U32Range columns = plan.region_columns(0);
  if (intermediate.source_kind != IntermediateSource::Source ||
      intermediate.source_id < sources.first || intermediate.source_id >= sources.end) {
    return relation_refusal(intermediate, "a join outside the output region's sources");
  }
  JoinRead read;
  if (intermediate.source_id != sources.first) {
    read.side = intermediate.source_id - sources.first - 1;
  }
  // Keys over the driving record are gathered apart from those over output columns. Their terms
  // carry 0 as the column, and the real columns go to key_source in the same order: record columns
  // 4 and 7 for key positions 0 and 1 give terms {0, 0}, {1, 0} and key_source {4, 7}.
  std::vector<std::uint64_t> record_keys;
  for (const MatchOperand& operand : intermediate.key_operands) {
    if (operand.tag != MatchOperandTag::Column)
      return relation_refusal(intermediate, "a join key of no column");
    if (operand.column_kind == MatchColumnKind::SourceField) {
      record_keys.push_back(operand.column);
      read.keys.push_back(JoinKeyTerm{operand.key_position, 0});
      continue;
    }
    if (operand.column < columns.first || operand.column >= columns.end) {
      return relation_refusal(intermediate, "a join key over a column of another region");
    }
    read.keys.push_back(JoinKeyTerm{operand.key_position, operand.column - columns.first});
  }
  if (!record_keys.empty()) {
    // Each operand adds one term to `keys`, but only record fields add to `record_keys`, so
    // unequal counts mean a mixture. Two terms with one record key are refused, since key_source
    // has to cover all terms or be left unset.
    if (record_keys.size() != read.keys.size()) {
      return relation_refusal(intermediate, "a join keyed on both columns and record fields");
    }
    read.key_source = std::move(record_keys);
  }
  return read;
}

std::expected<PlanRelation, ResolutionError> engine_join_relation(
    const ResolvedPlan& plan, std::uint32_t id, const PlanIntermediate& intermediate,
    std::span<const std::vector<FieldDescriptor>> source_fields) {
  // Also checks that the source lies within the output region, which the lookup in source_fields
  // below relies on.
  QUELT_ASSIGN_OR_RETURN(JoinRead read, engine_join_read(plan, intermediate));
  // The join side's checks read its candidates only: a filter naming the
  // current row has no engine form.
  if (intermediate.donor_filter) {
    for (const PlanRead& filter_read : plan.node_reads(*intermediate.donor_filter)) {
      if (filter_read.kind != kFieldRead || filter_read.first != id) {
        return relation_refusal(intermediate, "a join filter that reads the current row");
      }
    }
  }
  PlanRelation relation;
  RelationDeclaration& declaration = relation.declaration;
  // An unset side means that the join reads the driver's own rows, hence the primary input.
  if (read.side) {
    declaration.source = RelationSourceKind::Input;
    declaration.input = *read.side;
  } else {
    declaration.source = RelationSourceKind::PrimaryInput;
  }
  declaration.name = *intermediate.name;
  declaration.intermediate = *intermediate.name;
  declaration.fields = source_fields[intermediate.source_id];
  relation.owner_index = id - plan.region_intermediates(0).first;
  // `read` is moved from here, so its side must be consulted before this point.
  relation.join = std::make_shared<const JoinRead>(std::move(read));
  return relation;
}

// Gives null when the node's source is not a bound node, when that reference is empty, or when its
// payload is of another type; callers refuse all three alike. The pointer leads into the bound
// node and is valid only as long as that lives.
template <class Payload>
const Payload* bound_relation_payload(const ValueNode& node) {
  const auto* bound = std::get_if<analysed::NodeRef>(&node.source);
  if (bound == nullptr || *bound == nullptr) return nullptr;
  return std::get_if<Payload>(&(*bound)->payload);
}

// Without a record in the options the result is empty, and the join node then carries no lookup
// settings.
std::optional<JoinLookup> engine_join_lookup(const analysed::node::RelationOptions& options) {
  if (!options.record) return std::nullopt;
  return JoinLookup{options.record->name, options.record->absent, options.record->require_match};
}

}  // namespace

// Leaves the variable's input at its default; engine_derived_fields sets it afterwards where the
// reading row's driver has to be named.
CurrentField source_rows_field(std::string_view label, std::uint32_t column) {
  RelationVariable variable;
  variable.name = std::string(label);
  variable.collection = true;
  variable.request.label = label;
  variable.request.field_name = label;
  variable.request.column = column;
  return CurrentField{current_field::Collection{std::move(variable)}};
}

// Both the gate for lower_engine_relation and the test for whether a current-row read may point at
// another intermediate. Admitting a further origin here also requires a builder for it.
bool is_engine_relation(const PlanIntermediate& intermediate) {
  return intermediate.origin == IntermediateOrigin::Declared ||
         intermediate.origin == IntermediateOrigin::Join;
}

// The id must be of an intermediate that is_engine_relation accepts: this is a checked
// precondition, not a refusal. `source_fields` is indexed by plan-wide source id, and
// `output_columns` matters only to lookups. Origin is tested before source kind, so a join never
// reaches the pair or lookup builders.
std::expected<PlanRelation, ResolutionError> lower_engine_relation(
    const ResolvedPlan& plan, std::uint32_t id,
    std::span<const std::vector<FieldDescriptor>> source_fields,
    std::span<const FieldDescriptor> output_columns) {
  const PlanIntermediate& intermediate = plan.intermediate(id);
  QUELT_CHECK(is_engine_relation(intermediate), "a lookup or join record to lower");
  if (intermediate.origin == IntermediateOrigin::Join) {
    return engine_join_relation(plan, id, intermediate, source_fields);
  }
  if (intermediate.source_kind == IntermediateSource::Pair) {
    return engine_pair_relation(plan, id, intermediate, source_fields);
  }
  return engine_lookup_relation(plan, id, intermediate, source_fields, output_columns);
}

// Validates a node that reads one field of an intermediate and, for the join kinds, attaches a
// JoinNode to `lowered`. On a refusal `lowered` is left as it was, because its payload is assigned
// only at the end.
std::expected<void, ResolutionError> lower_relation_read_node(const ResolvedPlan& plan,
                                                              std::uint32_t id,
                                                              PlanValueNode& lowered) {
  const ValueNode& node = plan.node(id);
  const auto refuse = [&](std::string_view what) {
    return RelationRefusal(resolution_error::Unsupported{
        "the engine cannot run " + plan.node_label(id) + ": " + std::string(what)});
  };
  const std::span<const PlanRead> reads = plan.node_reads(id);
  // The size is tested first, so front() is never called on an empty span. The single read must
  // also name the same intermediate as the node's subject, whose record is used below.
  if (reads.size() != 1 || reads.front().kind != kFieldRead || reads.front().first != node.subject) {
    return refuse("a relation read without its one field read");
  }
  // A plain relation value needs no join of its own, so the node passes with its payload
  // untouched.
  if (node.kind == ValueNodeKind::RelationValue) return {};

  const PlanIntermediate& record = plan.intermediate(node.subject);
  if (record.origin != IntermediateOrigin::Join) return refuse("a join read of no join record");
  // Derives the keys and side afresh from the intermediate, by the same function
  // engine_join_relation uses, and adds the field this particular node wants.
  auto read = engine_join_read(plan, record);
  if (!read) return std::unexpected(std::move(read).error());
  auto join = std::make_shared<JoinNode>();
  join->read = std::move(*read);
  join->read.field = reads.front().second;
  if (record.range) {
    // `value` is tested before it is moved into the range, so a JoinRange is never built without
    // its value.
    std::optional<CurrentField> value = engine_current_field(plan, record.range->value, *record.name);
    if (!value) return refuse("a range over a value of another region");
    join->range = JoinRange{std::move(value), *record.name, record.range->lower, record.range->upper};
  }
  join->filter = record.donor_filter;
  if (record.selection) join->selection = engine_keep_rule(*record.selection);
  // An input join holds an ImplicitJoin payload; the remaining kinds must hold a JoinRead. Of
  // those only IntermediateJoin takes lookup settings, and the others leave `lookup` unset.
  if (node.kind == ValueNodeKind::InputJoin) {
    const auto* implicit = bound_relation_payload<analysed::node::ImplicitJoin>(node);
    if (implicit == nullptr) return refuse("an implicit join without its read");
    join->lookup = engine_join_lookup(implicit->options);
  } else {
    const auto* declared = bound_relation_payload<analysed::node::JoinRead>(node);
    if (declared == nullptr) return refuse("a join read without its join");
    if (node.kind == ValueNodeKind::IntermediateJoin) join->lookup = engine_join_lookup(declared->options);
  }
  // The join becomes const once it is handed over, so all changes to it must be made above this
  // line.
  lowered.payload = std::shared_ptr<const JoinNode>(std::move(join));
  return {};
}

}  // namespace quelt::resolved
