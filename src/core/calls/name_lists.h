// Small list-building steps over the specification tree and over name lists
// that the binders and the declaration checks share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/operand_read.h"

namespace quelt {

// The reads of greatest and least: call path + ".sources[i]", i counting up
// from `first_index`.
std::vector<OperandRead> greatest_least_reads(std::string_view call_path, std::uint64_t first_index,
                                              std::span<const std::string> names);

// For each argument, the text of its node when that is a NameNode; nothing
// otherwise, so that positions line up with the arguments.
std::vector<std::optional<std::string>> call_argument_names(
    const AstTree& tree, std::span<const TaggedNodeId> arguments);

}  // namespace quelt
