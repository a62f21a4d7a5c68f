// Checks over the part of the specification tree that holds a derivation's
// expressions, literals, references and built-in calls, before it is bound:
// every literal decodes, no expression carries a recorded limit failure,
// references bind and built-in calls pass their argument checks. Beside them:
// the collector of the names a subtree reads, the option keys of a lookup,
// and the conversions of compile and argument-check failures into the
// specification error.
//
// Both walks keep an explicit stack and bound their nesting at 128 levels,
// reported as the limit "semantic_depth".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/ast_fwd.h"
#include "core/ast/ast_ids.h"
#include "core/ast/call_operation.h"
#include "core/ast/literal_slot.h"
#include "core/ast/spec_error.h"

namespace quelt {

inline constexpr std::uint64_t kSemanticDepthLimit = 128;

// ---- Failures of the argument check of a built-in call ----

// A literal slot of a call that does not decode, with its rendered path.
struct LiteralFailure {
  LiteralSlot literal;
  std::string path;
  friend bool operator==(const LiteralFailure&, const LiteralFailure&) = default;
};

// The resource of a call's limit overrun: 0 "semantic_depth", 1 "regex_size".
enum class CallLimitResource : std::uint8_t { SemanticDepth = 0, RegexSize = 1 };

struct CallLimitOverrun {
  CallLimitResource resource = CallLimitResource::SemanticDepth;
  std::uint64_t limit = 0;
  std::string path;
  friend bool operator==(const CallLimitOverrun&, const CallLimitOverrun&) = default;
};

// The node is no built-in call of the operation, or a required operand is
// not a name.
struct CallNotApplicable {
  friend bool operator==(const CallNotApplicable&, const CallNotApplicable&) = default;
};

// The special members and the comparison are defined out of line, so that a
// translation unit that copies or compares failures does not instantiate them
// over every alternative.
struct CallCheckFailure : std::variant<LiteralFailure, CallLimitOverrun, UnsupportedConstruct,
                                       CallNotApplicable, std::vector<Diagnostic>> {
  using variant::variant;
  using variant::operator=;
  CallCheckFailure();
  CallCheckFailure(const CallCheckFailure&);
  CallCheckFailure(CallCheckFailure&&) noexcept;
  CallCheckFailure& operator=(const CallCheckFailure&);
  CallCheckFailure& operator=(CallCheckFailure&&) noexcept;
  ~CallCheckFailure();
  friend bool operator==(const CallCheckFailure&, const CallCheckFailure&);
};

// ---- The services the subtree check asks of the binder and the site checks ----

struct SubtreeCheckContext;

// Each answer is nothing when the node passes, or the specification error
// that ends the walk.
class SubtreeCheckServices {
 public:
  virtual ~SubtreeCheckServices() = default;
  // The binder's binding of a NameNode or SourceNode.
  virtual std::optional<SpecError> bind_reference_node(const AstTree& tree, AstNodeId id) = 0;
  // Compiling the condition of a FlagNode.
  virtual std::optional<SpecError> compile_predicate_node(const AstTree& tree, AstNodeId id) = 0;
  // The argument check of a CallNode; the resolved call is dropped.
  virtual std::optional<CallCheckFailure> check_builtin_call(const AstTree& tree, AstNodeId id) = 0;
  // The aggregate check of an AggregateNode.
  virtual std::optional<SpecError> check_aggregate_node(const AstTree& tree, AstNodeId id,
                                                        const SubtreeCheckContext& context) = 0;
  // The window limits of a RowFunctionNode.
  virtual std::optional<SpecError> check_window_limits(const AstTree& tree, AstNodeId id) = 0;
  // The odm reference of an OdmNode; the reference itself is dropped.
  virtual std::optional<SpecError> resolve_odm_reference(const AstTree& tree, AstNodeId id) = 0;
};

struct KnownIntermediate {
  std::string name;
  bool has_part = false;  // the intermediate's optional part is present
};

struct SubtreeCheckContext {
  SubtreeCheckServices* services = nullptr;
  std::vector<KnownIntermediate> intermediates;
  // The FunctionNodes admitted here; without a set, none is.
  std::optional<std::set<AstNodeId>> admitted_functions;
};

using SubtreeCheck = std::expected<void, SpecError>;

// The check of the subtree at `id`, entered at `depth` (0 at the callers).
SubtreeCheck check_expression_subtree(const SubtreeCheckContext& context, const AstTree& tree,
                                      AstNodeId id, std::uint64_t depth);

// The check of a built-in call entered at `depth`; `greatest` and `least`
// count one level more.
SubtreeCheck check_call_subtree(const SubtreeCheckContext& context, const AstTree& tree,
                                AstNodeId id, CallOperation operation, std::uint64_t depth);

// A source's filter limits and the binding of a name or source.
SubtreeCheck check_reference_node(const SubtreeCheckContext& context, const AstTree& tree,
                                  AstNodeId id);

// The limit failure recorded on the expression an optional reference names.
std::optional<LimitError> node_limit_error(const AstTree& tree, std::optional<AstNodeId> id);

// A limit overrun as a limit error under its resource name ("regex_size"
// for a pattern's size, "semantic_depth" for either depth) with the
// compiler's limit and no actual amount; any other violation is the bare
// refusal.
SpecError expression_limit_error(const ExpressionPolicyViolation& violation,
                                 std::optional<std::string> path);

LimitError new_limit_error(std::string resource, std::uint64_t limit,
                           std::optional<std::uint64_t> actual, std::optional<std::string> path);

SpecError expression_error_to_spec_error(CallCheckFailure failure);

// The names a subtree reads, in walk order with repeats; the flags admit
// qualified names, the operands of row functions and the arguments of
// project functions.
std::expected<std::vector<std::string>, SpecError> collect_expression_references(
    const AstTree& tree, AstNodeId id, bool include_qualified, bool include_row_function,
    bool include_function);


}  // namespace quelt
