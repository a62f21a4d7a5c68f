// A window derivation (row_number, rank, row_value, locf, baseline_flag
// over a `window` selection of partitions, order terms and a filter),
// lowered from its operation node of the specification tree into one record
// of owned names that binding and the row binder read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"

namespace quelt {

// The operation codes of a window, as the bound window carries them.
enum class WindowOperationCode : std::uint8_t {
  RowNumber = 0,
  RankCompetition = 1,
  RankDense = 2,
  RowValue = 3,
  Locf = 4,
  BaselineFlag = 5,
};

struct WindowTerm {
  std::string variable;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const WindowTerm&, const WindowTerm&) = default;
};

namespace window_operation {
struct RowNumber {
  friend bool operator==(const RowNumber&, const RowNumber&) = default;
};
struct Rank {
  RankMethod method = RankMethod::Competition;
  friend bool operator==(const Rank&, const Rank&) = default;
};
struct RowValue {
  std::string source;
  std::int64_t offset = 0;
  friend bool operator==(const RowValue&, const RowValue&) = default;
};
struct Locf {
  std::string source;
  bool include_current = true;
  friend bool operator==(const Locf&, const Locf&) = default;
};
struct BaselineFlag {
  std::string date;
  std::string reference;
  std::string source;
  bool inclusive = true;
  // The order of eligible rows after the date.
  std::vector<WindowTerm> eligible_order;
  friend bool operator==(const BaselineFlag&, const BaselineFlag&) = default;
};
}  // namespace window_operation

using WindowOperationForm =
    std::variant<window_operation::RowNumber, window_operation::Rank, window_operation::RowValue,
                 window_operation::Locf, window_operation::BaselineFlag>;

// The window's filter: its compile result (a failure is kept for reporting)
// and its node.
struct WindowFilter {
  ExpressionCompileState compiled;
  AstNodeId node = 0;
};

struct WindowDerivation {
  WindowOperationForm operation;
  std::string spec_path;
  std::vector<std::string> group_by;
  // Always empty for baseline_flag, whose order is its eligible order.
  std::vector<WindowTerm> order_by;
  std::optional<WindowFilter> filter;
  // One rendered spec path per read, in read order.
  std::vector<std::string> read_paths;

  WindowOperationCode code() const noexcept;
  // "row_number", "rank", "row_value", "locf", "baseline_flag".
  std::string_view operation_name() const noexcept;
};

// A name the window reads, borrowed from its derivation, with its path.
struct WindowRead {
  std::string_view name;
  std::string path;
  friend bool operator==(const WindowRead&, const WindowRead&) = default;
};

// The row_value offset as written: an optional sign and decimal digits. A
// text that does not read, or leaves the 64-bit range, saturates (to the
// smallest value when it begins with "-"); an empty text is the largest
// value. Either extreme selects no row, and the window evaluator moves from
// a row by it with checked arithmetic.
std::int64_t window_offset_from_text(std::string_view text);

// Nothing when the node is no window operation node of a known operation,
// or an operand is no name (the document was validated before, so the
// caller treats this as a broken invariant).
std::optional<WindowDerivation> bind_window_function(const AstTree& tree, AstNodeId node);

// The reads in their order: the operation's operands (source for row_value
// and locf; date, reference, source and the eligible order for
// baseline_flag), the group_by variables, the order_by variables; each with
// its read path (surplus entries on either side are dropped).
std::vector<WindowRead> collect_window_reads(const WindowDerivation& window);

}  // namespace quelt
