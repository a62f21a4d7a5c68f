// The named relations of a resolved plan as the engine reads them: lookups
// over a declared input, the primary input or the dataset's own completed
// rows (SELF), derived intermediates with their donor regions, and pair
// relations joining two sides. The plan lowers every `key` entry into a
// selector part and every value of the current row a relation compares
// against into a current field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/collection_request.h"
#include "core/dataset/columnar/plan/handlers.h"
#include "core/dataset/columnar/plan/plan_view.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct JoinRead;
struct PadOperation;
struct TemporalVerbCall;

// A value of the current row that a key part reads: a column of the frame
// under construction, or a field of the current row's source rows read
// through a collection filter over the declared input `input` (none: the
// primary input).
struct RelationVariable {
  std::string name;
  bool collection = false;
  std::uint64_t column = 0;  // a frame column position when not a collection
  std::optional<std::uint64_t> input = std::nullopt;
  CollectionRequest request;  // for a collection; its column is the source column
  CollectionOrderRule order;
};

namespace selector_part {
// A variable the ordinary selector reads directly.
struct Plain {
  RelationVariable variable;
};
// A variable read in the general selector's second pass.
struct Variable {
  RelationVariable variable;
};
// A key expression lowered to a value node. Unless it reads the evaluation
// context itself, its record reads (kind 5) take the variables in list order.
struct Expression {
  std::uint32_t node = 0;
  std::vector<std::string> variables;
  bool reads_context = false;
};
struct Literal {
  OwnedCell value;
};
struct Padded {
  RelationVariable variable;
  std::shared_ptr<const PadOperation> padding;
};
// No value: evaluating it is an internal failure. `direct` marks a direct
// reference to the key column.
struct Unavailable {
  bool direct = false;
};
}  // namespace selector_part

struct SelectorPart {
  std::variant<selector_part::Plain, selector_part::Variable, selector_part::Expression,
               selector_part::Literal, selector_part::Padded, selector_part::Unavailable>
      form;
  std::uint64_t key_column = 0;  // a column of the relation's source
  std::string text;              // the part as written, for diagnostics
};

namespace current_field {
struct Column {
  std::uint64_t column = 0;
};
// A field of another relation of the current region, by its offset in the
// region's relations.
struct RelationField {
  std::uint32_t offset = 0;
  std::uint64_t column = 0;
};
struct Collection {
  RelationVariable variable;
};
struct Unavailable {};
}  // namespace current_field

struct CurrentField {
  std::variant<current_field::Column, current_field::RelationField, current_field::Collection,
               current_field::Unavailable>
      form;
};

// `between`: the current value against inclusive bounds of the source.
struct RelationRange {
  CurrentField value;
  std::optional<std::uint64_t> lower;
  std::optional<std::uint64_t> upper;
  std::optional<std::string> lower_text;
  std::optional<std::string> upper_text;
};

// A name of a relation filter: a field of the candidate (a source column)
// or the current field at `index` of the filter's current fields.
struct RelationFilterName {
  bool current = false;
  std::uint64_t index = 0;
};

// `filter`: a predicate node (its names sorted bytewise) with one entry per
// name, and the findings recorded when it was bound, which fail every
// selection of the relation.
struct RelationFilter {
  std::uint32_t node = 0;
  bool reads_current = false;
  std::vector<RelationFilterName> names;
  std::vector<CurrentField> current_fields;
  std::vector<Diagnostic> findings;
};

// `nearest`: the candidate whose `source` lies closest to `to`.
struct RelationNearest {
  SelectorPart reference;
  std::uint64_t source_column = 0;
  ValueKind source_type = ValueKind::Date;  // Date or DateTime
  std::shared_ptr<const TemporalVerbCall> difference;
  std::string spec_path;
};

struct RelationOrderTerm {
  std::uint64_t column = 0;
  bool descending = false;
  bool missing_first = false;
};

// `keep` with `order_by`.
struct RelationKeepRule {
  std::vector<RelationOrderTerm> terms;
  bool keep_last = false;
};

// A side of a pair: a relation of region 0 (by its offset in the region's
// relations) or a table (0 the primary input, n the declared input n - 1).
struct PairSideRef {
  bool relation = false;
  std::uint64_t index = 0;
};

struct PairKeyPart {
  // The left value is a column of the left completion's frame.
  bool completed = false;
  std::uint64_t left_position = 0;
  std::string spec_path;
  std::string source;
  // Counted after the left columns.
  std::uint64_t right_reference = 0;
};

// `inner_join`: one joined row per matching (left, right) pair.
struct PairDeclaration {
  PairSideRef left;
  std::vector<std::uint64_t> left_columns;
  PairSideRef right;
  std::vector<std::uint64_t> right_columns;
  std::vector<PairKeyPart> key_parts;
  std::vector<FieldDescriptor> joined_columns;
  bool left_completion = false;
  // A predicate node over the joined rows, whose reads are of kind 1.
  std::optional<std::uint32_t> filter;
  // The fields of the relation's frame a run copies into the input slot
  // `slot` (counted among the declared inputs, the pairs after them), where
  // lookups over the pair read them.
  std::vector<std::uint64_t> exposed;
  std::uint64_t slot = 0;
};



// A `unique` verification of an intermediate over its selected records.
struct RelationVerification {
  std::string spec_path;
  std::uint64_t sequence = 0;
  std::optional<std::string> id;
  std::vector<std::uint64_t> columns;
  bool warning = false;  // severity `warning` rather than `error`
};

struct RelationDeclaration {
  RelationSourceKind source = RelationSourceKind::PrimaryInput;
  std::uint64_t input = 0;  // Input(index)
  std::string dataset;      // the declared dataset name of a PrimaryInput source
  std::string name;         // the name its selectors carry
  std::string intermediate;  // the lookup's id
  std::vector<SelectorPart> key;
  std::optional<RelationRange> range;
  std::optional<RelationFilter> filter;
  std::optional<RelationNearest> nearest;
  std::optional<RelationKeepRule> keep;
  bool require_match = false;
  std::optional<OwnedCell> absent;
  // The fields the relation exposes: its stored fields, then for a derived
  // intermediate its derived fields.
  std::vector<FieldDescriptor> fields;
  // Derived intermediates: the current fields their derivations read, the
  // number of stored donor fields they expose, and whether a derivation
  // holds a node that keeps it off the donor path.
  bool derived = false;
  std::vector<CurrentField> current_fields;
  std::uint64_t stored_fields = 0;
  bool derivations_block_donor = false;
  std::vector<RelationVerification> verifications;
  std::optional<PairDeclaration> pair;
};

// A relation of the plan: its declaration, the donor region of a derived
// intermediate, the region that completes a pair's left rows, and its owner
// (kind 0 for the dataset's own relations, with the offset in region 0).
struct PlanRelation {
  RelationDeclaration declaration;
  std::optional<std::uint32_t> donor_region;
  std::optional<std::uint32_t> completing_region;
  std::uint8_t owner_kind = 0;
  std::uint64_t owner_index = 0;
  // Set for a join: names read through the relation read the join side's
  // row that matches the current row.
  std::shared_ptr<const JoinRead> join;
};

}  // namespace quelt
