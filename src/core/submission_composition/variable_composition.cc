/*
 * Turns one decoded column, or a value-level entry dressed as a column, into a ComposedColumn and
 * appends what it finds wrong to the caller's diagnostics. Only a missing submission section or an
 * empty origin list stops the composition; after any other finding it goes on and still returns a
 * column, so a result alone does not mean the column is valid. The steps run in a fixed order,
 * which is also the order of the findings, and the data type is settled before the length that
 * depends on it. Small readers of the document's verifications supply maximum lengths and the
 * paths of allowed values; they answer with nothing when a node has another shape.
 */
#include "core/submission_composition/variable_composition.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/codelist_source/codelist_catalogue.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document/document.h"
#include "core/front_end/sections/study_sections.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/submission_composition/column_composition_context.h"
#include "core/submission_composition/origin_composition.h"
#include "core/submission_composition/origin_declarations.h"
#include "core/submission_composition/sas_rules.h"

namespace quelt {
namespace {

// The items of the entry's `verifications` sequence; none when the entry
// has no such sequence.
std::span<const std::uint64_t> verification_items(const Document& document, std::uint64_t entry) {
  // The result is a view of the sequence's items, not a copy, so it is to be used only while the
  // document is alive and unchanged.
  const DocumentNode& node = document.node(entry);
  if (node.kind() != DocumentNodeKind::Mapping) return {};
  const auto list = mapping_value_index(document, node, "verifications");
  if (!list) return {};
  const DocumentNode& sequence = document.node(*list);
  if (sequence.kind() != DocumentNodeKind::Sequence) return {};
  return sequence.items();
}

// An item that is not a mapping gives nothing, just like a mapping without the key, so callers
// skip such items and carry on.
std::optional<std::uint64_t> item_value(const Document& document, std::uint64_t item,
                                        std::string_view key) {
  const DocumentNode& node = document.node(item);
  if (node.kind() != DocumentNodeKind::Mapping) return std::nullopt;
  return mapping_value_index(document, node, key);
}

PathDiagnostic column_finding(DiagnosticKind kind, std::string_view spec_path,
                              std::string_view detail, std::string_view name) {
  return with_context_text(new_path_diagnostic(kind, spec_path, detail), "column", name);
}

// A declared integer text as a JSON number, or as a text when it is none.
JsonValue integer_text_json(std::string_view text) {
  // The fallback keeps the declared text visible in the finding when it does not parse as a
  // number.
  if (auto number = Number::parse(text)) return JsonValue::number(*std::move(number));
  return JsonValue::string(std::string(text));
}

DefineDataType default_data_type(ColumnType type, bool adam) {
  // ADaM dates and date-times travel as SAS day and second counts.
  if (adam && (type == ColumnType::Date || type == ColumnType::DateTime)) {
    return DefineDataType::Integer;
  }
  return column_define_data_type(type);
}

bool data_type_admitted_for(ColumnType type, DefineDataType data_type, bool adam) {
  // A string column may declare any data type except Integer and Float. Any other column has to
  // match its default exactly, so an ADaM date admits Integer alone.
  if (type == ColumnType::Str) {
    return data_type != DefineDataType::Integer && data_type != DefineDataType::Float;
  }
  return data_type == default_data_type(type, adam);
}

bool core_designation_wrong(const SubmissionColumn& submission, SectionModel model, bool key) {
  // A missing core designation is wrong under every model, for keys as well.
  if (!submission.core) return true;
  const CoreDesignation core = submission.core->value;
  const bool adam = model == SectionModel::Adam;
  // Under ADaM, Exp is refused and mandatory has to be written out; a declared false is enough to
  // pass.
  if (adam) return core == CoreDesignation::Exp || !submission.mandatory;
  // Cond is accepted only by the ADaM branch above.
  if (core == CoreDesignation::Cond) return true;
  // A key is mandatory whatever it declares; the dataset's key check
  // reports a key declared optional.
  return !key && core == CoreDesignation::Req && submission.mandatory &&
         !submission.mandatory->value;
}

std::optional<std::string> compose_display_format(const ColumnCompositionContext& context,
                                                  const SubmissionColumnEntry& column,
                                                  std::string_view submission_path,
                                                  bool value_level,
                                                  std::vector<PathDiagnostic>& diagnostics) {
  const std::string_view name = column.name.value;
  const SubmissionColumn& submission = *column.submission;
  const ColumnType type = column.type.value;
  const bool date_like = type == ColumnType::Date || type == ColumnType::DateTime;
  // The format of an ADaM date or date-time is fixed by its type. A different declared format is
  // reported, yet the fixed one is returned: a date declaring "DATETIME20." yields a finding and
  // "DATE9.".
  if (context.section->model == SectionModel::Adam && date_like) {
    const std::string_view expected = type == ColumnType::Date ? "DATE9." : "DATETIME20.";
    if (submission.display_format && submission.display_format->value != expected) {
      PathDiagnostic finding =
          column_finding(DiagnosticKind::SubmissionDisplayFormatConflict,
                         std::string(submission_path) + ".display_format", expected, name);
      finding = with_context_text(std::move(finding), "value", submission.display_format->value);
      diagnostics.push_back(with_context_text(std::move(finding), "permitted", expected));
    }
    return std::string(expected);
  }
  // A value-level entry carries its column's type, so without the value_level test the same
  // finding would come back for each entry of a datetime column.
  if (context.section->model != SectionModel::Adam && type == ColumnType::DateTime &&
      !value_level) {
    JsonArray permitted;
    permitted.push_back(JsonValue::string("str"));
    permitted.push_back(JsonValue::string("date"));
    // The path leads to the column's own type, outside the submission section, because the type is
    // what has to change.
    PathDiagnostic finding =
        column_finding(DiagnosticKind::SubmissionDatetimeColumn,
                       std::string(submission_column_path(submission_path)) + ".type", name, name);
    finding = with_context_text(std::move(finding), "value", "datetime");
    finding = with_context_text(std::move(finding), "class", context.dataset_class_name);
    diagnostics.push_back(with_context_value(std::move(finding), "permitted",
                                             JsonValue::array(std::move(permitted))));
  }
  // All remaining columns keep their declared format unchanged, including a datetime column
  // outside ADaM that was just reported.
  if (!submission.display_format) return std::nullopt;
  return submission.display_format->value;
}

// The composed length; findings for lengths and significant digits.
std::optional<std::string> compose_length(const ColumnCompositionContext& context,
                                          const SubmissionColumnEntry& column,
                                          DefineDataType data_type,
                                          std::string_view submission_path,
                                          std::vector<PathDiagnostic>& diagnostics) {
  const std::string_view name = column.name.value;
  const SubmissionColumn& submission = *column.submission;
  const ColumnType type = column.type.value;
  const std::string_view data_type_text = vocabulary_text(data_type);
  // Both length findings, missing and not applicable, have the same shape and also name the data
  // type, since that is what decides whether a length is expected.
  const auto length_finding = [&](DiagnosticKind kind) {
    PathDiagnostic finding = column_finding(kind, submission_path, name, name);
    finding = with_context_text(std::move(finding), "field", "length");
    return with_context_text(std::move(finding), "data_type", data_type_text);
  };
  const auto digits_finding = [&](DiagnosticKind kind) {
    return with_context_text(column_finding(kind, submission_path, "significant_digits", name),
                             "field", "significant_digits");
  };

  // Dates are settled here, before any verification is read: a declared length or digit count is
  // reported and not used. The result is "8" under ADaM and nothing otherwise.
  if (type == ColumnType::Date || type == ColumnType::DateTime) {
    if (submission.length) {
      diagnostics.push_back(length_finding(DiagnosticKind::SubmissionLengthNotApplicable));
    }
    if (submission.significant_digits) {
      diagnostics.push_back(digits_finding(DiagnosticKind::SubmissionLengthNotApplicable));
    }
    if (context.section->model == SectionModel::Adam) return std::string("8");
    return std::nullopt;
  }

  // Without a document there are no verifications to read, so only a declared length can count.
  const std::vector<std::string> max_lengths =
      context.document == nullptr ? std::vector<std::string>{}
                                  : collect_max_length_values(*context.document, column.entry);
  std::optional<std::string> length;
  // A declared length wins. Without one, a string column takes its first max_length: verifications
  // of 20 and then 40 give "20". Numeric columns never borrow a length.
  if (submission.length) {
    length = submission.length->value;
  } else if (type == ColumnType::Str && !max_lengths.empty()) {
    length = max_lengths.front();
  }

  const bool sized = data_type == DefineDataType::Text || data_type == DefineDataType::Integer ||
                     data_type == DefineDataType::Float;
  // The first branch looks at the resulting length, so a borrowed one satisfies it. The second
  // looks at the declared length, so a borrowed one is not reported as not applicable.
  if (sized && !length) {
    diagnostics.push_back(length_finding(DiagnosticKind::SubmissionLengthMissing));
  } else if (!sized && submission.length) {
    diagnostics.push_back(length_finding(DiagnosticKind::SubmissionLengthNotApplicable));
  }

  // Lengths are still texts here, so the sign is read from the first character and no conversion
  // can overflow. A length of "0" is invalid, while zero significant digits are allowed.
  const bool length_invalid = length && (length->starts_with('-') || *length == "0");
  const bool digits_invalid =
      submission.significant_digits && submission.significant_digits->value.starts_with('-');
  // One finding covers both causes, so a column with a negative length and negative digits is
  // reported once.
  if (length_invalid || digits_invalid) {
    diagnostics.push_back(
        column_finding(DiagnosticKind::SubmissionLengthInvalid, submission_path, name, name));
  }

  // Only a declared length can disagree with the verifications, and the comparison is by text. The
  // first differing maximum is reported: length 20 with maxima 20, 40 and 60 gives one finding,
  // with 20 and 40.
  if (submission.length) {
    const auto differing = std::ranges::find_if(
        max_lengths, [&](const std::string& max) { return max != submission.length->value; });
    if (differing != max_lengths.end()) {
      PathDiagnostic finding =
          column_finding(DiagnosticKind::SubmissionLengthConflict, submission_path, name, name);
      finding = with_context_value(std::move(finding), "length",
                                   integer_text_json(submission.length->value));
      diagnostics.push_back(
          with_context_value(std::move(finding), "max_length", integer_text_json(*differing)));
    }
  }

  // Significant digits go with Float in both directions: required there and refused for every
  // other data type.
  if (data_type == DefineDataType::Float && !submission.significant_digits) {
    diagnostics.push_back(digits_finding(DiagnosticKind::SubmissionLengthMissing));
  } else if (data_type != DefineDataType::Float && submission.significant_digits) {
    diagnostics.push_back(digits_finding(DiagnosticKind::SubmissionLengthNotApplicable));
  }
  return length;
}

void check_codelist_binding(const ColumnCompositionContext& context,
                            const SubmissionColumnEntry& column, std::string_view submission_path,
                            bool value_level, std::vector<PathDiagnostic>& diagnostics,
                            std::set<std::string, std::less<>>& used_codelists) {
  const SubmissionColumn& submission = *column.submission;
  if (!submission.codelist) return;
  const std::string& identifier = submission.codelist->value;
  const std::string_view name = column.name.value;
  // Recorded before the lookup, so an identifier counts as used even when the binding turns out to
  // be unknown or of the wrong type.
  used_codelists.insert(identifier);
  const std::string binding_path = std::string(submission_path) + ".codelist";
  std::vector<std::string> allowed_values;
  // A value-level entry shares its column's document entry, so collecting here would report the
  // column's allowed values again for each entry.
  if (!value_level && context.document != nullptr) {
    allowed_values = collect_allowed_values_paths(*context.document, column.entry,
                                                  submission_column_path(submission_path));
  }
  // The catalogue is needed only from here on; a column without a codelist has already returned
  // and works without one.
  QUELT_CHECK(context.codelists != nullptr, "composition context's codelist catalogue");
  // The lookup learns only whether allowed values exist. Their paths stay here and are used when
  // it answers that they are redundant.
  const auto problems = find_project_codelist(*context.codelists, identifier, column.type.value,
                                              !allowed_values.empty());
  for (const CodelistBindingProblem& problem : problems) {
    // One generic visitor serves all problem kinds. The final branch takes every kind not named
    // before it, so a new alternative would be handled as redundant allowed values unless it gets
    // a branch of its own.
    std::visit(
        [&]<class Problem>(const Problem& found) {
          using namespace codelist_binding_problem;
          if constexpr (std::is_same_v<Problem, Unknown>) {
            diagnostics.push_back(
                with_context_text(column_finding(DiagnosticKind::CodelistUnknownBinding,
                                                 binding_path, identifier, name),
                                  "codelist", identifier));
          } else if constexpr (std::is_same_v<Problem, TypeMismatch>) {
            PathDiagnostic finding = column_finding(DiagnosticKind::CodelistBindingTypeMismatch,
                                                    binding_path, identifier, name);
            finding = with_context_text(std::move(finding), "codelist", identifier);
            finding = with_context_text(std::move(finding), "codelist_data_type",
                                        codelist_data_type_text(found.codelist_type));
            diagnostics.push_back(with_context_text(std::move(finding), "column_type",
                                                    column_type_word(found.column_type)));
          } else {
            // One problem becomes one finding per allowed_values declaration, each at its own path
            // and paired with the path of the codelist that makes it redundant.
            for (const std::string& path : allowed_values) {
              diagnostics.push_back(redundant_declaration_diagnostic(
                  DiagnosticKind::CodelistAllowedValuesRedundant, path, name, binding_path));
            }
          }
        },
        problem);
  }
}

}  // namespace

std::vector<std::uint64_t> find_max_length_verifications(const Document& document,
                                                         std::uint64_t entry) {
  std::vector<std::uint64_t> values;
  for (const std::uint64_t item : verification_items(document, entry)) {
    // Collects the node under the max_length key, not the list item around it, so callers can look
    // up "max" in it directly.
    if (const auto value = item_value(document, item, "max_length")) values.push_back(*value);
  }
  return values;
}

std::vector<std::string> collect_max_length_values(const Document& document, std::uint64_t entry) {
  std::vector<std::string> texts;
  for (const std::uint64_t verification : find_max_length_verifications(document, entry)) {
    const auto max = item_value(document, verification, "max");
    // A max_length without "max", or with a value that is not an integer, is passed over silently.
    // The texts stay in document order, which compose_length relies on when it takes the first.
    if (!max) continue;
    const DocumentNode& node = document.node(*max);
    if (node.kind() == DocumentNodeKind::Integer) texts.emplace_back(node.integer_text());
  }
  return texts;
}

std::vector<std::string> collect_allowed_values_paths(const Document& document, std::uint64_t entry,
                                                      std::string_view column_path) {
  std::vector<std::string> paths;
  const std::span<const std::uint64_t> items = verification_items(document, entry);
  // The index counts every verification, not just the matching ones, so the path shows the real
  // position: allowed values in the third item give verifications[2].
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (!item_value(document, items[index], "allowed_values")) continue;
    paths.push_back(std::string(column_path) + ".verifications[" + std::to_string(index) +
                    "].allowed_values");
  }
  return paths;
}

std::string_view submission_column_path(std::string_view submission_path) {
  constexpr std::string_view kSuffix = ".submission";
  // Only a suffix at the very end is removed. The path of a value-level entry ends in the entry's
  // id and normally comes back unchanged. The result is a view into the argument and shares its
  // lifetime.
  if (submission_path.ends_with(kSuffix)) {
    submission_path.remove_suffix(kSuffix.size());
  }
  return submission_path;
}

// Composes a dataset's column, or with value_level set, an entry whose metadata is already merged
// with its column's. For an entry the checks of the name, the label, allowed values and the
// transport display format are left out.
std::optional<ComposedColumn> compose_submission_column(
    const ColumnCompositionContext& context, const SubmissionColumnEntry& column,
    std::string_view submission_path, std::span<const AstNodeId> derivations, bool value_level,
    std::vector<PathDiagnostic>& diagnostics, std::set<std::string, std::less<>>& used_codelists) {
  QUELT_CHECK(context.section != nullptr, "composition context's section");
  const std::string_view name = column.name.value;
  // Everything below reads the submission section, so its absence ends the composition with a
  // single finding.
  if (!column.submission) {
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing, submission_path, name),
        "field", "submission"));
    return std::nullopt;
  }
  const SubmissionColumn& submission = *column.submission;
  // Also final: no partly filled column is returned for a column without origins, and its other
  // faults stay unreported until it has one.
  if (submission.origins.empty()) {
    diagnostics.push_back(
        column_finding(DiagnosticKind::SubmissionOriginMissing, submission_path, name, name));
    return std::nullopt;
  }
  // A missing label is reported without stopping; the label check further down tests for it again
  // before reading it.
  if (!column.label) {
    diagnostics.push_back(with_context_text(
        new_path_diagnostic(DiagnosticKind::SubmissionMetadataMissing, submission_path, "label"),
        "field", "label"));
  }

  const SubmissionSection& section = *context.section;
  const SectionModel model = section.model;
  const bool adam = model == SectionModel::Adam;
  // The SAS rules are waived only when both hold: the context is Other and the transport is not
  // Xpt. An Xpt transport keeps them in any context.
  const bool names_checked =
      !(section.context == DefineContext::Other && section.transport != TransportKind::Xpt);
  if (!value_level && names_checked) {
    if (!is_sas_name(name)) {
      diagnostics.push_back(sas_name_diagnostic(submission_path, name, kSasNamePattern));
    }
    if (column.label) {
      if (const auto cause = label_problem(column.label->value)) {
        // The label sits beside the submission section, not inside it, so the suffix is stripped
        // from the path first.
        diagnostics.push_back(
            label_diagnostic(std::string(submission_column_path(submission_path)) + ".label",
                             context.dataset_name, name, column.label->value, *cause));
      }
    }
  }

  // The iterator is kept because its position becomes the key sequence at the end.
  const auto key = std::ranges::find(context.key_names, name);
  const bool is_key = key != context.key_names.end();
  bool mandatory = false;
  // Three sources in falling priority: being a key, the declared flag, and a Req core when the
  // context lets required mean mandatory. A key that declares false is therefore still composed as
  // mandatory.
  if (is_key) {
    mandatory = true;
  } else if (submission.mandatory) {
    mandatory = submission.mandatory->value;
  } else {
    mandatory = submission.core && submission.core->value == CoreDesignation::Req &&
                context.required_is_mandatory;
  }
  if (core_designation_wrong(submission, model, is_key)) {
    diagnostics.push_back(
        column_finding(DiagnosticKind::SubmissionCoreMandatory, submission_path, name, name));
  }
  // A role is reported under ADaM but not removed; the composed column still carries it in its
  // entry.
  if (adam && submission.role) {
    PathDiagnostic finding = column_finding(DiagnosticKind::SubmissionAdamField,
                                            std::string(submission_path) + ".role", name, name);
    finding = with_context_text(std::move(finding), "value", submission.role->value);
    diagnostics.push_back(with_context_text(std::move(finding), "model", "ADaM"));
  }

  std::vector<ComposedOrigin> origins = compose_variable_origins(
      context, submission.origins, submission_path, name, derivations, value_level, diagnostics);

  // A single Derived origin among several is enough to require a method.
  const bool derived = std::ranges::any_of(submission.origins, [](const SubmissionOrigin& origin) {
    return origin.type.value == OriginType::Derived;
  });
  if (derived && !submission.method) {
    diagnostics.push_back(
        column_finding(DiagnosticKind::SubmissionMethodMissing, submission_path, name, name));
  } else if (submission.method) {
    // Only the record form of a method has document references to check against the declared
    // documents. The comment below is handled alike.
    if (const auto* record = std::get_if<SubmissionMethodRecord>(&*submission.method)) {
      check_document_references(diagnostics, record->documents.references,
                                context.declared_documents,
                                std::string(submission_path) + ".method");
    }
  }
  if (submission.comment) {
    if (const auto* record = std::get_if<SubmissionCommentRecord>(&*submission.comment)) {
      check_document_references(diagnostics, record->documents.references,
                                context.declared_documents,
                                std::string(submission_path) + ".comment");
    }
  }

  const ColumnType type = column.type.value;
  // A declared data type is used even when it is refused just below, so the length rules judge
  // what was declared and not the default.
  const DefineDataType data_type =
      submission.data_type ? submission.data_type->value : default_data_type(type, adam);
  if (!data_type_admitted_for(type, data_type, adam)) {
    PathDiagnostic finding =
        column_finding(DiagnosticKind::SubmissionDataType, submission_path, name, name);
    finding = with_context_text(std::move(finding), "declared_type", column_type_word(type));
    diagnostics.push_back(
        with_context_text(std::move(finding), "data_type", vocabulary_text(data_type)));
  }

  std::optional<std::string> display_format =
      compose_display_format(context, column, submission_path, value_level, diagnostics);
  // Tests the declared format and not the composed one, and only for numeric columns written to a
  // transport file. Failing to parse leaves the composed format as it was.
  if (!value_level && section.transport == TransportKind::Xpt &&
      (type == ColumnType::Int || type == ColumnType::Float) && submission.display_format &&
      !parse_sas_display_format(submission.display_format->value)) {
    const std::string& text = submission.display_format->value;
    PathDiagnostic finding =
        column_finding(DiagnosticKind::XptDisplayFormatInvalid,
                       std::string(submission_path) + ".display_format", text, name);
    finding = with_context_text(std::move(finding), "dataset", context.dataset_name);
    diagnostics.push_back(with_context_text(std::move(finding), "display_format", text));
  }

  // Takes the data type settled above, since that decides whether a length or significant digits
  // are expected.
  std::optional<std::string> length =
      compose_length(context, column, data_type, submission_path, diagnostics);
  check_codelist_binding(context, column, submission_path, value_level, diagnostics,
                         used_codelists);

  ComposedColumn composed;
  // Keeps the column as declared. The fields set below hold the resolved values, which may differ
  // from it, as with a borrowed length or a key's mandatory flag.
  composed.entry = column;
  if (is_key) {
    // Sequences start at 1: with keys STUDYID and USUBJID, the column USUBJID is at offset 1 and
    // gets 2. A column that is no key is left without one.
    composed.key_sequence = static_cast<std::uint64_t>(key - context.key_names.begin()) + 1;
  }
  composed.origins = std::move(origins);
  composed.length = std::move(length);
  composed.display_format = std::move(display_format);
  composed.mandatory = mandatory;
  composed.data_type = data_type;
  return composed;
}

}  // namespace quelt
