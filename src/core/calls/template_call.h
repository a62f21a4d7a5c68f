// The call site of str_template: the template parsed once, its variables as
// the names the call reads, and their check against the declared columns
// and the value kinds of the names.
#pragma once

#include <variant>

#include "core/ast/ast_ids.h"
#include "core/ast/ast_tree.h"
#include "core/calls/resolved_call.h"

namespace quelt {

class CallOperandKinds;
struct Specification;

struct NoTemplate {};
using TemplateResolution = std::variant<NoTemplate, TextTemplate, LiteralFailure>;
// No template for a node that is no str_template call; the failure of a
// `missing` literal that does not decode; otherwise the valid or invalid
// template.
TemplateResolution resolve_template_call(const AstTree& tree, AstNodeId id);

// The template call reading each distinct variable at call path +
// ".template", in order of first appearance.
CallResolution check_template_call_arguments(const AstTree& tree, AstNodeId id);

// An invalid template gives its TemplateInvalid diagnostic with the span of
// its problem; otherwise, unless `skip` is set, ExtractUnknown for a bare
// variable that is no declared column and StrCaseInput for a variable whose
// value is not text.
OperandCheck check_template_call_operands(const Specification& specification, AstNodeId id,
                                          const CallOperandKinds& kinds, bool skip);

}  // namespace quelt
