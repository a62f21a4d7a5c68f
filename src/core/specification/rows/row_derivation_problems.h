// The walk the row-declaration binder runs over a row item's derivation
// before binding it: it gathers the problems of expressions, case entries,
// flags and built-in calls below the item, and tells which row source an
// aggregate or odm derivation stands for.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/operand_read.h"
#include "core/diagnostic/diagnostic.h"
#include "core/expression/expression_error.h"

namespace quelt {

// An expression whose compiling failed (other than at a limit).
struct ExpressionProblem {
  std::string path;
  std::string text;
  violation::Invalid failure;
  friend bool operator==(const ExpressionProblem&, const ExpressionProblem&) = default;
};
// A resolved call that carries a pending diagnostic (a str_pad width that is
// not positive, a refused str_substr declaration), with the call's source
// read.
struct PendingCallProblem {
  OperandRead read;
  Diagnostic diagnostic;
  friend bool operator==(const PendingCallProblem&, const PendingCallProblem&) = default;
};
using RowDerivationProblem = std::variant<ExpressionProblem, PendingCallProblem, Diagnostic>;

// The binder's checks that the walk asks for.
class RowDerivationServices {
 public:
  virtual ~RowDerivationServices() = default;
  // The check of one case entry's condition: nothing or one problem.
  virtual std::optional<RowDerivationProblem> check_case_entry(
      const AstTree& tree, std::optional<AstNodeId> condition) const = 0;
  // The problems of a flag's compiled condition, or nothing when it does not
  // compile.
  virtual std::optional<std::vector<RowDerivationProblem>> compile_predicate_node(
      const AstTree& tree, AstNodeId condition) const = 0;
};

// The walk ended early without details (a flag condition or a built-in call
// that failed its check).
struct RowWalkRefused {
  friend bool operator==(const RowWalkRefused&, const RowWalkRefused&) = default;
};

std::expected<void, RowWalkRefused> collect_row_derivation_problems(
    const AstTree& tree, AstNodeId id, const RowDerivationServices& services,
    std::vector<RowDerivationProblem>& problems);

struct RowSourceKind {
  std::string_view kind;  // "odm" or "aggregate"
  AstNodeId node = 0;
  // An aggregate over key names whose value is a compiled expression that
  // reads no qualified name and no dataset whole.
  bool plain = false;
  friend bool operator==(const RowSourceKind&, const RowSourceKind&) = default;
};
std::optional<RowSourceKind> row_source_kind(const AstTree& tree, AstNodeId id);

}  // namespace quelt
