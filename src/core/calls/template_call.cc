/*
 * Parses the template of a str_template call and checks the names it reads. Both checks go through
 * the same resolution, which parses anew on each call, and both pass on a literal failure before
 * they look at the template. The argument check turns variables into operand reads; the operand
 * check reports an invalid template, unknown columns and values that are not text.
 */
#include "core/calls/template_call.h"

#include "core/ast/ast_access.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/ast/specification.h"

namespace quelt {

TemplateResolution resolve_template_call(const AstTree& tree, AstNodeId id) {
  const ast::CallNode* call = call_node_of(tree, id, {CallOperation::StrTemplate});
  if (call == nullptr) return NoTemplate{};
  const std::string path = render_node_spec_path(tree, id);
  std::optional<OwnedCell> replacement;
  if (call->options.missing.present()) {
    auto decoded = literal_call_argument(call->options.missing,
                                         render_spec_path(tree.paths, call->options.missing.path));
    // A bad missing literal ends the resolution before the template is parsed, so a problem in the
    // template is not reported with it.
    if (!decoded) return std::move(decoded).error();
    replacement = std::move(decoded->value);
  }
  TextTemplate parsed =
      parse_text_template(call->options.template_text, path, std::move(replacement));
  // Only the state None is turned away; an invalid template is returned as a template, and callers
  // must test its state.
  if (parsed.state() == TemplateState::None) return NoTemplate{};
  return parsed;
}

CallResolution check_template_call_arguments(const AstTree& tree, AstNodeId id) {
  TemplateResolution resolution = resolve_template_call(tree, id);
  if (auto* failure = std::get_if<LiteralFailure>(&resolution)) {
    return CallFailure{std::move(*failure)};
  }
  if (std::holds_alternative<NoTemplate>(resolution)) return CallNotApplicable{};
  TextTemplate parsed = std::get<TextTemplate>(std::move(resolution));
  std::vector<OperandRead> reads;
  // Taken, like the variables, before the template is moved into the call below. Every read shares
  // this one path.
  const std::string read_path = parsed.spec_path() + ".template";
  for (const std::string& variable : parsed.variables()) {
    reads.push_back(OperandRead{read_path, 0, variable});
  }
  return ResolvedCall{TemplateCall{std::move(parsed)}, std::move(reads)};
}

OperandCheck check_template_call_operands(const Specification& specification, AstNodeId id,
                                          const CallOperandKinds& kinds, bool skip) {
  TemplateResolution resolution = resolve_template_call(specification.tree, id);
  if (auto* failure = std::get_if<LiteralFailure>(&resolution)) {
    return CallFailure{std::move(*failure)};
  }
  if (std::holds_alternative<NoTemplate>(resolution)) return CallNotApplicable{};
  const TextTemplate& parsed = std::get<TextTemplate>(resolution);

  std::vector<Diagnostic> diagnostics;
  // Comes before the skip test, so an invalid template is reported even when operand checks are
  // skipped. Its variables are then not examined.
  if (parsed.state() == TemplateState::Invalid) {
    const TemplateProblem& problem = *parsed.problem();
    Diagnostic diagnostic = problem.diagnostic;
    diagnostic.source_span = SourceSpan{problem.start, problem.end};
    diagnostics.push_back(std::move(diagnostic));
    return diagnostics;
  }
  if (skip) return diagnostics;
  const std::vector<std::string>& variables = parsed.variables();
  for (std::size_t index = 0; index < variables.size(); ++index) {
    const std::string& name = variables[index];
    // Only bare names are looked up among the columns: AGE must be declared, while dm.AGE goes
    // straight to the kind test.
    if (name.find('.') == std::string::npos) {
      bool declared = false;
      for (const ColumnDeclaration& column : specification.columns) {
        if (column.name.text == name) {
          declared = true;
          break;
        }
      }
      if (!declared) {
        if (auto unknown = unknown_template_variable_diagnostic(parsed, index)) {
          diagnostics.push_back(*std::move(unknown));
        }
        // An unknown column gets no kind test as well, so each variable gives at most one
        // diagnostic.
        continue;
      }
    }
    const OperandKind kind = kinds.operand_kind(name);
    if (kind == OperandKind::Str || kind == OperandKind::Unknown) continue;
    if (auto mismatch = check_text_operand_type(parsed, index, operand_kind_word(kind))) {
      diagnostics.push_back(*std::move(mismatch));
    }
  }
  return diagnostics;
}

}  // namespace quelt
