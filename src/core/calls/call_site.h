// Reading a built-in call node: its operation, its source operand and its
// spec path, shared by the argument checks of every call family.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/call_operation.h"
#include "core/ast/literal_slot.h"
#include "core/calls/resolved_call.h"

namespace quelt {

// The role of the operand that a call reads its values from.
inline constexpr std::uint8_t kSourceRole = 1;

// The call node of `id` when it is a CallNode of one of `operations`.
const ast::CallNode* call_node_of(const AstTree& tree, AstNodeId id,
                                  std::initializer_list<CallOperation> operations);

struct CallSite {
  const ast::CallNode* call = nullptr;
  std::string_view source;  // the source operand's name
  std::string path;         // the call's rendered spec path
};

// The call of `id` with its source operand (the first argument of role 1),
// which must be a NameNode or, when `filtered_source` is set, a SourceNode
// whose value is a NameNode. Nothing otherwise.
std::optional<CallSite> read_call_site(const AstTree& tree, AstNodeId id,
                                       std::initializer_list<CallOperation> operations,
                                       bool filtered_source = false);

// The read of the source at call path + ".source".
OperandRead source_read(const CallSite& site);

// The decoded value of an optional literal slot (`missing`, `unmapped` …).
std::expected<std::optional<OwnedCell>, LiteralFailure> decode_optional_slot(
    const AstTree& tree, const LiteralSlot& slot);

// The result of an argument check that resolved into `form` reading the
// source.
ResolvedCall resolved_with_source_read(ResolvedCallForm form, const CallSite& site);

class CallOperandKinds;
enum class OperandKind : std::uint8_t;

// The kind of an operand name that an operand check compares; nothing when
// the name is skipped (a bare name while only qualified names are looked
// up) or its kind is unknown.
std::optional<OperandKind> checked_operand_kind(const CallOperandKinds& kinds,
                                                std::string_view name, bool qualified_only);

}  // namespace quelt
