// greatest and least: the largest or smallest of several named values, which
// must be comparable (both text, both numeric, both dates or both
// date-times).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;
enum class OperandKind : std::uint8_t;

// Every argument must be a name; the names are read at call path +
// ".sources[i]".
CallResolution check_greatest_least_call(const AstTree& tree, AstNodeId id);

// ExtremeIncomparable at the call's path when an operand's kind cannot be
// compared with the first one's; nothing is checked when any kind is unknown.
OperandCheck check_greatest_least_operands(const AstTree& tree, AstNodeId id,
                                           const CallOperandKinds& kinds, bool qualified_only);

// The same comparison over operand names and their kinds, in argument order:
// ExtremeIncomparable at `call_path` with "sources" (the names) and "types"
// (the kind words); nothing when any kind is unknown.
std::optional<Diagnostic> check_extreme_kind_list(std::span<const std::string> names,
                                                  std::span<const OperandKind> kinds,
                                                  std::string_view call_path);

}  // namespace quelt
