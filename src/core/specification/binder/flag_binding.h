// Flag derivations: a predicate that gives a column its declared true value
// where it holds, its false value where it does not, and its missing value
// where its truth cannot be decided. A flag node is compiled into its
// predicate and values, then every name the predicate reads is resolved
// against the binding context and the predicate is typed there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/spec_error.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"
#include "core/specification/binder/source_reads.h"
#include "core/specification/plan_error.h"
#include "core/value/owned_cell.h"

namespace quelt {
struct BoundExpression;
}  // namespace quelt

namespace quelt::binder {

// The predicate compiled, or the diagnostic of its compile failure.
using FlagPredicate = std::variant<std::shared_ptr<const BoundExpression>, Diagnostic>;

struct CompiledFlag {
  FlagPredicate predicate;
  std::string path;             // the flag node's rendered spec path
  std::string expression_path;  // the predicate's rendered spec path
  std::string expression_text;  // the predicate as written
  OwnedCell true_value;
  std::optional<OwnedCell> false_value;
  std::optional<OwnedCell> missing;

  bool predicate_failed() const noexcept { return std::holds_alternative<Diagnostic>(predicate); }
};

// How one name of the predicate was resolved.
// How the row dependency check bound a read it admitted.
enum class RowReadForm : std::uint8_t { DeclaredColumn = 0, NamedValue = 1, External = 2 };

namespace flag_reference {
// A dotted name found in the typing scope: the entry's value.
struct ScopeColumn {
  std::uint64_t value = 0;
};
// A bare name found by the output-column check: its read position.
struct ScopeName {
  std::uint64_t read = 0;
};
// A column of a declared source: the row's own record, a named
// intermediate matched to the row, or the record another binder bound.
struct SourceColumn {
  std::uint64_t source = 0;
  std::uint64_t column = 0;
};
// A column of a declared input other than the row's own, read through the
// input's implicit join on its key: the input, its column, and the key
// pairs matching the input's key columns to the row's fields.
struct JoinedColumn {
  std::size_t input = 0;
  std::size_t column = 0;
  std::vector<KeyPair> keys;
};
// A read the row dependency check admitted, kept as that check bound it: a
// column of the row by its position, a named-value entry, or the record of
// another binder by its handle (a row-intermediate read names the bound
// source it reads; a joined read names the joined-read record).
struct RowRead {
  RowReadForm form = RowReadForm::External;
  std::uint64_t value = 0;
  // External only: the kind of record `value` names.
  ExternalKind external = ExternalKind::RowRead;

  // Whether the read is of a named intermediate's row: `value` is then the
  // position of the bound source read.
  bool reads_row_intermediate() const noexcept {
    return form == RowReadForm::External && external == ExternalKind::RowRead;
  }
};
// A dotted name read as a dataset column, kept as text.
struct DatasetName {};
}  // namespace flag_reference
using FlagResolution =
    std::variant<flag_reference::ScopeColumn, flag_reference::ScopeName,
                 flag_reference::SourceColumn, flag_reference::RowRead, flag_reference::DatasetName,
                 flag_reference::JoinedColumn>;

struct FlagReference {
  std::string name;
  FlagResolution resolution;
};

// A predicate bound in its context: the expression copied for its typing
// context and one reference per distinct name it reads.
struct BoundCondition {
  std::shared_ptr<const BoundExpression> condition;
  std::vector<FlagReference> references;  // in the predicate's name order
};

// Which qualifier a bare name that must be qualified is suggested with,
// outside row scopes: a flag suggests its own dataset where that declares
// the name; a case predicate the one qualifier of the scope whose columns
// hold it, and none when several do.
enum class BareNameSuggestion : std::uint8_t { OwnDataset = 0, UniqueQualifier = 1 };

// Resolves every distinct name the predicate at `path` reads (each unknown
// name gets its finding, and binding goes on with the next name), then
// types the predicate when all its names resolved. None when a finding was
// recorded since `findings_mark`.
std::expected<std::optional<BoundCondition>, PlanError> bind_predicate(
    DerivationBindingContext& context, const BoundExpression& expression, std::string_view path,
    std::string_view text, std::size_t findings_mark,
    BareNameSuggestion suggestion = BareNameSuggestion::OwnDataset);

// The parts the plan's flag node is built from: the predicate copied for its
// typing context, one reference per name it reads, and the three values.
struct BoundFlag {
  std::shared_ptr<const BoundExpression> condition;
  std::vector<FlagReference> references;  // in the predicate's name order
  std::string path;
  OwnedCell true_value;
  std::optional<OwnedCell> false_value;
  std::optional<OwnedCell> missing;
};

// None when the flag failed (its findings are in the context's list).
using FlagOutcome = std::optional<BoundFlag>;

// Reads the flag node: the predicate (its compile failure becomes a
// diagnostic with its failure's context, a limit
// violation ends compiling) and the declared values. A node that is no flag,
// or whose predicate is no expression, is the bare refusal.
std::expected<CompiledFlag, SpecError> compile_flag_node(const AstTree& tree, AstNodeId node);

// Records the predicate's failure and FlagMissingValueRequired (a false value
// without a missing value) as Predicate findings. With `suppress_flag_checks`
// the caller has already walked the flag and recorded both, so each is
// recorded only when the list holds no equal finding: a failed flag always
// says why, and says it once.
void check_flag_values(const CompiledFlag& flag, bool suppress_flag_checks,
                       std::vector<FindingCause>& findings);

// Resolves the predicate's names and types it in the context. Failed when a
// name or a type finding was recorded, when the predicate failed, or when a
// false value comes without a missing value.
std::expected<FlagOutcome, PlanError> bind_flag(const CompiledFlag& flag,
                                                DerivationBindingContext& context);

// A diagnostic with one spec path and the given context.
Diagnostic predicate_diagnostic(DiagnosticKind kind, std::string_view path, JsonObject context);
// PredicateUnknownField at `path` for `name`, as a Predicate finding.
FindingCause unknown_field_diagnostic(std::string_view path, std::string_view name);

// 'Flag(AGE >= 18; AGE=ScopeName(2))': the references, for tests and logs.
std::string flag_text(const BoundFlag& flag);

}  // namespace quelt::binder
