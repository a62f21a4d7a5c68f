/*
 * Holds the sizes a specification declares to fixed limits and checks how its inputs are declared.
 * There are two ways to report: an exceeded limit returns a LimitError at once, while other
 * problems are appended as findings and the check goes on. check_declaration_limits uses the first
 * way alone; check_inputs uses both, so a limit error there discards the findings gathered so far.
 * Paths in both kinds of report are spec paths, built by the small helpers here or rendered from
 * the tree.
 */
#include "core/specification/checks/declaration_limits.h"

#include <utility>

#include "core/ast/ast_node.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/odm_source/declared_section_diagnostic.h"
#include "core/resource/resource_diagnostic.h"
#include "core/resource/resource_path_check.h"
#include "core/result.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"
#include "core/specification/lookup_diagnostic.h"

namespace quelt {
namespace {

// The limit itself is allowed: with a limit of 10, a count of 10 passes and 11 fails. The path is
// taken by value so that it can be moved into the error.
std::expected<void, LimitError> within_limit(std::string_view resource, std::uint64_t limit,
                                             std::uint64_t count, std::string path) {
  if (count <= limit) return {};
  return std::unexpected(LimitError{std::string(resource), limit, count, std::move(path)});
}

std::string input_field_path(const InputDeclaration& input, std::string_view field) {
  return input_field_spec_path(input.name.text, field);
}

bool is_sas_format(FileFormat format) {
  return format == FileFormat::Xpt || format == FileFormat::Sas7bdat;
}

// Answers from the list of declared keys, not from the field's value. check_inputs needs this for
// "types", because an empty types list does not tell whether the key was written.
bool declares_key(const InputDeclaration& input, std::string_view key) {
  for (const std::string_view declared : input.declared_keys) {
    if (declared == key) return true;
  }
  return false;
}

// The join key: an empty list, and each entry that repeats an earlier one.
std::expected<void, LimitError> check_input_key(const Specification& specification,
                                                const InputDeclaration& input,
                                                std::vector<PreflightFinding>& findings) {
  // An absent key is accepted; a key that is present but empty becomes a finding below.
  if (!input.key) return {};
  const std::vector<LocatedText>& key = *input.key;
  const std::string key_path = input_field_path(input, "key");
  // The limit is tested before the pairwise scan, which keeps that quadratic loop bounded.
  QUELT_RETURN_IF_ERROR(within_limit("input_keys", kInputKeyLimit, key.size(), key_path));
  if (key.empty()) {
    findings.push_back(preflight_finding::Reported{
        match_pair_diagnostic(key_path, ContextReference{}, input.name.text)});
    return {};
  }
  // The finding sits at the repeating entry, and the break keeps it to one per entry: A, B, A, A
  // is reported at positions 2 and 3.
  for (std::size_t position = 1; position < key.size(); ++position) {
    for (std::size_t earlier = 0; earlier < position; ++earlier) {
      if (key[earlier].text != key[position].text) continue;
      Diagnostic repeated =
          new_diagnostic_at_path(DiagnosticKind::IntermediateRepeatedKey,
                                 render_spec_path(specification.paths(), key[position].path));
      repeated.with("dataset", json_string_value(input.name.text))
          .with("identifier", json_string_value(key[position].text))
          .with("expected", json_string_value("each column once"));
      findings.push_back(preflight_finding::Reported{std::move(repeated)});
      break;
    }
  }
  return {};
}

}  // namespace

// The first limit exceeded ends the check, so when several are exceeded the order of the tests
// decides which one the caller sees.
std::expected<void, LimitError> check_declaration_limits(const Specification& specification) {
  QUELT_RETURN_IF_ERROR(
      within_limit("columns", kColumnLimit, specification.columns.size(), "columns"));
  QUELT_RETURN_IF_ERROR(within_limit("keys", kKeyLimit, specification.keys.size(), "keys"));
  QUELT_RETURN_IF_ERROR(within_limit("inputs", kInputLimit, specification.inputs.size(), "input"));
  QUELT_RETURN_IF_ERROR(within_limit("projected_columns", kProjectedColumnLimit,
                                     specification.output.columns.size(), "output.columns"));
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.derivation) continue;
    const AstNodeId node = column.derivation->node;
    // The node id is checked before it indexes the tree; a derivation whose id is out of range is
    // passed over here.
    if (node >= specification.tree.nodes.size()) continue;
    // Only the root node of the derivation is examined, and the path of that node leads the
    // error's path.
    const auto* first = specification.tree.nodes[node].get_if<ast::FirstAvailableNode>();
    if (first == nullptr) continue;
    QUELT_RETURN_IF_ERROR(within_limit(
        "source_operands", kFirstAvailableSourceLimit, first->sources.size(),
        render_spec_path(specification.paths(), specification.tree.nodes[node].place.path) +
            ".sources"));
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    const std::string row_path = render_location(specification, row.location);
    if (row.group_by) {
      QUELT_RETURN_IF_ERROR(within_limit("group_keys", kRowGroupKeyLimit, row.group_by->size(),
                                         row_path + ".group_by"));
    }
    QUELT_RETURN_IF_ERROR(within_limit("row_columns", kRowColumnLimit, row.derivations.size(),
                                       row_path + ".derivations"));
  }
  return {};
}

// Name "dm" and field "path" give "input.dm.path".
std::string input_field_spec_path(std::string_view name, std::string_view field) {
  std::string path = "input.";
  path += name;
  path += '.';
  path += field;
  return path;
}

// The error is placed at the input's path field, and the dataset name is added to tell which input
// it concerns.
Diagnostic input_path_diagnostic(const ResourceError& error, std::string_view name,
                                 std::string_view path) {
  Diagnostic diagnostic =
      resource_error_diagnostic_at_path(error, input_field_spec_path(name, "path"), path);
  diagnostic.with("dataset", json_string_value(name));
  return diagnostic;
}

// The answer holds the findings of all inputs in declaration order, or just the first limit error.
std::expected<std::vector<PreflightFinding>, LimitError> check_inputs(
    const Specification& specification, const OdmInputSet& odm_inputs) {
  std::vector<PreflightFinding> findings;
  for (const InputDeclaration& input : specification.inputs) {
    const std::string& name = input.name.text;
    if (auto form = check_relative_resource_path(input.path.text); !form) {
      findings.push_back(preflight_finding::Reported{
          input_path_diagnostic(ResourceError{form.error()}, name, input.path.text)});
      // An input whose path has a bad form gets this one finding, and its remaining checks are
      // skipped, the key limit included.
      continue;
    }
    // The inequality catches both mismatches with one diagnostic: an Xpt input without an
    // encoding, and a Csv input with one.
    if (is_sas_format(input.format) != input.encoding.has_value()) {
      Diagnostic encoding = new_diagnostic_at_path(DiagnosticKind::SasSourceEncoding,
                                                   input_field_path(input, "encoding"));
      encoding.with("dataset", json_string_value(name));
      findings.push_back(preflight_finding::Reported{std::move(encoding)});
    }
    // An unknown format does not end the input's checks; its key is still examined below.
    if (input.format == FileFormat::Unknown) {
      findings.push_back(preflight_finding::UnknownSourceProfile{name, input.path.text});
    } else if (input.format == FileFormat::Csv && input.empty_string == EmptyStringRule::Present) {
      findings.push_back(preflight_finding::EmptyStringPresent{name});
    }
    QUELT_RETURN_IF_ERROR(check_input_key(specification, input, findings));
    // For an ODM input one declared section is reported at most, in the order types, schema,
    // ordinal: with types and schema both declared, just types is named. The continue keeps these
    // inputs out of the redundant type check.
    if (odm_inputs.contains(name)) {
      std::optional<DeclaredSectionKind> declared;
      if (declares_key(input, "types")) {
        declared = DeclaredSectionKind::Types;
      } else if (input.schema) {
        declared = DeclaredSectionKind::Schema;
      } else if (input.ordinal) {
        declared = DeclaredSectionKind::Ordinal;
      }
      if (declared) {
        findings.push_back(
            preflight_finding::SourceProblem{declared_section_diagnostic(name, *declared)});
      }
      continue;
    }
    const bool typed_source =
        input.format == FileFormat::Parquet || input.format == FileFormat::Xml;
    if (!typed_source || input.types.empty()) continue;
    // Since each declared field may yield a finding, the limit is applied before the loop and
    // bounds how many one input can add.
    QUELT_RETURN_IF_ERROR(within_limit("source_fields", kSourceFieldLimit, input.types.size(),
                                       input_field_path(input, "types")));
    for (const DeclaredFieldType& field : input.types) {
      const std::optional<ColumnType> type = column_type_of(field.type);
      // A type text that maps to no column type is passed over here without a finding.
      if (!type) continue;
      findings.push_back(preflight_finding::RedundantSourceType{name, field.name.text, *type});
    }
  }
  return findings;
}

}  // namespace quelt
