// The lowering of derivations into nodes of the specification tree: a
// literal, an expression text, or a mapping that names one operation with
// its arguments. The lowering never fails and reports nothing; a shape it
// cannot use becomes a placeholder node holding a short text, for the checks
// and the binder that read the tree. An operation's own node is reserved
// before its arguments are lowered, so a parent's id is below its children's.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_terms.h"
#include "core/ast/call_options.h"
#include "core/ast/located_path.h"
#include "core/schema/derivation_kind.h"

// The case labels of the kinds that no lowering of a form of its own takes:
// the window kinds, every built-in call and None (the derivation kind list's
// macros name the calls).
#define QUELT_LOWERING_NOT_OWN_FORM_CASES \
  case DerivationKind::RowNumber:         \
  case DerivationKind::Rank:              \
  case DerivationKind::RowValue:          \
  case DerivationKind::Locf:              \
  case DerivationKind::BaselineFlag:      \
  case DerivationKind::None:              \
    QUELT_DERIVATION_KIND_CALL_CASES

namespace quelt {

struct LoweringContext;

// Lowers the derivation at `node`, located where the caller pushed it.
// `match_value` is set for a value matched against a key (key pairs, a
// nearest target, function arguments); it keeps a bare name at the given
// location instead of a "source" segment below it.
AstNodeId lower_derivation(LoweringContext& context, std::uint64_t node,
                           const LocatedPath& location, bool match_value);

// source, first_available, case, flag, aggregate, odm and function; none
// (nothing appended) for a shape the operation cannot take or another kind.
std::optional<AstNodeId> lower_operation(LoweringContext& context, DerivationKind kind,
                                         std::uint64_t node, const LocatedPath& location);

// row_number, rank, row_value, locf and baseline_flag; none (nothing
// appended) when an option or a required field cannot be read.
std::optional<AstNodeId> lower_window_operation(LoweringContext& context, DerivationKind kind,
                                                std::uint64_t node, const LocatedPath& location);

// A source reference: a name node for a text or a mapping holding only
// `variable`, a sourced node for a mapping with options; none for anything
// else.
std::optional<AstNodeId> lower_source_reference(LoweringContext& context, std::uint64_t node,
                                                const LocatedPath& location);

BetweenRange lower_between_field(LoweringContext& context, std::uint64_t node,
                                 const LocatedPath& location);

// A `key` field: pairs for a mapping, columns for a list, an empty column
// list for anything else. `location` is the `key` field's.
MatchKey lower_match_key(LoweringContext& context, std::uint64_t node, const LocatedPath& location);

// The `dict` option of a mapping: a named dictionary for a text, the entries
// of a mapping; none for any other node.
using MappingDictionary = std::variant<LocatedText, std::vector<MappingOptionEntry>>;
std::optional<MappingDictionary> read_mapping_dictionary(LoweringContext& context,
                                                         std::uint64_t node,
                                                         std::string_view key,
                                                         const LocatedPath& location);

}  // namespace quelt
