// Checks made at a declaration's site in the specification tree before it
// is bound: what an intermediate's key source reads and which constructs it
// holds, the bounds on intermediates and their keys, the bounds on windows,
// and the reading of odm derivations.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_node.h"
#include "core/ast/spec_error.h"
#include "core/calls/labelled_entry.h"

namespace quelt {

struct Specification;
struct SubtreeCheckContext;

inline constexpr std::uint64_t kIntermediateLimit = 1024;
inline constexpr std::uint64_t kIntermediateKeyLimit = 64;
inline constexpr std::uint64_t kWindowGroupLimit = 64;
inline constexpr std::uint64_t kWindowOrderLimit = 1024;

// The name a key source reads (borrowed from the tree), or nothing; the
// constructs found are appended to `entries`. `own_key_path` is the path of
// the key itself: a bare name written there reads nothing else.
std::expected<std::optional<std::string_view>, SpecError> classify_intermediate_key_source(
    const SubtreeCheckContext& context, const AstTree& tree, SpecPathId own_key_path, AstNodeId id,
    bool reference, std::vector<LabelledEntry>& entries);

// As above; a name whose part before its first "." names an intermediate
// appends ("intermediate_key_expression", `path`).
std::expected<void, SpecError> check_intermediate_key_expression(
    const SubtreeCheckContext& context, const Specification& specification, SpecPathId own_key_path,
    AstNodeId id, std::string_view path, bool reference, std::vector<LabelledEntry>& entries);

// At most 1024 intermediates, each with at most 64 key terms.
std::optional<LimitError> check_intermediate_limits(const Specification& specification);

// A row function's windows: at most 64 group_by keys, at most 1024 order_by
// terms (and tie-break terms beyond the first), and no limit recorded on its
// filter.
std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id);

// The filter of an odm derivation: the bound expression or the violation
// recorded with it.
using OdmFilter = ExpressionCompileState;

struct OdmReference {
  std::optional<OdmFilter> filter;
  std::string input;
  std::string item;      // the whole item text as written
  std::string item_oid;  // after the first "."
  std::string path;
  bool input_declared = false;
  std::optional<std::vector<std::string>> events;
  std::optional<std::vector<std::string>> forms;
  std::optional<std::vector<std::string>> item_groups;
  bool under_rows = false;
  friend bool operator==(const OdmReference&, const OdmReference&) = default;
};

// The reference of an odm derivation whose item is a name of the form
// input.ItemOID; the bare refusal otherwise.
std::expected<OdmReference, SpecError> resolve_odm_reference(const Specification& specification,
                                                             AstNodeId id);

}  // namespace quelt
