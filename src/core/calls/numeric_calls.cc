/*
 * Resolves rounding and str_decimal calls and checks that their source is numeric. For each call
 * the argument check comes first and the operand check builds on its result. The two differ in
 * where kinds come from: rounding looks the source up in the specification's column declarations,
 * while str_decimal asks the lookup passed in by the caller. They also differ on failure, since
 * str_decimal can report operand and declaration diagnostics together.
 */
#include "core/calls/numeric_calls.h"

#include "core/ast/ast_node.h"
#include "core/ast/specification.h"
#include "core/calls/call_site.h"
#include "core/calls/operand_kind.h"
#include "core/calls/operand_reports.h"
#include "core/result.h"

namespace quelt {

CallResolution resolve_rounding_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site = read_call_site(tree, id, {CallOperation::RoundHalfAwayFromZero});
  if (!site) return CallNotApplicable{};
  std::optional<std::int64_t> digits = parse_saturating_integer_text(site->call->options.digits);
  if (!digits) return CallNotApplicable{};
  return resolved_with_source_read(RoundingCall{std::string(site->source), site->path, *digits},
                                   *site);
}

OperandCheck check_rounding_operands(const Specification& specification, AstNodeId id) {
  CallResolution resolution = resolve_rounding_call(specification.tree, id);
  if (auto* failure = std::get_if<CallFailure>(&resolution)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(resolution)) return CallNotApplicable{};
  // `call` refers into `resolution`, which must therefore stay alive and unmoved for the rest of
  // the function.
  const auto& call = std::get<RoundingCall>(std::get<ResolvedCall>(resolution).form);
  std::vector<Diagnostic> diagnostics;
  // A source that matches no declared column leaves the list empty, which means the check passed.
  // So does a column whose declared type has no ColumnType.
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.name.text != call.source) continue;
    const std::optional<ColumnType> type = column_type_of(column.type);
    if (type && *type != ColumnType::Int && *type != ColumnType::Float) {
      diagnostics.push_back(
          report_numeric_operand_mismatch(call.source, call.call_path, column_type_word(*type)));
    }
    // The first declaration of the name decides; a later column of the same name is not looked at.
    break;
  }
  return diagnostics;
}

StrDecimalDecoding decode_str_decimal_call(const AstTree& tree, AstNodeId id) {
  std::optional<CallSite> site = read_call_site(tree, id, {CallOperation::StrDecimal});
  if (!site) return CallNotApplicable{};
  const CallOptions& options = site->call->options;
  QUELT_ASSIGN_OR_RETURN_WITH(std::optional<OwnedCell> missing,
                              decode_optional_slot(tree, options.missing), CallFailure);
  std::optional<std::string_view> width;
  // An absent width stays nullopt and is not turned into an empty text, so the builder can tell
  // the two apart.
  if (options.decimal_width) width = *options.decimal_width;
  StrDecimalBuild built =
      build_str_decimal_call(site->source, site->path, options.decimals, width, std::move(missing));
  if (auto* diagnostics = std::get_if<std::vector<Diagnostic>>(&built)) {
    return CallFailure{std::move(*diagnostics)};
  }
  // A malformed declaration carries no diagnostics, so it ends as "not applicable"; only a
  // diagnostics list becomes a failure.
  if (std::holds_alternative<StrDecimalMalformed>(built)) return CallNotApplicable{};
  return std::get<StrDecimalCall>(std::move(built));
}

CallResolution resolve_str_decimal_call(const AstTree& tree, AstNodeId id) {
  StrDecimalDecoding decoded = decode_str_decimal_call(tree, id);
  if (auto* failure = std::get_if<CallFailure>(&decoded)) return std::move(*failure);
  if (std::holds_alternative<CallNotApplicable>(decoded)) return CallNotApplicable{};
  StrDecimalCall call = std::get<StrDecimalCall>(std::move(decoded));
  // The read copies the path and source out of the call, so it has to be made before the call is
  // moved into the result.
  OperandRead read{call.call_path + ".source", 0, call.source};
  return ResolvedCall{std::move(call), {std::move(read)}};
}

OperandCheck check_str_decimal_operands(const AstTree& tree, AstNodeId id,
                                        const CallOperandKinds& kinds, bool qualified_only) {
  // The site is read here as well as inside the decoding, because a failed decoding returns no
  // call to take the source and path from.
  std::optional<CallSite> site = read_call_site(tree, id, {CallOperation::StrDecimal});
  if (!site) return CallNotApplicable{};
  StrDecimalDecoding decoded = decode_str_decimal_call(tree, id);
  if (std::holds_alternative<CallNotApplicable>(decoded)) return CallNotApplicable{};
  std::vector<Diagnostic> decoding;
  if (auto* failure = std::get_if<CallFailure>(&decoded)) {
    // Only a failure made of diagnostics is held back to be joined with the operand's. Any other
    // failure, such as an undecodable literal, is returned at once and the operand is not checked.
    auto* found = std::get_if<std::vector<Diagnostic>>(failure);
    if (found == nullptr) return std::move(*failure);
    decoding = std::move(*found);
  }
  std::vector<Diagnostic> diagnostics;
  std::optional<OperandKind> kind = checked_operand_kind(kinds, site->source, qualified_only);
  // No kind means no operand diagnostic; a kind other than int or float is reported by its word.
  if (kind && *kind != OperandKind::Int && *kind != OperandKind::Float) {
    diagnostics.push_back(
        report_amount_operand_mismatch(site->source, site->path, operand_kind_word(*kind)));
  }
  // Appended last to keep the operand first: a date source with one bad option gives the operand
  // mismatch, then the option's diagnostic.
  for (Diagnostic& diagnostic : decoding) diagnostics.push_back(std::move(diagnostic));
  return diagnostics;
}

}  // namespace quelt
