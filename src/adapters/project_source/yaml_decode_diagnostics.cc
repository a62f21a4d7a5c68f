/*
 * Turns a refusal by the YAML reader into diagnostic drafts. A syntax error or a non-ASCII
 * character gives one draft at the document root with its line and column, while surrogate escapes
 * are handed to invalid_text_diagnostics, which gives one draft per escape at that text's own
 * path.
 */
#include "adapters/project_source/yaml_decode_diagnostics.h"

#include "core/diagnostic/diagnostic_kind.h"
#include "core/value/utf8_code_point.h"

#include <string>

namespace quelt {
namespace {

// Copies the view into an owned string, so the value does not depend on the caller's buffer.
ContextValue document_path_value(std::string_view document_path) {
  return ContextValue::text(std::string(document_path));
}

}  // namespace

std::vector<DiagnosticDraft> invalid_text_diagnostics(std::span<const SurrogateEscape> escapes,
                                                      std::string_view document_path) {
  std::vector<DiagnosticDraft> drafts;
  drafts.reserve(escapes.size());
  for (const SurrogateEscape& escape : escapes) {
    // The reference stays valid while the draft is filled, since nothing is added to the vector
    // until the next round.
    DiagnosticDraft& draft = drafts.emplace_back();
    draft.kind = DiagnosticKind::SourceInvalidText;
    draft.spec_path = escape.path;
    draft.context["code_point"] = ContextValue::text(code_point_text(escape.code_point));
    draft.context["offset"] = ContextValue::unsigned_integer(escape.index);
    draft.context["path"] = document_path_value(document_path);
  }
  return drafts;
}

std::vector<DiagnosticDraft> yaml_decode_diagnostics(const YamlDecodeFailure& failure,
                                                     std::string_view document_path) {
  std::vector<DiagnosticDraft> drafts;
  if (const auto* syntax = std::get_if<YamlDecodeFailure::Syntax>(&failure.reason)) {
    DiagnosticDraft& draft = drafts.emplace_back();
    draft.kind = DiagnosticKind::SourceInvalidYaml;
    // Refused as a whole, the document offers no inner path to point at, so the draft names the
    // root and the position goes into the context.
    draft.spec_path = "$";
    draft.context["line"] = ContextValue::unsigned_integer(syntax->position.line);
    draft.context["column"] = ContextValue::unsigned_integer(syntax->position.column);
    draft.context["reason"] = ContextValue::text(syntax->message);
  } else if (const auto* non_ascii = std::get_if<YamlDecodeFailure::NonAscii>(&failure.reason)) {
    DiagnosticDraft& draft = drafts.emplace_back();
    draft.kind = DiagnosticKind::SourceNonAscii;
    draft.spec_path = "$";
    draft.context["line"] = ContextValue::unsigned_integer(non_ascii->position.line);
    draft.context["column"] = ContextValue::unsigned_integer(non_ascii->position.column);
    draft.context["path"] = document_path_value(document_path);
  } else if (const auto* escapes =
                 std::get_if<YamlDecodeFailure::SurrogateEscapes>(&failure.reason)) {
    return invalid_text_diagnostics(escapes->escapes, document_path);
  }
  // Still empty here when the reason is none of the three forms, so an empty result does not mean
  // that the document was decoded.
  return drafts;
}

}  // namespace quelt
