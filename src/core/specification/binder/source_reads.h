// The records of source-expression binding: the lowered source expression
// (`SourceBinding`), what binding one reads (`SourceRead`) with its bound
// filter, selection, implicit-join keys and absence answer, and the one
// diagnostic builder the source binders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/keep_policy.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/value/owned_cell.h"

namespace quelt {
struct BoundExpression;
}  // namespace quelt

namespace quelt::binder {

// The filter of a source expression as the specification was decoded: none
// declared, the predicate bound, or the failure of its text.
namespace source_filter {
struct None {};
struct Bound {
  std::shared_ptr<const BoundExpression> expression;
};
// The filter's expression node, holding its text and the compiler's
// violation, and where it was written.
struct Failed {
  ast::ExpressionNode node;
  NodeSourcePosition position;
};
}  // namespace source_filter
using SourceFilter = std::variant<source_filter::None, source_filter::Bound, source_filter::Failed>;

// An `order_by` term of a source expression.
struct SourceOrderTerm {
  std::string variable;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const SourceOrderTerm&, const SourceOrderTerm&) = default;
};

// A `between`: the current-row value ranged and the donor fields bounding it.
struct SourceRange {
  std::string value;
  std::optional<std::string> lower;
  std::optional<std::string> upper;
  std::string path;  // the `between` field's rendered spec path
  friend bool operator==(const SourceRange&, const SourceRange&) = default;
};

// The declared `absent` substitute; no value stands for missing.
struct AbsentValue {
  std::optional<OwnedCell> value;
  friend bool operator==(const AbsentValue&, const AbsentValue&) = default;
};

// A lowered source expression. A bare variable sets only `variable`.
struct SourceBinding {
  SourceFilter filter;
  std::string variable;
  std::vector<SourceOrderTerm> order_by;
  std::vector<Diagnostic> lowering_diagnostics;
  std::optional<SourceRange> between;
  std::optional<AbsentValue> absent;
  bool require_match = false;
  KeepPolicy keep = KeepPolicy::None;
};

// One column a bound filter reads: its position in the filter's target and
// the reference as written.
struct FilterColumnRead {
  std::size_t position = 0;
  std::string reference;
  friend bool operator==(const FilterColumnRead&, const FilterColumnRead&) = default;
};

struct BoundFilter {
  std::shared_ptr<const BoundExpression> expression;
  // One per distinct reference, in the order of the filter's names.
  std::vector<FilterColumnRead> reads;
};

struct SelectionTerm {
  std::size_t position = 0;
  bool descending = false;
  NullsPlacement nulls = NullsPlacement::Unspecified;
  friend bool operator==(const SelectionTerm&, const SelectionTerm&) = default;
};

// Which row of several a read keeps: the order terms that name a column,
// and first or last.
struct Selection {
  std::vector<SelectionTerm> terms;
  KeepPolicy keep = KeepPolicy::First;
  friend bool operator==(const Selection&, const Selection&) = default;
};

// A key column of the input and the current-row field of the same name.
struct KeyPair {
  std::size_t input_column = 0;
  std::size_t row_field = 0;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

// What an implicit-join read answers when the input has no matching row.
struct AbsenceAnswer {
  std::string path;
  std::optional<AbsentValue> absent;
  bool require_match = false;
  friend bool operator==(const AbsenceAnswer&, const AbsenceAnswer&) = default;
};

struct SourceRead;

namespace source_read {
// An unqualified name of the typing scope, by its entry's value.
struct ScopeName {
  std::uint64_t value = 0;
};
// A column of a source bound to the current row.
struct SourceColumn {
  std::size_t source = 0;
  std::size_t column = 0;
};
// A plain column of the context's own dataset.
struct DatasetColumn {
  std::uint64_t value = 0;
};
// A read of the own dataset with a filter or selection, or made explicit.
struct DatasetRead {
  std::string variable;
  std::optional<BoundFilter> filter;
  std::optional<Selection> selection;
  std::uint64_t value = 0;
};
// A read of a declared input through its implicit join on its key.
struct JoinedRead {
  // The range binder's record of the `between`; none without one.
  std::optional<ExternalBinding> range;
  std::vector<KeyPair> keys;
  std::size_t input = 0;
  std::size_t column = 0;
  std::optional<BoundFilter> filter;
  std::optional<Selection> selection;
  AbsenceAnswer answer;
};
// A read wrapped with its `absent` substitute or declared `keep`.
struct AnsweredRead {
  std::string variable;
  std::string path;
  std::optional<AbsentValue> absent;
  std::shared_ptr<const SourceRead> inner;
  bool keep_declared = false;
};
}  // namespace source_read

struct SourceRead {
  std::variant<source_read::ScopeName, source_read::SourceColumn, source_read::DatasetColumn,
               source_read::DatasetRead, source_read::JoinedRead, source_read::AnsweredRead>
      form;
};

// "ScopeName(3)", "JoinedRead(input 1, column 2, keys [0=4])" and the like:
// the variant with its positions, for tests and logs.
std::string source_read_text(const SourceRead& read);

// A diagnostic at one spec path whose context holds each entry as a string,
// in order (a later equal key replaces the earlier value).
Diagnostic path_diagnostic(DiagnosticKind kind, std::string_view path,
                           std::initializer_list<std::pair<std::string_view, std::string_view>>
                               entries);

}  // namespace quelt::binder
