// The analysed declaration of one region of a derived dataset, as the plan
// build takes it: the region's own source and inputs, its declared columns,
// row templates, column derivations, intermediates, keys, order terms and
// verifications, with every derivation as a tree of bound nodes.
//
// Payloads are immutable and shared: the plan's value nodes point at the
// bound nodes, predicates and operations rather than copying them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/plan/plan_records.h"
#include "core/schema/derivation_kind_table.h"
#include "core/value/owned_cell.h"

namespace quelt {
enum class KeepPolicy : std::uint8_t;
enum class NullsPlacement : std::uint8_t;
enum class VerificationSeverity : std::uint8_t;
enum class WindowOperationCode : std::uint8_t;
struct BoundAggregate;
struct BoundExpression;
struct CallbackPayload;
struct ColumnFlagNode;
struct Diagnostic;
struct KernelOperation;
struct TemporalVerbCall;
struct VerificationRecord;
}  // namespace quelt

namespace quelt::binder {
struct OdmItemRead;
}  // namespace quelt::binder

namespace quelt::analysed {

struct BoundNode;
using NodeRef = std::shared_ptr<const BoundNode>;
struct AnalyzedDeclaration;
struct Join;
struct WindowFunction;
struct OdmItemRead;
struct AggregateRead;

// What a formula, flag, predicate or call argument reads: an operand of the
// derivation (index), an output column (index = its position), a field of
// an intermediate of the region (index = its position, field), or a field
// of the record a join finds (`join`, field).
struct Reference {
  enum class Tag : std::uint8_t {
    Operand = 0,
    Column = 1,
    IntermediateField = 2,
    JoinedField = 3
  };
  Tag tag = Tag::Column;
  std::uint64_t index = 0;
  std::uint64_t field = 0;
  std::shared_ptr<const Join> join;
};

// A compiled condition or formula with what its names read, in order. The
// companion list is the binder's and travels with the predicate unread.
struct Predicate {
  std::shared_ptr<const BoundExpression> expression;
  std::string text;
  std::vector<Reference> references;
  std::vector<std::string> companions;
};
using PredicateRef = std::shared_ptr<const Predicate>;

// The bound node kinds the plan build lowers, by their codes: the node of
// each family of built-in calls, from the family list, then the others.
#define QUELT_BOUND_NODE_KINDS(FAMILY, KIND)                                   \
  QUELT_BUILTIN_FAMILIES(FAMILY)                                               \
  KIND(Flag, 0)                                                                \
  KIND(FlagNegated, 1)                                                         \
  KIND(Case, 15)                                                               \
  KIND(Literal, 16)                                                            \
  KIND(SourceBinding, 17)                                                      \
  KIND(FlagWithValues, 20)                                                     \
  KIND(Formula, 21)                                                            \
  KIND(ProjectCall, 25)                                                        \
  KIND(Window, 26)                                                             \
  KIND(WindowWithValues, 27) /* a window over the derivation's local values */ \
  KIND(FirstAvailable, 28)                                                     \
  KIND(SourceFieldRead, 29)                                                    \
  KIND(IntermediateFieldRead, 30)                                              \
  KIND(RecordRead, 31)                                                         \
  KIND(ColumnRead, 32)                                                         \
  KIND(JoinedRecordRead, 2)                                                    \
  KIND(OdmItemRead, 3)                                                         \
  KIND(AggregateRead, 4)                                                       \
  KIND(ImplicitJoinRead, 18)                                                   \
  KIND(DeclaredRelationRead, 19)
#define QUELT_BOUND_NODE_KIND(family, node, node_code, ...) node = node_code,
#define QUELT_OTHER_BOUND_NODE_KIND(node, code) node = code,
enum class NodeKind : std::uint8_t {
  QUELT_BOUND_NODE_KINDS(QUELT_BOUND_NODE_KIND, QUELT_OTHER_BOUND_NODE_KIND)
};
#undef QUELT_BOUND_NODE_KIND
#undef QUELT_OTHER_BOUND_NODE_KIND

#define QUELT_BOUND_NODE_CODE(family, node, node_code, ...) node_code,
#define QUELT_OTHER_BOUND_NODE_CODE(node, code) code,
static_assert(kind_table::codes_distinct({QUELT_BOUND_NODE_KINDS(QUELT_BOUND_NODE_CODE,
                                                                 QUELT_OTHER_BOUND_NODE_CODE)}),
              "two bound node kinds share a code");
#undef QUELT_BOUND_NODE_CODE
#undef QUELT_OTHER_BOUND_NODE_CODE
#undef QUELT_BOUND_NODE_KINDS

// An operand of a lookup key's expression term: an output column or a
// value of the key.
struct KeyOperand {
  enum class Form : std::uint8_t { Column, Value };
  Form form = Form::Column;
  std::uint64_t index = 0;
};

// One term of a lookup key, matched against the key column at
// `key_position` of the looked-up records: a column of the current row
// (forms A and B; `source` names the source of a source field), an
// expression over its own key operands, a literal, or a marker.
struct MatchTerm {
  enum class Form : std::uint8_t { ColumnA, ColumnB, Expression, Literal, Marker };
  Form form = Form::ColumnA;
  std::optional<std::string> source;
  std::uint64_t position = 0;
  NodeRef expression;
  // Whether the expression reads the current row rather than its operands.
  bool reads_current_row = false;
  std::vector<KeyOperand> operands;
  OwnedCell literal;
  std::uint64_t key_position = 0;
};

// A donor field bounding a range, by name and position among the fields.
struct RangeBound {
  std::string name;
  std::uint64_t position = 0;
};
// `between`: the current row's value and the donor fields around it.
struct Range {
  Reference value;
  std::optional<RangeBound> lower;
  std::optional<RangeBound> upper;
};

// `nearest`: the current row's value the distance is measured to, the
// donor field measured (a date, or a datetime), and the difference that
// measures it in the declared unit, from the field to the value. The path
// names the clause in the findings of a value of the wrong kind.
struct Nearest {
  MatchTerm to;
  std::uint64_t source = 0;
  bool datetime = false;
  std::shared_ptr<const TemporalVerbCall> difference;
  std::string spec_path;
};

// Order terms over field positions and which of the ordered records is
// kept (the first unless the last is declared).
struct OrderTerm {
  std::uint64_t column = 0;
  SortOrder order;
};
struct Selection {
  std::vector<OrderTerm> order;
  KeepPolicy keep{};
};

// A read of a filter over other records: a field of those records (a donor
// field, or a value slot in a window filter), a value of the current row (an
// index into the current fields, or a window read index), or a read of a
// named relation, which the lowering refuses.
enum class FilterReadTag : std::uint8_t { RecordField = 0, CurrentValue = 1, NamedRelation = 2 };
struct FilterRead {
  FilterReadTag tag = FilterReadTag::RecordField;
  std::uint64_t value = 0;
};

namespace node {
struct Literal {
  OwnedCell value;
};
struct ColumnRead {
  std::uint64_t position = 0;
};
struct SourceFieldRead {
  std::uint64_t operand = 0;
};
// A field collected through the current row's records; the list picks one
// of several differing values.
struct RecordRead {
  std::string text;
  std::optional<std::vector<std::string>> list;
  std::uint8_t list_flag = 0;
  std::uint64_t operand = 0;
  PredicateRef filter;
};
// A selection answering with its child's value.
struct SourceBinding {
  std::string text;
  std::string handler_path;
  std::optional<OwnedCell> absent;
  NodeRef child;
  bool several_matches = false;
};
// One source of a `first_available`: a nested derivation, an output column,
// an operand, or a record read.
struct FirstAvailableItem {
  struct Record {
    std::string text;
    std::uint64_t operand = 0;
    PredicateRef filter;
  };
  struct Column {
    std::uint64_t position = 0;
  };
  struct Operand {
    std::uint64_t index = 0;
  };
  std::string name;
  std::variant<NodeRef, Column, Operand, Record> source;
};
struct FirstAvailable {
  std::string name;
  std::vector<std::shared_ptr<const FirstAvailableItem>> items;
  std::optional<OwnedCell> missing;
};
struct Formula {
  PredicateRef expression;
};
struct Flag {
  PredicateRef predicate;
  std::string path;
  std::shared_ptr<const ColumnFlagNode> values;
};
struct CaseBranch {
  PredicateRef condition;  // none for `otherwise`
  NodeRef result;
};
struct Case {
  std::vector<CaseBranch> branches;
};
// A project function call: the bound call, and per argument what it reads
// (none for a literal argument).
struct ProjectCall {
  std::shared_ptr<const CallbackPayload> call;
  std::vector<std::optional<Reference>> arguments;
};
// A value or text function. `code` is the date-text operation (impute 0
// and 1, precision 2, imputation_flag 3, to_date 4, date_text 5) or the
// temporal operation code.
struct Operation {
  std::shared_ptr<const KernelOperation> operation;
  std::string handler_path;
  std::vector<NodeRef> operands;
  std::uint8_t code = 0;
  bool cut = false;
  bool greatest = false;
  bool declares_missing = false;
  bool declares_unmapped = false;
  bool declares_no_match = false;
  bool declares_invalid = false;
  bool declares_fallback = false;
  bool declares_not_before = false;
  bool declares_not_after = false;
};
// A field of a named intermediate of the region.
struct IntermediateField {
  std::uint64_t position = 0;
  std::uint64_t field = 0;
};
// The record the read declares: its name, absent value and `require_match`.
struct ReadRecord {
  std::string name;
  std::optional<OwnedCell> absent;
  bool require_match = false;
};
// What a declared relation read or an implicit join may add to its join.
struct RelationOptions {
  std::optional<Range> range;
  PredicateRef filter;
  std::optional<Selection> selection;
  std::optional<ReadRecord> record;
};
// A read through a join (joined record read, declared relation read).
struct JoinRead {
  std::shared_ptr<const Join> join;
  RelationOptions options;
};
// A read of input `input` through its declared key.
struct ImplicitJoin {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> key_pairs;
  std::uint64_t input = 0;
  std::uint64_t field = 0;
  RelationOptions options;
};
struct Window {
  std::shared_ptr<const WindowFunction> function;
  // The value slot of each local value (a window with values only).
  std::vector<std::uint64_t> local_values;
};
struct OdmItem {
  std::shared_ptr<const OdmItemRead> read;
};
struct Aggregate {
  std::shared_ptr<const AggregateRead> read;
};
}  // namespace node

// A join: its source (form 0 the region's own source, 1 input `input`),
// its key pairs (key position on the joined side, output column position),
// the positions of the current source record's fields it matches on instead
// of output columns, the input's name and the field the read addresses.
struct Join {
  std::uint8_t source_form = 1;
  std::uint64_t input = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> key_pairs;
  std::optional<std::vector<std::uint64_t>> record_keys;
  std::string input_name;
  std::uint64_t field = 0;
};

// A window function over the rows of its partition. Reads are read
// indexes: below the output column count a column, above it a local value.
struct WindowOrderTerm {
  std::uint64_t read = 0;
  bool descending = false;
  NullsPlacement nulls{};
};
struct WindowFilter {
  std::vector<FilterRead> reads;
  PredicateRef predicate;
};
struct WindowFunction {
  std::vector<std::uint64_t> group_by;
  std::vector<WindowOrderTerm> order;
  std::optional<WindowFilter> filter;
  WindowOperationCode function{};  // row_number unless set
  // `include_current` of locf, `inclusive` of baseline_flag.
  std::uint8_t flag = 0;
  // The source of row_value and locf; the date, reference and source of
  // baseline_flag.
  std::vector<std::uint64_t> operands;
  std::int64_t offset = 0;
  // The fields of the driving record the window reads by its qualified
  // name, each with that name.
  std::vector<std::pair<std::uint64_t, std::string>> named_fields;
};

// Where an `odm` read finds its items: the own source, the declared input
// `input`, or no source at all.
enum class OdmItemSource : std::uint8_t { OwnSource = 0, Input = 1, None = 2 };
// What identifies the record an item belongs to: the dataset's keys, the
// standard record identity, the listed coordinates, or nothing.
enum class OdmRecordIdentity : std::uint8_t {
  DatasetKeys = 0,
  StandardIdentity = 1,
  Coordinates = 2,
  None = 3
};

// The ODM scope one row template gives a read that several templates share:
// the dataset the template's rows are read from, the coordinates that
// identify the item's record (none: the standard record identity) and the
// identity's form code (2 listed coordinates, 1 the standard identity).
struct OdmTemplateScope {
  std::string text;
  std::optional<std::vector<std::uint64_t>> list;
  std::uint64_t number = 0;
  friend bool operator==(const OdmTemplateScope&, const OdmTemplateScope&) = default;
};

// An `odm` read of one collected item.
struct OdmItemRead {
  // The binder's record, shared: the reader takes the item's OID and the
  // further texts from it. None for a read made by hand.
  std::shared_ptr<const binder::OdmItemRead> bound;
  OdmItemSource source = OdmItemSource::OwnSource;
  std::uint64_t input = 0;
  std::string name;
  OdmRecordIdentity identity = OdmRecordIdentity::StandardIdentity;
  std::vector<std::uint64_t> coordinates;
  PredicateRef filter;
  std::optional<std::vector<std::string>> events;
  std::optional<std::vector<std::string>> forms;
  std::optional<std::vector<std::string>> item_groups;
  // For a read shared by row templates of different ODM scopes (identity
  // None): one scope per row template position of the region.
  std::shared_ptr<const std::vector<OdmTemplateScope>> template_scopes;
};

// One `derivations` entry of an aggregate: evaluated per related record and
// converted to its declared type.
struct DeriveBinding {
  NodeRef derivation;
  std::uint64_t target = 0;
  std::uint8_t type = 0;
  std::optional<std::string> conversion_handler;
  OwnedCell companion;
  std::string name;
};

// An aggregate over the records of one relation: a keyed source (the own
// source, or input `input`), the completed output rows grouped by
// `group_by`, or the unkeyed own source.
struct AggregateRead {
  enum class Relation : std::uint8_t { Keyed, GroupedOutput, Unkeyed };
  // The binder's record, shared: the reduction reads its order terms and
  // options (separator, quantile, distinct) from it. None for a read made
  // by hand.
  std::shared_ptr<const BoundAggregate> bound;
  std::shared_ptr<const BoundExpression> reducer;
  Relation relation = Relation::Unkeyed;
  bool own_source = true;
  std::uint64_t input = 0;
  std::vector<MatchTerm> key;
  std::vector<std::uint64_t> group_by;
  std::string name;
  std::optional<Range> range;
  PredicateRef filter;
  std::vector<std::shared_ptr<const DeriveBinding>> derive;
  // The fields the reducer reads; the second list may repeat the first.
  std::vector<std::uint64_t> reads;
  std::vector<std::uint64_t> further_reads;
};

using NodePayload =
    std::variant<node::Literal, node::ColumnRead, node::SourceFieldRead, node::RecordRead,
                 node::SourceBinding, node::FirstAvailable, node::Formula, node::Flag, node::Case,
                 node::ProjectCall, node::Operation, node::IntermediateField, node::JoinRead,
                 node::ImplicitJoin, node::Window, node::OdmItem, node::Aggregate>;

struct BoundNode {
  NodeKind kind = NodeKind::Literal;
  // The operation's rendered spec path: the node's name and the prefix of
  // its handler names.
  std::string label;
  std::uint64_t target = 0;
  NodePayload payload;

  BoundNode();
  BoundNode(NodeKind node_kind, std::string node_label, NodePayload node_payload);
  BoundNode(const BoundNode&);
  BoundNode(BoundNode&&) noexcept;
  BoundNode& operator=(const BoundNode&);
  BoundNode& operator=(BoundNode&&) noexcept;
  ~BoundNode();
};

// A field of a source: its name and value kind, none where no kind is
// known.
struct Field {
  std::string name;
  std::optional<ColumnType> kind = std::nullopt;
};
// The column type of a value-kind byte (str 0, int 1, float 2, date 3,
// datetime 4); none for any other byte.
std::optional<ColumnType> column_type_of_kind(std::uint8_t kind);
struct Input {
  std::string name;
  std::vector<Field> fields;
};

struct TemplateNaming {
  std::string name;
  std::vector<std::pair<std::string, std::uint64_t>> fields;
};

// How a row template is driven: ungrouped over the own source, grouped
// over it, on the key grain, by a named intermediate, or by an input. The
// numbers are the declaration's form codes.
enum class TemplateForm : std::uint32_t {
  Ungrouped = 0,
  Grouped = 1,
  KeyGrain = 2,
  Intermediate = 3,
  Input = 4,
};

// The record that drives an intermediate or input template; its own form
// gives the grouping (ungrouped, its grouping positions, or the key grain).
struct DriverRecord {
  TemplateForm form = TemplateForm::Ungrouped;
  std::vector<std::uint64_t> grouping;
};

// `unconvertible`: the position among the declaration's unconvertible
// entries of the substitute the derivation declares; none takes the entry
// the declaration names for its column.
struct TemplateDerivation {
  NodeRef expression;
  std::uint64_t target = 0;
  std::string target_name;
  std::optional<std::uint64_t> unconvertible{};
};

struct BoundRowTemplate {
  TemplateForm form = TemplateForm::Ungrouped;
  std::vector<std::uint64_t> grouping;
  std::uint64_t intermediate = 0;  // an intermediate driver
  std::uint64_t source = 0;        // a driven template: 0 the own source, k input k
  std::shared_ptr<const DriverRecord> driver;
  std::vector<Reference> group_by;
  PredicateRef filter;
  std::vector<TemplateDerivation> derivations;
  // Where the template is declared; empty for the implicit key-grain one.
  std::string spec_path = {};
};

struct BoundColumnDerivation {
  NodeRef expression;
  std::uint64_t target = 0;
  std::string target_name;
  std::vector<std::uint64_t> templates;
  // Every listed template is served under the default scope.
  bool uniform = false;
  // As a template derivation's.
  std::optional<std::uint64_t> unconvertible{};
};

struct UnconvertibleEntry {
  std::string handler_name;
  OwnedCell substitute;
};

// A `unique` verification of an intermediate's records.
struct IntermediateVerification {
  std::string name;
  std::vector<std::uint64_t> fields;
  std::optional<std::string> identifier;
  std::uint64_t word = 0;
  VerificationSeverity severity{};
};

// A donor filter: its reads, its predicate and the current row's values it
// reads (by index from its tag-1 reads).
struct DonorFilter {
  std::vector<FilterRead> reads;
  PredicateRef predicate;
  std::vector<Reference> current_fields;
};

// The per-record derivations of an intermediate, or the right side of a
// pair: the nested declaration with the parent's columns and value.
struct NestedDeclaration {
  std::shared_ptr<const AnalyzedDeclaration> declaration;
  std::vector<std::uint64_t> positions;
  std::uint64_t value = 0;
};
// `driver_input` is the declared position of the input whose record the
// rows reading the lookup hand in (none for the base input), which the
// current reads that are operands read.
struct IntermediateDerivations {
  std::vector<Reference> current_reads;
  NestedDeclaration nested;
  std::optional<std::uint64_t> driver_input = std::nullopt;
};

// A side of a pair relation: the input of the region it reads, by its
// position among the inputs, and that input's fields the pair record
// holds, in record order.
struct PairSide {
  std::uint64_t input = 0;
  std::vector<std::uint64_t> fields;
};
// A key entry of a pair relation, as its findings name it.
struct PairKeyText {
  std::string spec_path;
  std::string label;
};
// A pair relation's record: its left (`dataset`) and right (`inner_join`)
// sides, the texts of its key entries in key order, and the positions in
// the pair's frame of the fields it exposes, which the run copies into the
// input slot the pair's lookups read.
struct PairRecord {
  PairSide left;
  PairSide right;
  std::vector<PairKeyText> keys;
  std::vector<std::uint64_t> exposed;
};

// A named intermediate: a lookup of records of input `input`, of the
// region's own source, of the completed output rows (`SELF`) or of a pair
// relation, with its key, range, nearest clause, filter, derivations,
// selection, absent value and verifications.
struct BoundIntermediate {
  std::string name;
  RelationSourceKind dataset_form = RelationSourceKind::PrimaryInput;
  std::uint64_t input = 0;
  std::optional<NestedDeclaration> pair;
  // A pair whose key holds expressions: the region that completes them over
  // each left record, after the left side's fields.
  std::optional<NestedDeclaration> pair_keys;
  std::optional<PairRecord> pair_record;
  std::vector<MatchTerm> key;
  std::optional<Range> range;
  std::optional<Nearest> nearest;
  std::optional<DonorFilter> filter;
  std::optional<IntermediateDerivations> derivations;
  std::optional<Selection> selection;
  std::optional<OwnedCell> absent;
  bool require_match = false;
  std::vector<IntermediateVerification> verifications;
  // Findings its binding recorded that the run reports once the output is
  // complete; none when there are none.
  std::shared_ptr<const std::vector<Diagnostic>> deferred_findings;
};

// A declared verification, numbered by its variant: 0 and 1 a grouped row
// count, 2 to 15 column checks, 16 and 17 deferred findings, 18 `assert`,
// 19 a read-only predicate, 20 `unique`, 21 `all_or_none`, 22 and 23 a whole
// row count. Only the fields of its variant are set: `required` is the
// required predicate of an `assert` or the one predicate of a read-only
// verification; `references` lists the further output columns a column
// verification reads. `record` is the compiled verification it was made
// from, whose parameters (values, bounds, patterns, fractions) the engine's
// check reads; none for a declaration built without one.
struct BoundVerification {
  std::uint8_t variant = 2;
  std::optional<std::vector<std::uint64_t>> group_by;
  PredicateRef filter;
  PredicateRef condition;
  PredicateRef required;
  std::vector<std::uint64_t> columns;
  std::vector<std::uint64_t> references;
  std::shared_ptr<const VerificationRecord> record;
};

struct VerificationEntry {
  std::shared_ptr<const BoundVerification> verification;
  std::string name;
};

struct ColumnVerifications {
  std::uint64_t column = 0;
  std::vector<VerificationEntry> entries;
};

struct AnalyzedDeclaration {
  std::vector<Field> own_fields;
  std::vector<Field> region_fields;
  std::vector<Input> inputs;
  std::vector<std::string> column_names;
  // May be shorter than the names; a column without a kind is undeclared.
  std::vector<std::uint8_t> column_kinds;
  std::vector<BoundIntermediate> intermediates;
  std::vector<BoundRowTemplate> row_templates;
  std::vector<std::optional<TemplateNaming>> template_namings;
  std::vector<BoundColumnDerivation> column_derivations;
  // One per declared substitute, by handler name.
  std::vector<UnconvertibleEntry> unconvertible_entries;
  // Output column name -> position in unconvertible_entries: the substitute
  // of the column's own derivation.
  std::map<std::string, std::uint64_t> unconvertible_index;
  std::vector<std::uint64_t> keys;
  std::vector<OrderTerm> order_terms;
  std::vector<ColumnVerifications> column_verifications;
  std::vector<VerificationEntry> dataset_verifications;
  // The names of the column and dataset verifications of severity warning.
  std::set<std::string> warning_names;
  std::vector<std::string> require_match_inputs;  // sorted
};

}  // namespace quelt::analysed
