// The parts of a resolved plan that the row phase and the value-node
// evaluation read: regions, templates, bindings and value nodes. The plan
// answers them through PlanView; only the files that evaluate nodes include
// this header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/plan/plan_records.h"
#include "core/schema/derivation_kind_table.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;
struct ColumnFlagNode;
struct FunctionDefinition;
struct KernelOperation;

// Region 0 is the dataset's own output.
struct PlanRegion {
  std::uint32_t first_template = 0;
  std::uint32_t end_template = 0;
  std::uint32_t first_column = 0;
  std::uint32_t end_column = 0;
  std::uint32_t first_driver_source = 0;
  std::uint32_t end_driver_source = 0;
  std::uint32_t first_relation = 0;
  std::uint32_t end_relation = 0;
  // With a key override the region's rows have an empty key; otherwise the
  // plan's output key columns are the row key.
  bool key_override = false;
  std::span<const FieldDescriptor> columns;
  // The column stages, in completion order.
  std::span<const ColumnId> completion_order;
  // The names of the inputs the region declares, in declaration order.
  std::span<const std::string> inputs{};
  // The names of the join sides: entry 0 the primary input, entry i + 1
  // the declared input i; and the sides whose joins must find a match.
  std::span<const std::string> join_sides{};
  std::span<const std::string> must_match{};
};

enum class DriverKind : std::uint8_t { Plain, GroupBy, KeyGrain };
enum class FilterKind : std::uint8_t { BeforeWindows = 1, AfterWindows = 2, None = 3 };

struct PlanTemplate {
  std::uint32_t region = 0;
  std::uint32_t driver_source = 0;
  DriverKind driver = DriverKind::Plain;
  std::span<const std::uint64_t> group_keys;  // group-by templates: driver source columns
  bool unpartitioned = false;
  FilterKind filter = FilterKind::None;
  std::uint32_t filter_node = 0;
  std::uint32_t first_binding = 0;
  std::uint32_t end_binding = 0;
  // A template driven by a named relation takes the relation's selected
  // records as its driver rows.
  std::optional<std::uint32_t> driver_relation{};
};

struct PlanBinding {
  std::span<const TemplateId> templates;  // the templates it serves, ascending
  ColumnId column;
  std::uint32_t node = 0;
  bool window = false;
  // The declared `unconvertible` answer: its handler name (empty when none
  // is declared), the value put in place of a cell that does not convert
  // (Missing when none), and the plan handler that counts it, if any.
  std::string_view unconvertible_handler;
  const OwnedCell* unconvertible_value = nullptr;
  std::optional<std::uint32_t> unconvertible_handler_index;
};

// The value node kinds, by their codes: the node of each family of built-in
// calls, from the family list, then the others.
#define QUELT_VALUE_NODE_KINDS(FAMILY, KIND) \
  QUELT_BUILTIN_FAMILIES(FAMILY)             \
  KIND(Literal, 0)                           \
  KIND(SourceRead, 1)                        \
  KIND(ColumnRead, 2)                        \
  KIND(Collection, 3)                        \
  KIND(Formula, 4)                           \
  KIND(Flag, 5)                              \
  KIND(Case, 6)                              \
  KIND(Predicate, 7)                         \
  KIND(PassThrough, 21)                      \
  KIND(FirstAvailable, 22)                   \
  KIND(Callback, 23)                         \
  KIND(Window, 24)                           \
  KIND(WindowWithReads, 25)                  \
  KIND(RelationValue, 26)                    \
  KIND(PlainJoin, 27)                        \
  KIND(IntermediateJoin, 28)                 \
  KIND(InputJoin, 29)                        \
  KIND(Aggregate, 30)                        \
  KIND(OdmRead, 31)                          \
  KIND(Derivation, 32)
#define QUELT_PLAN_VALUE_NODE_KIND(family, node, node_code, plan_node, plan_code, ...) \
  plan_node = plan_code,
#define QUELT_OTHER_VALUE_NODE_KIND(node, code) node = code,
enum class ValueNodeKind : std::uint32_t {
  QUELT_VALUE_NODE_KINDS(QUELT_PLAN_VALUE_NODE_KIND, QUELT_OTHER_VALUE_NODE_KIND)
};
#undef QUELT_PLAN_VALUE_NODE_KIND
#undef QUELT_OTHER_VALUE_NODE_KIND

#define QUELT_PLAN_VALUE_NODE_CODE(family, node, node_code, plan_node, plan_code, ...) plan_code,
#define QUELT_OTHER_VALUE_NODE_CODE(node, code) code,
static_assert(kind_table::codes_distinct({QUELT_VALUE_NODE_KINDS(QUELT_PLAN_VALUE_NODE_CODE,
                                                                 QUELT_OTHER_VALUE_NODE_CODE)}),
              "two value node kinds share a code");
#undef QUELT_PLAN_VALUE_NODE_CODE
#undef QUELT_OTHER_VALUE_NODE_CODE
#undef QUELT_VALUE_NODE_KINDS

// Operand roles.
inline constexpr std::uint8_t kOrdinaryOperand = 0;
inline constexpr std::uint8_t kCaseCondition = 1;
inline constexpr std::uint8_t kCollectionFilter = 4;

// The flag's meaning is the role's: a later `case` arm (conditions), a
// result or a later `first_available` item, a later imputation operand.
struct NodeOperand {
  std::uint32_t node = 0;
  std::uint8_t role = kOrdinaryOperand;
  std::uint8_t flag = 0;
};

// What a node reads: a column of the frame under construction (first: its
// column id), a field of the source view (first: the source column), a
// relation (first: the relation, second: its field), a window, a current
// value of the derivation being completed (first: its position), or a value
// bound for a key expression (first: its position).
enum class ReadKind : std::uint32_t {
  Column = 0,
  SourceField = 1,
  Relation = 2,
  Window = 3,
  CurrentValue = 4,
  KeyValue = 5,
};

struct NodeRead {
  ReadKind kind = ReadKind::Column;
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

// A predicate, condition, filter or formula with the names it reads: name i
// (the names sorted bytewise) is read through the node's read i.
struct BoundNamesPayload {
  std::shared_ptr<const BoundExpression> expression;
  std::vector<std::string> names;
};

struct FirstAvailablePayload {
  std::string handler_name;
  OwnedCell substitute;  // Missing when none was declared
};

// A project function called once per row with named arguments; an argument
// is a literal or the node's read at its position. The call reaches its
// activated function, and the signature it is checked against, by `slot`.
struct CallbackArgument {
  std::string name;
  std::variant<OwnedCell, std::uint32_t> source;
};
struct CallbackPayload {
  std::string function;
  ColumnType result = ColumnType::Str;
  std::vector<CallbackArgument> arguments;
  std::uint64_t slot = 0;
};

// A window over the rows of the current run (window.h).
struct WindowNode;
// One collected item read from the ODM long table (odm_read.h).
struct OdmRead;
// An aggregate over related rows (aggregate_plan.h).
struct AggregatePlan;
// A join read of one field of another table (joins.h).
struct JoinNode;

using ValueNodePayload =
    std::variant<std::monostate, OwnedCell, BoundNamesPayload, std::shared_ptr<const ColumnFlagNode>,
                 FirstAvailablePayload, CallbackPayload, std::shared_ptr<const KernelOperation>,
                 std::shared_ptr<const WindowNode>, std::shared_ptr<const OdmRead>,
                 std::shared_ptr<const AggregatePlan>, std::shared_ptr<const JoinNode>>;

struct PlanValueNode {
  ValueNodeKind kind = ValueNodeKind::Literal;
  ValueNodePayload payload;
  std::vector<NodeOperand> operands;
  std::vector<NodeRead> reads;
  std::vector<std::uint32_t> handlers;  // plan handler ids
  std::string display;

  PlanValueNode();
  PlanValueNode(const PlanValueNode&);
  PlanValueNode(PlanValueNode&&) noexcept;
  PlanValueNode& operator=(const PlanValueNode&);
  PlanValueNode& operator=(PlanValueNode&&) noexcept;
  ~PlanValueNode();
};

}  // namespace quelt
