// The resolved plan of one derived dataset: flat tables of records that
// refer to each other by 32-bit positions. Each region (the output dataset,
// region 0, and every nested declaration) owns one contiguous block of every
// table. The plan is built once and only read afterwards; every read goes
// through the checked accessors below, and an id outside its table is a
// broken invariant.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/dataset/columnar/plan/check_declarations.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/resolved/analyzed_declaration.h"
#include "core/diagnostic/handler_count.h"
#include "core/plan/plan_records.h"
#include "core/schema/derivation_kind_table.h"

namespace quelt::resolved {

using SharedText = std::shared_ptr<const std::string>;

// A stored range [first, end) of one table.
struct U32Range {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t size() const { return end - first; }
  bool empty() const { return first >= end; }
  friend bool operator==(const U32Range&, const U32Range&) = default;
};

// What a value node or a check reads: a column (index: its ColumnId), a
// value (index: the value slot; second: the region's first ColumnId), a
// field (index: an intermediate id or join record; second: the field), or a
// window (index: the window).
using PlanRead = NodeRead;
inline constexpr ReadKind kColumnRead = ReadKind::Column;
inline constexpr ReadKind kValueRead = ReadKind::SourceField;
inline constexpr ReadKind kFieldRead = ReadKind::Relation;
inline constexpr ReadKind kWindowRead = ReadKind::Window;

// Operand roles beyond the ordinary operand, the `case` condition and the
// record filter.
inline constexpr std::uint8_t kCaseResult = 2;
inline constexpr std::uint8_t kFirstAvailableItem = 3;
// An aggregate's key expression node and its derive-binding nodes.
inline constexpr std::uint8_t kAggregateKey = 5;
inline constexpr std::uint8_t kDeriveBinding = 6;

struct ParentLink {
  std::vector<std::uint32_t> columns;
  std::uint32_t value = 0;
};

// The entries of the region, template, binding and check tables are named
// apart from the executor's views of them (quelt::PlanRegion, PlanTemplate,
// PlanBinding, PlanCheck), which the engine plan view builds from them.
struct RegionEntry {
  std::vector<std::uint32_t> handler_ids;
  std::vector<ColumnId> derived_columns;
  std::vector<analysed::Field> region_fields;
  std::vector<analysed::Input> inputs;
  std::optional<ParentLink> parent;
  U32Range sources;
  U32Range columns;
  U32Range templates;
  U32Range bindings;
  U32Range intermediates;
  U32Range steps;
  std::vector<std::string> require_match_inputs;
  std::uint32_t cell_offset = 0;
};

struct PlanSource {
  std::vector<analysed::Field> fields;
  SharedText name;  // none for a region's own source
};

// How many templates of the region complete a column in their row phase.
enum ColumnCompletion : std::uint8_t {
  kEveryTemplateCompletes = 0,
  kNoTemplateCompletes = 1,
  kSomeTemplatesComplete = 2,
};

struct PlanColumn {
  SharedText name;
  U32Range bindings;
  std::optional<ColumnType> kind = std::nullopt;  // none when undeclared
  ColumnCompletion completion = kEveryTemplateCompletes;
};

// The grouping of a template: none, grouping positions, or the key grain.
struct KeyGrainGrouping {
  friend bool operator==(const KeyGrainGrouping&, const KeyGrainGrouping&) = default;
};
using Grouping = std::variant<std::monostate, std::vector<std::uint32_t>, KeyGrainGrouping>;

// The per-template ODM item scope that may replace a scope key's text part.
struct ItemScope {
  std::string text;
  std::optional<std::vector<std::uint64_t>> list;
  std::uint64_t number = 0;
  friend bool operator==(const ItemScope&, const ItemScope&) = default;
};

// What drives a template's rows: a source (`driver_source`), or an
// intermediate (`driver_intermediate`) read over the rows of that source.
enum class TemplateDriver : std::uint32_t { Source = 0, Intermediate = 1 };

// What decides whether two templates can share one column binding.
struct ScopeKey {
  std::optional<ItemScope> item;
  Grouping grouping;
  TemplateDriver driver_kind = TemplateDriver::Source;
  std::uint32_t driver_intermediate = 0;
  std::uint32_t driver_source = 0;
};
bool same_scope(const ScopeKey& a, const ScopeKey& b);

// When a template's filter runs: on the key grain, before the windows,
// after them, or not at all.
enum FilterPhase : std::uint8_t {
  kKeyGrainFilter = 0,
  kOrdinaryFilter = 1,
  kPostWindowFilter = 2,
  kNoFilter = 3,
};

struct TemplateEntry {
  ScopeKey scope;
  std::optional<analysed::TemplateNaming> naming;
  std::uint32_t filter_node = 0;
  FilterPhase filter_phase = kNoFilter;
  SharedText name;
  U32Range row_bindings;
  std::uint32_t region = 0;
};

enum class BindingStage : std::uint8_t { Row = 0, Window = 1, Column = 2 };

// Where a binding's derivation is declared: on a row template, or on the
// column for every template.
enum BindingOrigin : std::uint32_t { kTemplateDerivation = 0, kColumnDerivation = 1 };

struct BindingEntry {
  std::vector<TemplateId> templates;
  ScopeKey scope;
  std::optional<analysed::UnconvertibleEntry> handler_entry;
  std::optional<std::uint32_t> handler;
  SharedText column_name;
  BindingOrigin origin_kind = kTemplateDerivation;
  std::uint32_t origin_position = 0;
  std::uint32_t derivation_position = 0;
  ColumnId column;
  std::uint32_t root_node = 0;
  BindingStage stage = BindingStage::Row;
};

// The binding that derives one (template, column) cell; none when no
// binding of the template derives the column.
struct PlanCell {
  std::optional<BindingId> binding;
};

// The payload a value node shares with the declaration: the bound node it
// was lowered from, a predicate, one `first_available` item, or one derive
// binding of an aggregate.
using NodeSource = std::variant<std::monostate, analysed::NodeRef, analysed::PredicateRef,
                                std::shared_ptr<const analysed::node::FirstAvailableItem>,
                                std::shared_ptr<const analysed::DeriveBinding>>;

// The payload a value node was lowered from, for the plan's text form. The
// numbers are the form's codes and never change. The payload of each family
// of built-in calls comes from the family list.
#define QUELT_VALUE_PAYLOADS(FAMILY, PAYLOAD) \
  QUELT_BUILTIN_FAMILIES(FAMILY)              \
  PAYLOAD(kLiteralPayload, 2)                 \
  PAYLOAD(kNoPayload, 3)                      \
  PAYLOAD(kKeyOperandPayload, 4)              \
  PAYLOAD(kRecordReadPayload, 5)              \
  PAYLOAD(kFormulaPayload, 6)                 \
  PAYLOAD(kFlagPayload, 7)                    \
  PAYLOAD(kCasePayload, 8)                    \
  PAYLOAD(kPredicatePayload, 9)               \
  PAYLOAD(kSourceBindingPayload, 23)          \
  PAYLOAD(kFirstAvailablePayload, 24)         \
  PAYLOAD(kProjectCallPayload, 25)            \
  PAYLOAD(kWindowPayload, 26)                 \
  PAYLOAD(kWindowWithReadsPayload, 27)        \
  PAYLOAD(kIntermediateFieldPayload, 28)      \
  PAYLOAD(kPlainJoinPayload, 29)              \
  PAYLOAD(kIntermediateJoinPayload, 30)       \
  PAYLOAD(kInputJoinPayload, 31)              \
  PAYLOAD(kAggregatePayload, 32)              \
  PAYLOAD(kOdmReadPayload, 33)                \
  PAYLOAD(kDeriveBindingPayload, 34)
#define QUELT_VALUE_PAYLOAD_CODE(family, node, node_code, plan_node, plan_code, payload, \
                                 payload_code, ...)                                     \
  payload = payload_code,
#define QUELT_OTHER_VALUE_PAYLOAD(payload, code) payload = code,
enum ValuePayload : std::uint8_t {
  QUELT_VALUE_PAYLOADS(QUELT_VALUE_PAYLOAD_CODE, QUELT_OTHER_VALUE_PAYLOAD)
};
#undef QUELT_VALUE_PAYLOAD_CODE
#undef QUELT_OTHER_VALUE_PAYLOAD

#define QUELT_FAMILY_PAYLOAD_CODE(family, node, node_code, plan_node, plan_code, payload, \
                                  payload_code, ...)                                      \
  payload_code,
#define QUELT_OTHER_PAYLOAD_CODE(payload, code) code,
static_assert(kind_table::codes_distinct({QUELT_VALUE_PAYLOADS(QUELT_FAMILY_PAYLOAD_CODE,
                                                               QUELT_OTHER_PAYLOAD_CODE)}),
              "two value payloads share a code");
#undef QUELT_FAMILY_PAYLOAD_CODE
#undef QUELT_OTHER_PAYLOAD_CODE
#undef QUELT_VALUE_PAYLOADS

struct ValueNode {
  ValueNodeKind kind = ValueNodeKind::Literal;
  ValuePayload payload = kNoPayload;
  NodeSource source;
  // The node's name: a view of the label held by `source`.
  std::string_view label;
  // The window index (kinds 24, 25) or intermediate id (26 to 31).
  std::uint32_t subject = 0;
  // The key operand (kKeyOperandPayload) or the target column
  // position (mapping).
  std::uint64_t value = 0;
  // Mapping: the declaration holds an unconvertible entry under the name.
  std::uint8_t unconvertible_entry = 0;
  U32Range operands;
  U32Range reads;
  U32Range handlers;
};

// One term of a lookup key as the executor matches it: a literal, a column
// of the current row (a column term, or the data form of one), the value of
// an expression node or a marker; Absent stands for an absent nearest term.
// The numbers are the plan's text form of the tags.
enum class MatchOperandTag : std::uint8_t {
  Literal = 0,
  Column = 7,
  DataColumn = 8,
  Expression = 10,
  Marker = 11,
  Absent = 12,
};
// What a column term reads: an output column, or a field of the current
// source record.
enum class MatchColumnKind : std::uint32_t { OutputColumn = 0, SourceField = 1 };

struct MatchOperand {
  MatchOperandTag tag = MatchOperandTag::Absent;
  OwnedCell literal;
  // Column reads: an output column with its ColumnId, or a source field
  // with the field position.
  MatchColumnKind column_kind = MatchColumnKind::OutputColumn;
  std::uint32_t column = 0;
  std::uint32_t node = 0;
  std::uint32_t key_position = 0;
};

struct PlanRange {
  std::optional<std::uint32_t> lower;
  std::optional<std::uint32_t> upper;
  PlanRead value;
};

// How one order term sorts its values.

// An order term over a field of a relation's records, or over an output
// column.
struct FieldOrderTerm {
  std::uint32_t field = 0;
  SortOrder order;
};
struct ColumnOrderTerm {
  ColumnId column;
  SortOrder order;
};

struct PlanSelection {
  std::vector<FieldOrderTerm> order_terms;
  KeepPolicy keep{};
};

// Where an intermediate record comes from.
enum class IntermediateOrigin : std::uint32_t {
  Declared = 0,
  Join = 1,
  UnkeyedAggregate = 2,
  KeyedAggregate = 3,
  GroupedAggregate = 4,
  OdmItem = 5,
};

// What an intermediate record reads.
enum class IntermediateSource : std::uint32_t {
  Source = 0,  // `source_id`
  None = 1,
  OutputRows = 2,
  GroupedOutput = 3,
  OwnRows = 4,  // the driving records of the current row, from `source_id`
  Pair = 5,
};

// A relation of a region: a named intermediate, or the record a join, an
// aggregate or an ODM read looks up for one read.
struct PlanIntermediate {
  std::vector<MatchOperand> key_operands;
  // What identifies the record in the current row: a filter's current
  // values, then the derivations' (an ODM read's identity values).
  std::vector<PlanRead> current_reads;
  // A grouped aggregate's group-by columns, then the further columns its
  // reducer reads.
  std::vector<ColumnId> columns;
  std::optional<PlanSelection> selection;
  std::optional<OwnedCell> absent;
  MatchOperand nearest;
  std::optional<std::uint32_t> donor_filter;
  std::optional<std::uint32_t> derivation_region;
  std::optional<std::uint32_t> pair_region;
  // The region that completes a pair's key expressions over its left side.
  std::optional<std::uint32_t> pair_key_region;
  IntermediateOrigin origin = IntermediateOrigin::Declared;
  std::uint32_t position = 0;
  IntermediateSource source_kind = IntermediateSource::None;
  std::uint32_t source_id = 0;
  SharedText name;
  std::shared_ptr<const analysed::BoundIntermediate> bound;
  std::optional<PlanRange> range;
  std::uint32_t region = 0;
  // An expression term of the key or nearest term reads the current row.
  bool operand_flag = false;
};

struct WindowOrderTerm {
  PlanRead read;
  bool descending = false;
  NullsPlacement nulls{};
};

// One window: its partition, order and operand reads, its filter node, the
// function with its flag and offset, and the window node's name.
struct WindowSlot {
  std::vector<PlanRead> partition;
  std::vector<WindowOrderTerm> order;
  std::vector<PlanRead> operands;
  std::optional<std::uint32_t> filter;
  WindowOperationCode function{};  // row_number unless set
  std::uint8_t flag = 0;
  std::int64_t offset = 0;
  SharedText name;
  std::uint32_t region = 0;
  // The driving record's fields read by name, each with its name.
  std::vector<std::pair<std::uint64_t, std::string>> named_fields;
};

enum class CheckOrigin : std::uint32_t {
  OutputKeys = 0,
  Intermediate = 1,
  Column = 2,
  Dataset = 3
};

// The declaration of a check: a bound verification, the key uniqueness, or
// an intermediate's uniqueness.
struct KeyUniqueness {};
using CheckDeclaration = std::variant<std::shared_ptr<const analysed::BoundVerification>,
                                      KeyUniqueness, analysed::IntermediateVerification>;

struct CheckEntry {
  CheckDeclaration declaration;
  std::vector<std::uint32_t> predicate_nodes;
  CheckOrigin origin = CheckOrigin::OutputKeys;
  std::uint32_t origin_id = 0;
  SharedText name;
  U32Range reads;
  std::int32_t evaluation_step = -1;
  std::uint32_t position = 0;
  CheckSeverity severity = CheckSeverity::Error;
  PlanCheckKind kind = PlanCheckKind::KeyColumn;
};

struct PlanHandler {
  SharedText name;
  HandlerKind kind = HandlerKind::Absent;
};

struct FunctionInvocation {
  std::shared_ptr<const CallbackPayload> call;
  std::uint32_t node = 0;
};

struct PlanStep {
  RowStage stage;
  std::uint32_t key_prefix = 0xFFFFFFFFu;
  std::uint8_t partition_reach = 0;
  std::uint8_t reach = 0;
  HandlerLevel handler_level = HandlerLevel::None;
  bool observed = false;
};

class ResolvedPlan {
 public:
  std::vector<RegionEntry> regions;
  std::vector<PlanSource> sources;
  std::vector<PlanColumn> columns;
  std::vector<TemplateEntry> templates;
  std::vector<BindingEntry> bindings;
  std::vector<PlanCell> cells;
  std::vector<ValueNode> nodes;
  std::vector<NodeOperand> operands;
  std::vector<PlanRead> reads;
  std::vector<std::uint32_t> node_handlers;
  std::vector<PlanIntermediate> intermediates;
  std::vector<WindowSlot> windows;
  std::vector<CheckEntry> checks;
  std::vector<PlanHandler> handlers;
  std::vector<FunctionInvocation> invocations;
  std::vector<PlanStep> steps;
  std::vector<ColumnId> output_keys;
  std::vector<ColumnOrderTerm> order_terms;

  ResolvedPlan();
  ResolvedPlan(ResolvedPlan&&) noexcept;
  ResolvedPlan& operator=(ResolvedPlan&&) noexcept;
  ~ResolvedPlan();

  const RegionEntry& region(std::uint32_t index) const;
  const PlanSource& source(std::uint32_t id) const;
  const PlanColumn& column(ColumnId id) const;
  const TemplateEntry& row_template(TemplateId id) const;
  const BindingEntry& binding(BindingId id) const;
  const ValueNode& node(std::uint32_t id) const;
  const PlanIntermediate& intermediate(std::uint32_t id) const;
  const WindowSlot& window(std::uint32_t index) const;
  const CheckEntry& check(CheckId id) const;
  const PlanHandler& handler(std::uint32_t id) const;

  U32Range region_sources(std::uint32_t index) const;
  U32Range region_columns(std::uint32_t index) const;
  U32Range region_templates(std::uint32_t index) const;
  U32Range region_bindings(std::uint32_t index) const;
  U32Range region_intermediates(std::uint32_t index) const;
  std::span<const std::uint32_t> region_handler_ids(std::uint32_t index) const;
  std::span<const ColumnId> region_derived_columns(std::uint32_t index) const;
  std::span<const PlanStep> region_steps(std::uint32_t index) const;
  U32Range template_row_bindings(TemplateId id) const;
  U32Range column_bindings(ColumnId id) const;
  std::span<const NodeOperand> node_operands(std::uint32_t id) const;
  std::span<const PlanRead> node_reads(std::uint32_t id) const;
  std::span<const std::uint32_t> node_handler_ids(std::uint32_t id) const;
  std::span<const PlanRead> check_reads(CheckId id) const;

  // The binding that completes column `column` for template `row_template`;
  // none for a column of another region or an unset cell.
  std::optional<BindingId> cell_binding(TemplateId row_template, ColumnId column) const;
  // The window index of a window node (kinds 24, 25).
  std::optional<std::uint32_t> node_window(std::uint32_t id) const;
  // 'node 4 (dm.AGE.derivation)'.
  std::string node_label(std::uint32_t id) const;
  // Whether the template is driven by a source that is region 0's driver.
  bool drives_from_output_driver(TemplateId id) const;
  // Whether `reference` is a position among the region's intermediates
  // whose intermediate was built from that position of its declaration.
  bool is_declared_intermediate(std::uint32_t region_index, std::uint64_t reference) const;
  // How many intermediates of region 0 read a pair relation.
  std::uint64_t output_pair_relations() const;
  // Each output key's position among region 0's columns.
  std::vector<std::uint64_t> output_key_positions() const;
};

// A stage as one 64-bit word: bits 0-7 the discriminant, bits 8-15 the
// self_rows flag, bits 32-63 the id.
std::uint64_t pack_row_stage(const RowStage& stage);
RowStage unpack_row_stage(std::uint64_t word);
// Whether two packed stages name the same step.
bool same_step(std::uint64_t a, std::uint64_t b);

}  // namespace quelt::resolved
