// The specification tree: every derivation, operation, literal and name of a
// decoded specification is a node of one arena, addressed by a 32-bit
// AstNodeId, with the spec path and source position it was lowered from.
//
// Layout of the arena
// - `AstTree::nodes` holds the nodes; `AstTree::paths` is the spec-path arena
//   of the same document, into which every node's place points.
// - A node never points at another node: its children are ids held in its
//   form's fields. Seen from its parent, a child is an AstRef: the id with a
//   role that names the parent field it sits in (AstRole).
// - The front end pushes a placeholder (UnloweredNode) for each operation and
//   later overwrites it in place with the lowered form, so ids never move.
//   After lowering the tree is read-only.
//
// The forms live in namespace quelt::ast (ast::CallNode, ast::ExpressionNode
// …) so that they do not clash with the nodes of an expression's own arena.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/call_operation.h"
#include "core/ast/located_path.h"
#include "core/expression/expression_error.h"
#include "core/ast/spec_path.h"
#include "core/value/date_forms.h"
#include "core/value/owned_cell.h"

namespace quelt {

struct BoundExpression;

using AstNodeId = std::uint32_t;

// The field of its parent a child comes from.
enum class AstRole : std::uint8_t {
  Operand = 0,
  Condition = 1,
  CaseValue = 2,
  Filter = 3,
  KeyTerm = 4,
  RangedValue = 5,
  RangeBound = 6,
  ExpressionReference = 7,
  FieldDerivation = 8,
  GroupingTerm = 9,
  OrderTerm = 10,
};

struct AstRef {
  AstRole role = AstRole::Operand;
  AstNodeId id = 0;
  friend bool operator==(const AstRef&, const AstRef&) = default;
};

// An argument of a built-in call: the node and its operand role (the
// temporal field number: 1 source, 5 not_before, 6 not_after, 7 fallback …).
struct TaggedNodeId {
  AstNodeId id = 0;
  std::uint8_t tag = 0;
  friend bool operator==(const TaggedNodeId&, const TaggedNodeId&) = default;
};

// The kind a literal was written as in the document.
enum class LiteralKind : std::uint8_t {
  Null = 0,
  Boolean = 1,
  Integer = 2,   // `text` holds the document's integer text
  Float = 3,     // `number`
  Text = 4,      // `text`
  Date = 5,      // `text`
  DateTime = 6,  // `text`
  Other = 7,     // none of these: never decodes
  Absent = 8,    // no literal in this slot
};

// A document scalar as the front end read it, with its own spec path and the
// position of its value node. Absent: the field was not written at all (no
// place); Other: a sequence or mapping was written where a scalar is read.
struct LiteralSlot {
  LiteralKind kind = LiteralKind::Absent;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  SpecPathId path = kSpecPathRoot;
  NodeSourcePosition position{};

  bool present() const noexcept { return kind != LiteralKind::Absent; }
  LocatedPath located() const { return LocatedPath{path, position}; }
  friend bool operator==(const LiteralSlot&, const LiteralSlot&) = default;
};
// The decoded model's name for a scalar field read with its place.
using LocatedScalar = LiteralSlot;

// The between option of a source, an aggregate or an intermediate.
struct BetweenRange {
  std::optional<AstNodeId> lower;
  std::optional<AstNodeId> upper;
  AstNodeId value = 0;  // the value that is ranged
  LocatedPath location{};  // the `between` field
  friend bool operator==(const BetweenRange&, const BetweenRange&) = default;
};

enum class NullsPlacement : std::uint8_t { First = 0, Last = 1, Unspecified = 2 };

struct OrderTerm {
  AstNodeId node = 0;  // the variable's name node
  LocatedPath location{};  // the term's list position
  NullsPlacement nulls = NullsPlacement::Unspecified;
  bool descending = false;
  friend bool operator==(const OrderTerm&, const OrderTerm&) = default;
};

struct CaseEntry {
  std::optional<AstNodeId> condition;  // absent for the fallback (`otherwise`)
  AstNodeId value = 0;
  LocatedPath place;  // the list element's own place
  friend bool operator==(const CaseEntry&, const CaseEntry&) = default;
};

// How an aggregate or an intermediate names its keys.
enum class KeySelector : std::uint32_t {
  Names = 0,   // a list of key names
  Terms = 1,   // a list of key terms, each a node
  None = 2,    // no keys
  NoList = 3,  // no keys; for an intermediate, a plain read of its target
};

// One pair of a key written as a mapping: the column named by the entry key
// and the lowered value it is matched with.
struct MatchPair {
  LocatedText name{};
  AstNodeId node = 0;
  friend bool operator==(const MatchPair&, const MatchPair&) = default;
};

// A `key` field as written: columns equal on both sides (Names), pairs of a
// column and a value (Terms), or none. `location` is the `key` field's.
struct MatchKey {
  KeySelector selector = KeySelector::NoList;
  std::vector<LocatedText> columns{};  // Names
  std::vector<MatchPair> pairs{};      // Terms
  LocatedPath location{};
  friend bool operator==(const MatchKey&, const MatchKey&) = default;
};

// The declared column type of an aggregate's output field, as the tree codes
// it (5: not declared).
enum class FieldTypeCode : std::uint8_t {
  Str = 0,
  Int = 1,
  Float = 2,
  Date = 3,
  DateTime = 4,
  Unknown = 5
};
std::optional<ColumnType> column_type_of(FieldTypeCode code);
FieldTypeCode field_type_code_of(ColumnType type);

struct AggregateField {
  std::string name;
  AstNodeId derivation = 0;
  FieldTypeCode type = FieldTypeCode::Unknown;
  LocatedPath location{};             // the key under `derivations`
  LocatedPath derivation_location{};  // the inner `derivation` key
  LiteralSlot unconvertible{};
  friend bool operator==(const AggregateField&, const AggregateField&) = default;
};

// How a declaration names another declaration.
struct NodeReference {
  std::optional<AstNodeId> first_qualifier;
  std::optional<AstNodeId> second_qualifier;
  AstNodeId name = 0;
  SpecPathId path = kSpecPathRoot;
  friend bool operator==(const NodeReference&, const NodeReference&) = default;
};

// ---- Declared options of built-in calls ----

enum class TemporalType : std::uint8_t { Date, DateTime };
enum class TimeRule : std::uint8_t { First, Last, Absent };
enum class ImputationPart : std::uint8_t { Date, Time };
enum class ClosedSide : std::uint8_t { Right, Both, Neither };
enum class CaseMode : std::uint8_t { Upper, Lower, Sentence, Title, Proper };
// Unit words as stored on a call: "day", "week", "month", "year", "second",
// "minute", "hour"; Absent when none is written.
enum class DurationUnit : std::uint8_t { Day, Week, Month, Year, Second, Minute, Hour, Absent };

// The `day` option of `impute`: absent, a word, or an integer text.
struct ImputeDay {
  enum class Form : std::uint8_t { Absent, Word, Number };
  Form form = Form::Absent;
  std::string text;
  friend bool operator==(const ImputeDay&, const ImputeDay&) = default;
};

// One entry of a mapping call's dictionary as written: the key and its
// literal.
struct MappingOptionEntry {
  std::string key;
  LiteralSlot value;
  friend bool operator==(const MappingOptionEntry&, const MappingOptionEntry&) = default;
};

// The options a call declares beside its named operands. Each field is read
// only by the operations named with it; integer options keep the text as
// written.
struct CallOptions {
  LiteralSlot missing;  // most operations
  LiteralSlot invalid;  // impute, precision, date_text, duration_value, dtc

  // mapping
  std::vector<MappingOptionEntry> entries;
  std::optional<SpecPathId> dictionary_resource;  // the dictionary given as a resource path
  std::string dictionary_resource_text;
  bool case_sensitive = true;
  LiteralSlot unmapped;

  // cut
  std::vector<double> breaks;
  std::vector<std::string> labels;
  bool cut_closed_right = true;

  // str_pad
  std::string width;

  // str_substr
  std::optional<std::string> start;
  std::optional<std::string> length;
  std::optional<std::string> piece;

  // str_extract, str_replace
  std::string pattern;
  std::optional<std::string> group;
  std::string replacement;
  LiteralSlot no_match;

  // str_template
  std::string template_text;

  // str_case
  CaseMode case_mode = CaseMode::Upper;
  std::optional<std::string> delimiters;

  // round_half_away_from_zero
  std::string digits;

  // str_decimal
  std::string decimals;
  std::optional<std::string> decimal_width;

  // temporal operations
  TemporalType type = TemporalType::Date;
  TimeRule time = TimeRule::Absent;
  std::optional<std::string> month;
  ImputeDay day;
  ImputationPart part = ImputationPart::Date;
  bool seconds_collected = false;
  std::vector<DateForm> forms;
  ClosedSide closed = ClosedSide::Right;
  DurationUnit unit = DurationUnit::Absent;

  friend bool operator==(const CallOptions&, const CallOptions&);
};

enum class RowFunctionKind : std::uint8_t { RowNumber, Rank, RowValue, Locf, BaselineFlag };
enum class RankMethod : std::uint8_t { Competition = 0, Dense = 1 };

struct FunctionArgument {
  std::string name;
  AstNodeId node = 0;
  LocatedPath location{};
  friend bool operator==(const FunctionArgument&, const FunctionArgument&) = default;
};

// ---- Node forms ----

// How compiling an expression text ended: the bound expression (shared and
// immutable, so that plans and caches can hold it beside the tree), or the
// compiler's violation.
using ExpressionCompileState =
    std::variant<std::shared_ptr<const BoundExpression>, ExpressionPolicyViolation>;

// Where an expression stands, which decides the constructs it admits:
// conditions and filters, an aggregate's expression, a derivation's value.
// The codes are those of the binder's modes.
enum class ExpressionContext : std::uint8_t { Predicate = 0, Aggregate = 1, Value = 2 };

namespace ast {

struct ExpressionNode {
  std::string text;                    // the expression as written
  SpecPathId path = kSpecPathRoot;     // the path recorded with the expression
  ExpressionCompileState compiled;     // compiled unless it holds a violation
  std::vector<AstRef> references;      // the names it mentions, role 7
  // Per reference: 0 read in the current row, 7 read inside a reduction or
  // as a dataset read whole.
  std::vector<std::uint8_t> reference_scopes{};
  std::vector<std::string> names;      // the names it reads
  std::vector<std::string> wholesale;  // the dataset names it reads whole
  ExpressionContext context = ExpressionContext::Value;
  // Where the compile failure lies in the source text, when the reader
  // could place it.
  std::optional<NodeSourcePosition> failure_place{};

  bool failed() const noexcept {
    return std::holds_alternative<ExpressionPolicyViolation>(compiled);
  }
  // The compiler's violation, when compiling failed.
  const ExpressionPolicyViolation* violation() const noexcept {
    return std::get_if<ExpressionPolicyViolation>(&compiled);
  }
  // The recorded limit overrun, when compiling stopped at a limit.
  const violation::Limit* limit_violation() const noexcept {
    const ExpressionPolicyViolation* failure = violation();
    return failure != nullptr ? std::get_if<violation::Limit>(failure) : nullptr;
  }
  friend bool operator==(const ExpressionNode&, const ExpressionNode&);
};

struct LiteralNode {
  LiteralSlot literal;
  friend bool operator==(const LiteralNode&, const LiteralNode&);
};

struct NameNode {
  std::string text;  // may be empty
  friend bool operator==(const NameNode&, const NameNode&);
};

struct SourceNode {
  AstNodeId value = 0;  // the name node of the variable
  std::optional<BetweenRange> between;
  std::optional<AstNodeId> filter;
  std::vector<OrderTerm> order;
  // The option keys the source writes, in document order ("key", "between",
  // "order_by", "keep", "nearest", "require_match" …).
  std::vector<std::string> options;
  LiteralSlot key_literal;  // the lookup key given as a literal
  LiteralSlot absent{};     // the substitute when nothing is found
  bool require_match = false;
  std::uint8_t keep = 2;  // first 0, last 1, none 2
  friend bool operator==(const SourceNode&, const SourceNode&);
};

struct CaseNode {
  std::vector<CaseEntry> entries;
  friend bool operator==(const CaseNode&, const CaseNode&);
};

struct FlagNode {
  AstNodeId condition = 0;
  LiteralSlot true_value;
  LiteralSlot false_value;
  LiteralSlot missing;
  friend bool operator==(const FlagNode&, const FlagNode&);
};

struct FirstAvailableNode {
  std::vector<AstNodeId> sources;
  LiteralSlot default_value;
  friend bool operator==(const FirstAvailableNode&, const FirstAvailableNode&);
};

struct CallNode {
  CallOperation operation = CallOperation::Greatest;
  std::vector<TaggedNodeId> arguments;
  CallOptions options;
  friend bool operator==(const CallNode&, const CallNode&);
};

struct RowFunctionNode {
  RowFunctionKind kind = RowFunctionKind::RowNumber;
  std::vector<AstNodeId> operands;  // the argument fields, source first
  std::vector<AstNodeId> group_by;
  std::vector<OrderTerm> order_by;
  std::optional<AstNodeId> filter;
  // baseline_flag: the window's order_by as written, kept when it does not
  // begin with the date variable in ascending direction.
  std::vector<OrderTerm> tie_break;
  // The window options: rank's method, row_value's offset (an integer
  // text), locf's include_current and baseline_flag's inclusive.
  RankMethod method = RankMethod::Competition;
  std::string offset{};
  bool include_current = true;
  bool inclusive = true;
  friend bool operator==(const RowFunctionNode&, const RowFunctionNode&);
};

struct AggregateNode {
  KeySelector key_selector = KeySelector::None;
  std::vector<std::string> key_names;  // Names
  std::vector<AstNodeId> key_terms;    // Terms
  std::optional<BetweenRange> between;
  std::optional<AstNodeId> filter;
  std::vector<AstNodeId> group;  // the grouping list
  std::vector<AggregateField> fields;
  std::vector<OrderTerm> order;
  AstNodeId value = 0;  // the aggregate expression
  // Terms: the column each key term is matched with, in term order.
  std::vector<std::string> key_term_names{};
  LocatedPath key_location{};  // the `key` field, when written
  std::optional<LocatedText> separator{};
  LiteralSlot quantile{};
  std::uint8_t distinct = 2;  // false 0, true 1, not written 2
  // Which of "derivations", "order_by", "separator", "distinct" and
  // "quantile" the aggregate writes, in document order.
  std::vector<std::string> declared_keys{};
  friend bool operator==(const AggregateNode&, const AggregateNode&);
};

struct OdmNode {
  AstNodeId item = 0;
  std::optional<AstNodeId> filter;
  std::optional<std::vector<std::string>> events;
  std::optional<std::vector<std::string>> forms;
  std::optional<std::vector<std::string>> item_groups;
  friend bool operator==(const OdmNode&, const OdmNode&);
};

struct FunctionNode {
  std::string function;  // the project function's name
  std::vector<FunctionArgument> arguments;
  LocatedPath name_location{};
  bool exact_form = false;    // the call writes exactly `name` and `args`
  bool args_mapping = false;  // `args` is written as a mapping
  friend bool operator==(const FunctionNode&, const FunctionNode&);
};

struct UnloweredNode {
  std::string keyword;  // the operation keyword as written
  friend bool operator==(const UnloweredNode&, const UnloweredNode&);
};

}  // namespace ast

// The form numbers other parts refer to (5 is never used). An expression has
// no number: its compile state stands in that place (ast_form_number: 0 when
// compiled, 2 when compiling failed).
enum class AstFormKind : std::uint8_t {
  Expression = 0,
  Literal = 3,
  Name = 4,
  Source = 6,
  Case = 7,
  Flag = 8,
  FirstAvailable = 9,
  Call = 10,
  RowFunction = 11,
  Aggregate = 12,
  Odm = 13,
  Function = 14,
  Unlowered = 15,
};

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares forms does not instantiate them over
// every alternative.
struct AstForm : std::variant<ast::ExpressionNode, ast::LiteralNode, ast::NameNode, ast::SourceNode,
                              ast::CaseNode, ast::FlagNode, ast::FirstAvailableNode, ast::CallNode,
                              ast::RowFunctionNode, ast::AggregateNode, ast::OdmNode,
                              ast::FunctionNode, ast::UnloweredNode> {
  using variant::variant;
  using variant::operator=;
  AstForm();
  AstForm(const AstForm&);
  AstForm(AstForm&&) noexcept;
  AstForm& operator=(const AstForm&);
  AstForm& operator=(AstForm&&) noexcept;
  ~AstForm();
  friend bool operator==(const AstForm&, const AstForm&);
};

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares nodes does not instantiate them
// over every form.
struct AstNode {
  AstForm form;
  LocatedPath place;

  AstNode();
  AstNode(AstForm form, LocatedPath place);
  AstNode(const AstNode&);
  AstNode(AstNode&&) noexcept;
  AstNode& operator=(const AstNode&);
  AstNode& operator=(AstNode&&) noexcept;
  ~AstNode();

  AstFormKind kind() const noexcept;
  template <typename Form>
  const Form* get_if() const noexcept {
    return std::get_if<Form>(&form);
  }
  friend bool operator==(const AstNode&, const AstNode&);
};

// The form number of a node: 3 to 15 by form; for an expression its compile
// state, 0 compiled or 2 failed.
std::uint8_t ast_form_number(const AstNode& node);

struct AstTree {
  std::vector<AstNode> nodes;
  SpecPathArena paths;
};

// Appends a node and returns its id; a tree that no longer fits 32-bit ids
// is a broken invariant.
AstNodeId push_ast_node(AstTree& tree, AstForm form, LocatedPath place);
// Overwrites the form of a node in place (the lowering of a placeholder);
// its place is kept.
void replace_ast_node(AstTree& tree, AstNodeId id, AstForm form);

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::AstForm> : std::variant_size<quelt::AstForm::variant> {};
