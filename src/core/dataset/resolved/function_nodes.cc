// The value and text function nodes: mapping and cut, greatest and least,
// rounding, the operations on collected date text, the other temporal
// operations and the eight text operations. Each registers the handlers of
// the outcomes it may answer with a substitute, under its handler path.
#include "core/dataset/resolved/plan_build_internal.h"
#include "core/internal_error.h"
#include "core/schema/derivation_kind_table.h"

namespace quelt::resolved {

namespace {

// The date-text operation code of `to_date`, and the temporal code whose
// later operands take the flag.
constexpr std::uint8_t kToDateCode = 4;
constexpr std::uint8_t kFlaggedTemporalCode = 10;

struct FunctionShape {
  ValueNodeKind kind;
  ValuePayload payload;
};

// The plan node and payload code of a family's bound node.
FunctionShape function_shape(analysed::NodeKind kind) {
  switch (kind) {
#define QUELT_FUNCTION_SHAPE_CASE(family, node, node_code, plan_node, plan_code, payload, ...) \
  case analysed::NodeKind::node:                                                               \
    return {ValueNodeKind::plan_node, payload};
    QUELT_BUILTIN_FAMILIES(QUELT_FUNCTION_SHAPE_CASE)
#undef QUELT_FUNCTION_SHAPE_CASE
    default:
      internal_error("a value or text function node");
  }
}

}  // namespace

void lower_function_node(PlanBuilder& builder, const analysed::AnalyzedDeclaration& declaration,
                         const analysed::BoundNode& bound,
                         const analysed::node::Operation& operation, NodeDraft& draft,
                         std::vector<PendingOperand>& pending) {
  using analysed::NodeKind;
  const FunctionShape shape = function_shape(bound.kind);
  draft.node.kind = shape.kind;
  draft.node.payload = shape.payload;
  const std::string& path = operation.handler_path;
  const auto handler = [&](std::string_view word, HandlerKind kind) {
    add_handler(builder, draft, path + "." + std::string(word), kind);
  };
  switch (bound.kind) {
    case NodeKind::Mapping: {
      draft.node.value = bound.target;
      const auto entry = declaration.unconvertible_index.find(bound.label);
      draft.node.unconvertible_entry =
          entry != declaration.unconvertible_index.end() &&
                  entry->second < declaration.unconvertible_entries.size()
              ? 1
              : 0;
      handler("missing", HandlerKind::Missing);
      if (!operation.cut && operation.declares_unmapped) handler("unmapped", HandlerKind::Unmapped);
      break;
    }
    case NodeKind::DateText:
      if (operation.code < 3) {
        handler(operation.declares_fallback ? "fallback" : "missing", HandlerKind::Missing);
      }
      if (operation.declares_invalid) handler("invalid", HandlerKind::Invalid);
      // The bounds cross under the name of the later bound.
      if (operation.declares_not_before && operation.declares_not_after) {
        handler("not_after", HandlerKind::CrossedBounds);
      }
      if (operation.code == kToDateCode) handler("partial", HandlerKind::Partial);
      break;
    case NodeKind::Temporal:
      if (operation.declares_invalid) handler("invalid", HandlerKind::Invalid);
      break;
    case NodeKind::StrTemplate:
      if (operation.declares_missing) handler("missing", HandlerKind::Missing);
      break;
    case NodeKind::StrExtract:
      handler("missing", HandlerKind::Missing);
      if (operation.declares_no_match) handler("no_match", HandlerKind::NoMatch);
      break;
      // The families whose row gives them the "missing" handler alone.
#define QUELT_MISSING_HANDLER_CASE_NoHandler(node)
#define QUELT_MISSING_HANDLER_CASE_OwnHandlers(node)
#define QUELT_MISSING_HANDLER_CASE_MissingHandler(node) case NodeKind::node:
#define QUELT_MISSING_HANDLER_CASE(family, node, node_code, plan_node, plan_code, payload, \
                                   payload_code, kernel, rule, sweep, evaluator, handlers) \
  QUELT_MISSING_HANDLER_CASE_##handlers(node)
      QUELT_BUILTIN_FAMILIES(QUELT_MISSING_HANDLER_CASE)
#undef QUELT_MISSING_HANDLER_CASE
#undef QUELT_MISSING_HANDLER_CASE_NoHandler
#undef QUELT_MISSING_HANDLER_CASE_OwnHandlers
#undef QUELT_MISSING_HANDLER_CASE_MissingHandler
      handler("missing", HandlerKind::Missing);
      break;
    default:
      break;
  }
  for (std::size_t index = 0; index < operation.operands.size(); ++index) {
    std::uint8_t flag = 0;
    if (index > 0 && bound.kind == NodeKind::DateText) flag = 1;
    if (index > 0 && bound.kind == NodeKind::Temporal && operation.code == kFlaggedTemporalCode) {
      flag = 1;
    }
    pending.push_back(PendingOperand{operation.operands[index], flag});
  }
}

}  // namespace quelt::resolved
