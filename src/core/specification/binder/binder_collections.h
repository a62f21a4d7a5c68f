// The small collections the binding passes and the typing scopes share:
// names with their kinds, qualifiers, texts and paths of nodes, and the
// byte order of names.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/specification/binder/derivation_binding_context.h"

namespace quelt::binder {

class BinderServices;
struct SourceExpression;
struct CheckedArgument;

using NamedKind = std::pair<std::string, KindIndex>;

// The pairs with an unresolved kind (5) read as str (0).
std::vector<NamedKind> names_with_kinds(std::span<const NamedKind> columns);
// For each declared source, its columns with their kinds as the scope's
// overrides restate them (a source without a column list has none).
std::vector<std::vector<NamedKind>> column_kinds_of_sources(const DerivationBindingContext& scope);
// "str", "int", "float", "date", "datetime"; any other index is a broken
// invariant (callers first use all_column_types_or_none).
std::vector<std::string> column_type_names(std::span<const KindIndex> kinds);
// The kinds in order, or empty with `unresolved` set when one is 5.
std::vector<KindIndex> all_column_types_or_none(std::span<const KindIndex> kinds, bool& unresolved);
// The qualifiers of the qualified names of `qualified`, then `names`.
std::vector<std::string> qualifiers_and_names(std::span<const std::string> qualified,
                                              std::span<const std::string> names);
// For each argument: the kind of a name argument by dotted_name_kind, else 5.
std::vector<KindIndex> call_argument_kinds(const DerivationBindingContext& scope,
                                           std::span<const CheckedArgument> arguments);
// The text of each name node; fails with the first node that is none.
std::expected<std::vector<std::string>, AstNodeId> texts_of_name_nodes(
    const AstTree& tree, std::span<const AstNodeId> nodes);
// The decoded record of each node; none at the first that does not decode.
std::optional<std::vector<SourceExpression>> sourced_node_records(
    const AstTree& tree, std::span<const AstNodeId> nodes);
// The rendered spec path of each node, appended.
void spec_paths_of_nodes(const AstTree& tree, std::span<const AstNodeId> nodes,
                         std::vector<std::string>& paths);
// The positions in [begin, end) that pass the test.
std::vector<std::size_t> positions_passing(std::size_t begin, std::size_t end,
                                           const std::function<bool(std::size_t)>& test);
// The first name whose text before its first "." (or whole text) equals
// `qualifier`; the first qualified name whose qualifier equals it.
std::optional<std::string_view> first_name_with_qualifier(std::span<const std::string> names,
                                                          std::string_view qualifier);
std::optional<std::string_view> first_qualified_name_with_qualifier(
    std::span<const std::string> names, std::string_view qualifier);
// Each name with its kind as the binding scope resolves it; the second form
// keeps only the names that the reads carry.
std::vector<NamedKind> names_with_resolved_kinds(const DerivationBindingContext& scope,
                                                 std::span<const std::string> names);
std::vector<NamedKind> read_names_with_resolved_kinds(const DerivationBindingContext& scope,
                                                      std::span<const std::string> names,
                                                      std::span<const BoundRead> reads);
// Stable byte order of names and of (name, kind) pairs.
void order_names(std::vector<std::string>& names);
void order_named_kinds(std::vector<NamedKind>& pairs);

}  // namespace quelt::binder
