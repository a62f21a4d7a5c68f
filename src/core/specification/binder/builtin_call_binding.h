// The binder's side of built-in operation calls: a call node checked by its
// family into the family's record with its arguments, the value kinds each
// family takes at each operand, the call's own finding for a source name
// that does not resolve, and the assembled call the evaluator runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/ast/call_operation.h"
#include "core/calls/builtin_family.h"
#include "core/diagnostic/diagnostic.h"
#include "core/specification/binder/bound_derivation.h"
#include "core/value/owned_cell.h"

namespace quelt {
struct ResolvedCall;
enum class CallOperation : std::uint8_t;
enum class OperandKind : std::uint8_t;
}  // namespace quelt

namespace quelt::binder {

enum class ArgumentKind : std::uint8_t { Name, Literal, Node };
struct CheckedArgument {
  ArgumentKind kind = ArgumentKind::Node;
  std::string name;                  // Name
  std::optional<OwnedCell> literal;  // Literal
  AstNodeId node = 0;
  std::string path;
};

// A call node as its family check reads it. `failures` holds the diagnostics
// that refuse the call's declaration (a width, decimals, delimiters, date
// forms, a template, cut breaks ...), in the family check's order; such a
// call binds to nothing. Otherwise `resolved` holds the family's record.
struct CheckedCall {
  CallOperation operation{};
  BuiltinFamily family = BuiltinFamily::StrPad;
  std::vector<CheckedArgument> arguments;  // in argument order
  std::vector<Diagnostic> failures;
  std::shared_ptr<const ResolvedCall> resolved;
};

// None when the node is no built-in call, or when its family check refuses
// it without a diagnostic (a literal that does not decode, a pattern over its
// limit, an operand that must be a name and is not): the front end's subtree
// checks refuse such calls before any derivation is bound.
std::optional<CheckedCall> check_call_node(const AstTree& tree, AstNodeId node);

// The call's own finding for an operand name that did not resolve:
// ExtractUnknown at call path + ".source" for str_extract and str_replace,
// the placeholder's ExtractUnknown for str_template; nothing otherwise.
std::optional<Diagnostic> unknown_call_source_diagnostic(const ResolvedCall& call,
                                                         std::size_t position);

// greatest and least: ExtremeIncomparable when the kinds, in argument order,
// cannot all be compared with the first; nothing when any is unknown or the
// call is of another family.
std::optional<Diagnostic> check_extreme_call_kinds(const ResolvedCall& call,
                                                   std::span<const OperandKind> kinds);

// Float literals where a temporal verb takes an integer (the days of a date
// shift, whole seconds of a date-time shift); empty for other families.
std::vector<Diagnostic> check_temporal_integer_literals(const ResolvedCall& call);

struct BoundArgument {
  BoundDerivation value;
  std::string path;
  std::uint64_t owner = 0;
};

// The evaluator's node for a call: the family record with its operands.
struct AssembledCall {
  CallOperation operation{};
  BuiltinFamily family = BuiltinFamily::StrPad;
  std::shared_ptr<const ResolvedCall> call;
  std::vector<BoundArgument> operands;
};

// Temporal, imputation, template and extreme calls take all their operands;
// the other families exactly one (the source). A pad call needs a settled
// width and a substring call its operation. None otherwise.
std::optional<AssembledCall> assemble_builtin_call(const CheckedCall& call,
                                                   std::vector<BoundArgument> operands);

}  // namespace quelt::binder
