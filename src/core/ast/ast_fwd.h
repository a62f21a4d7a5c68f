// Forward declarations of the specification tree's nodes and forms, for
// headers that pass them by reference or pointer without reading them.
#pragma once

namespace quelt {

struct AstForm;
struct AstNode;
struct AstTree;

namespace ast {
struct ExpressionNode;
struct LiteralNode;
struct NameNode;
struct SourceNode;
struct CaseNode;
struct FlagNode;
struct FirstAvailableNode;
struct CallNode;
struct RowFunctionNode;
struct AggregateNode;
struct OdmNode;
struct FunctionNode;
struct UnloweredNode;
}  // namespace ast

}  // namespace quelt
