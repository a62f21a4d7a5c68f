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

// prefix + "." + name for each name.
std::vector<std::string> qualify_names(std::string_view prefix, std::span<const std::string> names);

// The reads of greatest and least: call path + ".sources[i]", i counting up
// from `first_index`.
std::vector<OperandRead> greatest_least_reads(std::string_view call_path, std::uint64_t first_index,
                                              std::span<const std::string> names);

// For each argument, the text of its node when that is a NameNode; nothing
// otherwise, so that positions line up with the arguments.
std::vector<std::optional<std::string>> call_argument_names(
    const AstTree& tree, std::span<const TaggedNodeId> arguments);

// Whether a prefix names an intermediate that the validator accepts.
class NamePrefixTest {
 public:
  virtual ~NamePrefixTest() = default;
  virtual bool claims(std::string_view prefix) const = 0;
};

// For a compiled expression: the text before the first "." of each name it
// reads wholesale, kept when the name holds a "." and the test does not
// claim that prefix; the callers sort the result. Empty otherwise.
std::vector<std::string> unclaimed_name_prefixes(const ast::ExpressionNode* expression,
                                                 const NamePrefixTest& test);

}  // namespace quelt
