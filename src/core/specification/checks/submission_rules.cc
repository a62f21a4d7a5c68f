/*
 * Each check here reads declared metadata and appends diagnostics to a vector its caller owns, so
 * a broken rule is reported without stopping the checks that follow. Declared words are first
 * turned into enum members by `read_vocabulary`, and a word it cannot read becomes an empty
 * optional that the later comparisons treat as matching no member. Small predicates decide what a
 * column type or a submission model admits; the `check_` functions combine them with a spec path
 * and a JSON context. `check_data_type_and_length` and `check_model_designations` divide the data
 * type rules between them, so one mismatch is not reported by both.
 */
#include "core/specification/checks/submission_rules.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/ast/specification.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"
#include "core/specification_submission_document/decode_primitives.h"
#include "core/submission_origin/predecessor_reference.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {
namespace {

using ContextEntries = std::vector<std::pair<std::string, JsonValue>>;

// The context every model and origin finding starts with: the column, then
// the value-level entry when the section is one.
ContextEntries submission_subject_context(std::string_view column,
                                          std::optional<std::string_view> entry) {
  // The order of insertion is the order of the entries handed on: column, then entry, then
  // whatever the caller appends after them.
  ContextEntries entries;
  entries.emplace_back("column", json_string_value(column));
  if (entry) entries.emplace_back("entry", json_string_value(*entry));
  return entries;
}

// Kinds are compared before values, so an integer 10 and a float 10.0 are unequal. Once the kinds
// agree, only the member that holds the value for that kind is read.
bool declared_scalars_equal(const LiteralSlot& a, const LiteralSlot& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case LiteralKind::Null:
    case LiteralKind::Absent:
    case LiteralKind::Other:
      // These kinds have no value compared here, so two slots of the same kind count as equal.
      return true;
    case LiteralKind::Boolean:
      return a.boolean == b.boolean;
    case LiteralKind::Float:
      return a.number == b.number;
    default:
      // Integers land here along with texts and dates and are compared by their text, not as
      // numbers.
      return a.text == b.text;
  }
}

// An unreadable text gives an empty optional, which equals no member, so the answer is false.
bool is_data_type(std::string_view text, DefineDataType member) {
  return read_vocabulary<DefineDataType>(text) == member;
}

}  // namespace

// The inner switches over SDTM and SEND list origin types without a default, so a type they do not
// name leaves the switch and reaches the final `return true`. For SDTM, Derived with Sponsor is
// admitted, Derived without a source is not; for SEND both are; for ADaM only the one without a
// source is.
bool origin_source_admitted(SubmissionModel model, OriginType type,
                            std::optional<OriginSource> source) {
  using S = OriginSource;
  const bool none = !source.has_value();
  const auto is = [&](S wanted) { return source == wanted; };
  switch (model) {
    case SubmissionModel::Sdtm:
      switch (type) {
        case OriginType::Assigned:
        case OriginType::Derived:
          return is(S::Sponsor) || is(S::Vendor);
        case OriginType::Collected:
          return is(S::Investigator) || is(S::Subject) || is(S::Vendor);
        case OriginType::NotAvailable:
          // SDTM refuses this origin type whatever its source, so a finding arises even when none
          // is declared.
          return false;
        case OriginType::Other:
          // Some source is required, but which one does not matter.
          return !none;
        case OriginType::Predecessor:
          return none;
        case OriginType::Protocol:
          return is(S::Sponsor);
      }
      break;
    case SubmissionModel::Send:
      switch (type) {
        case OriginType::Assigned:
        case OriginType::Derived:
          return none || is(S::Sponsor) || is(S::Vendor);
        case OriginType::Collected:
          // Phrased as an exclusion, so an absent source passes too, unlike under SDTM, where
          // Collected must name one of three sources.
          return !is(S::Sponsor);
        case OriginType::NotAvailable:
        case OriginType::Predecessor:
          return none;
        case OriginType::Other:
          return true;
        case OriginType::Protocol:
          return none || is(S::Sponsor);
      }
      break;
    case SubmissionModel::Adam:
      switch (type) {
        case OriginType::Collected:
        case OriginType::NotAvailable:
        case OriginType::Protocol:
          return false;
        // Assigned, Derived, Other and Predecessor arrive here and must have no source. Both
        // branches of this switch return, so control never runs on into the next case.
        default:
          return none;
      }
    case SubmissionModel::None:
      break;
  }
  // Reached for `SubmissionModel::None`, which places no restriction on origins.
  return true;
}

std::vector<const LiteralSlot*> declared_max_lengths(const ColumnDeclaration& column,
                                                     ColumnType type) {
  // The pointers refer to slots inside `column`, so the result must not outlive it or a change to
  // its verifications.
  std::vector<const LiteralSlot*> values;
  if (type != ColumnType::Str) return values;
  for (const ColumnVerification& verification : column.verifications) {
    const auto* max_length = std::get_if<column_verification::MaxLength>(&verification.kind);
    // Skips verifications of another kind, and those whose `max` is absent or an explicit null,
    // since neither sets a bound that a length could be compared with.
    if (max_length == nullptr || !max_length->max.present() ||
        max_length->max.kind == LiteralKind::Null) {
      continue;
    }
    values.push_back(&max_length->max);
  }
  return values;
}

Diagnostic new_diagnostic_with_context(DiagnosticKind kind, std::string spec_path,
                                       std::vector<std::pair<std::string, JsonValue>> entries) {
  Diagnostic diagnostic = new_diagnostic_at_path(kind, spec_path);
  diagnostic.context = json_object_from_entries(std::move(entries));
  return diagnostic;
}

JsonValue declared_scalar_json(const LiteralSlot& scalar) {
  switch (scalar.kind) {
    case LiteralKind::Boolean:
      return JsonValue::boolean(scalar.boolean);
    case LiteralKind::Integer:
      // The integer is parsed from its text; a text that does not parse is shown as null, so the
      // diagnostic is still produced.
      if (auto number = Number::parse(scalar.text)) return JsonValue::number(*number);
      return JsonValue::null();
    case LiteralKind::Float:
      // JSON has no notation for NaN or the infinities, so they are replaced before a number is
      // built.
      if (!std::isfinite(scalar.number)) return JsonValue::null();
      return JsonValue::number(Number::from_double(scalar.number));
    case LiteralKind::Text:
    case LiteralKind::Date:
    case LiteralKind::DateTime:
      return json_string_value(scalar.text);
    default:
      return JsonValue::null();
  }
}

std::string_view submission_model_name(SubmissionModel model) {
  if (model == SubmissionModel::None) return "";
  return vocabulary_text(model);
}

// Compares positions in the data type vocabulary with the numeric values of `ColumnType` and
// `DefineDataType`. This works only while the enumerators and the vocabulary keep matching orders;
// reordering one of them changes what is admitted without a compile error. A word outside the
// vocabulary has no position and is refused.
bool data_type_admitted(ColumnType type, std::string_view data_type) {
  const std::optional<std::size_t> position = define_data_type_position(data_type);
  if (!position) return false;
  constexpr auto kInteger = static_cast<std::size_t>(DefineDataType::Integer);
  const auto column_position = static_cast<std::size_t>(type);
  switch (type) {
    case ColumnType::Str:
      // A text column admits every position except 1 and 2.
      return *position == 0 || *position > 2;
    case ColumnType::Int:
    case ColumnType::Float:
      return *position == column_position;
    case ColumnType::Date:
    case ColumnType::DateTime:
      // Dates and datetimes have two admitted forms: their own data type or Integer. Which of the
      // two a model wants is settled by `data_type_fits_model`.
      return *position == column_position || *position == kInteger;
  }
  return false;
}

// Narrows the two forms `data_type_admitted` allows for dates and datetimes to one per model. A
// Date column declared as Integer fits under ADaM and fails elsewhere; declared as Date it is the
// other way round.
bool data_type_fits_model(ColumnType type, std::string_view data_type, bool adam) {
  if (type == ColumnType::Date) {
    return is_data_type(data_type, adam ? DefineDataType::Integer : DefineDataType::Date);
  }
  if (type == ColumnType::DateTime) {
    return is_data_type(data_type, adam ? DefineDataType::Integer : DefineDataType::Datetime);
  }
  // For the remaining column types the model makes no difference, so the result equals
  // `data_type_admitted`.
  return data_type_admitted(type, data_type);
}

std::optional<std::string_view> expected_display_format(ColumnType type, bool adam) {
  if (!adam) return std::nullopt;
  if (type == ColumnType::Date) return "DATE9.";
  if (type == ColumnType::DateTime) return "DATETIME20.";
  return std::nullopt;
}

std::span<const SubmissionField> reserved_metadata_keys(bool column_level) {
  using F = SubmissionField;
  // The arrays are static because the function returns a span over them, which would dangle if
  // they were locals of the call.
  static constexpr std::array kRootKeys = {
      F::HasNoData, F::Label,         F::Class,  F::Subclass, F::Structure,
      F::Repeating, F::ReferenceData, F::Domain, F::Standard, F::Comment};
  static constexpr std::array kColumnKeys = {F::Core,          F::Mandatory, F::Role,
                                             F::DataType,      F::Length,    F::SignificantDigits,
                                             F::DisplayFormat, F::Codelist,  F::InventoryVocabulary,
                                             F::Origin,        F::Method,    F::Comment,
                                             F::ValueLevel};
  // The lists differ, so a key can be reserved at one level only: Label is reserved at the root
  // but not in a column, while Comment is reserved in both.
  if (column_level) return kColumnKeys;
  return kRootKeys;
}

void check_reserved_metadata(const Specification& specification,
                             std::span<const MetadataAnnotation> metadata,
                             std::optional<std::string_view> column,
                             std::vector<Diagnostic>& diagnostics) {
  // The presence of `column` alone selects the key list, and below it also sets the "level" entry
  // of the context.
  const std::span<const SubmissionField> reserved_keys = reserved_metadata_keys(column.has_value());
  for (const MetadataAnnotation& annotation : metadata) {
    // The match is exact, so a key that differs in case is not reserved. A key that occurs twice
    // in the map is reported twice, each time at its own location.
    const bool reserved = std::ranges::any_of(reserved_keys, [&](SubmissionField field) {
      return submission_field_text(field) == annotation.key;
    });
    if (!reserved) continue;
    ContextEntries entries;
    entries.emplace_back("key", json_string_value(annotation.key));
    entries.emplace_back("level", json_string_value(column ? "column" : "root"));
    if (column) entries.emplace_back("column", json_string_value(*column));
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionReservedMetadata,
        render_location(specification, annotation.location), std::move(entries)));
  }
}

// Works in two stages. Contradictions in what is declared are reported in any case; missing or
// superfluous length and digits are reported only when `root_declared` is true. The three pointers
// in `values` are dereferenced without a test, so the caller must set them all, pointing to an
// empty optional or an absent slot where nothing is declared.
void check_data_type_and_length(bool root_declared, const ColumnDeclaration& column,
                                ColumnType type, std::string_view section_path,
                                const EffectiveSubmissionValues& values,
                                std::vector<Diagnostic>& diagnostics) {
  const std::string& name = column.name.text;
  const std::string_view type_word = column_type_word(type);
  // Without a declared data type the one derived from the column type is used, so the rules below
  // always have a word to judge.
  const std::string_view data_type =
      *values.data_type ? std::string_view((*values.data_type)->text) : vocabulary_text(column_define_data_type(type));
  const LiteralSlot& length = *values.length;
  const LiteralSlot& digits = *values.significant_digits;
  const std::string path(section_path);

  if (!data_type_admitted(type, data_type)) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionDataType, path,
        {{"column", json_string_value(name)},
         {"declared_type", json_string_value(type_word)},
         {"data_type", json_string_value(data_type)}}));
  }
  // A length must be a positive integer. The sign and zero are tested on the text, so no
  // conversion is needed and a very long number cannot overflow.
  if (length.present() && (length.kind != LiteralKind::Integer || length.text.starts_with('-') ||
                           length.text == "0")) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionLengthInvalid, path + ".length",
        {{"column", json_string_value(name)}, {"length", declared_scalar_json(length)}}));
  }
  // Unlike the length, zero is allowed here: "0" passes and "-1" is reported.
  if (digits.present() && (digits.kind != LiteralKind::Integer || digits.text.starts_with('-'))) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionLengthInvalid, path + ".significant_digits",
        {{"column", json_string_value(name)},
         {"significant_digits", declared_scalar_json(digits)}}));
  }
  const std::vector<const LiteralSlot*> max_lengths = declared_max_lengths(column, type);
  if (length.present()) {
    // Only the first differing maximum is reported. With length 20 and maxima 20, 40 and 50, one
    // diagnostic names 40. Because kinds are compared too, a length of another kind than the
    // maximum also counts as differing.
    const auto differing = std::ranges::find_if(
        max_lengths, [&](const LiteralSlot* max) { return !declared_scalars_equal(length, *max); });
    if (differing != max_lengths.end()) {
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionLengthConflict, path,
          {{"column", json_string_value(name)},
           {"length", declared_scalar_json(length)},
           {"max_length", declared_scalar_json(**differing)}}));
    }
  }
  // From here on the rules are about completeness, which is demanded only when the root is
  // declared.
  if (!root_declared) return;

  const std::optional<DefineDataType> member = read_vocabulary<DefineDataType>(data_type);
  // Both the data type and the column type count: an Integer data type normally takes a length,
  // but not when it stands for a date or datetime column.
  const bool length_bearing =
      (member == DefineDataType::Text || member == DefineDataType::Integer ||
       member == DefineDataType::Float) &&
      type != ColumnType::Date && type != ColumnType::DateTime;
  // One comparison covers both faults: a needed length that is absent, and a length where none
  // applies. A max_length verification with a value switches off both, so a Text column with a
  // maximum of 40 and no length passes.
  if (max_lengths.empty() && length_bearing != length.present()) {
    diagnostics.push_back(new_diagnostic_with_context(
        length_bearing ? DiagnosticKind::SubmissionLengthMissing
                       : DiagnosticKind::SubmissionLengthNotApplicable,
        path,
        {{"column", json_string_value(name)},
         {"data_type", json_string_value(data_type)},
         {"field", json_string_value("length")}}));
  }
  const bool float_type = member == DefineDataType::Float;
  // Digits and the Float data type must occur together. Float without digits is reported as
  // missing, digits with another data type as not applicable.
  if (float_type != digits.present()) {
    diagnostics.push_back(new_diagnostic_with_context(
        float_type ? DiagnosticKind::SubmissionLengthMissing
                   : DiagnosticKind::SubmissionLengthNotApplicable,
        path, {{"column", json_string_value(name)}, {"field", json_string_value("significant_digits")}}));
  }
}

// Mostly judges fields the section declares itself, so a value-level entry does not repeat
// findings for values it merely inherits. The effective values in `subject` are needed only for
// the rule that relates core to mandatory. Every model other than ADaM takes the same branch here,
// except in the origin rule, which receives the model itself.
void check_model_designations(const Specification& specification,
                              const ColumnSubmissionMetadata& own,
                              const DesignationSubject& subject, SubmissionModel model,
                              std::vector<Diagnostic>& diagnostics) {
  const std::string& name = subject.column->name.text;
  const bool adam = model == SubmissionModel::Adam;
  const JsonValue model_name = json_string_value(submission_model_name(model));
  const auto context = [&](ContextEntries extra) {
    ContextEntries entries = submission_subject_context(name, subject.entry);
    for (auto& entry : extra) entries.push_back(std::move(entry));
    return entries;
  };
  const std::string section(subject.section_path);

  const std::optional<CoreDesignation> own_core =
      own.core ? read_vocabulary<CoreDesignation>(own.core->text) : std::nullopt;
  // Exp is refused under ADaM and Cond everywhere else. An absent or unreadable core matches
  // neither and passes.
  if ((own_core == CoreDesignation::Exp && adam) || (own_core == CoreDesignation::Cond && !adam)) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionCoreMandatory,
        render_spec_path(specification.paths(), own.core->path),
        context({{"reason", json_string_value("core_not_admitted")},
                 {"core", json_string_value(own.core->text)},
                 {"model", model_name}})));
  }
  // Key columns are exempt from the rule on required but not mandatory columns below.
  const bool key_column = std::ranges::any_of(
      specification.keys, [&](const LocatedText& key) { return key.text == name; });
  // `effective_mandatory` is compared with false rather than negated, so an unset value is not
  // taken for "not mandatory". The section must declare core or mandatory itself: an entry that
  // sets only mandatory to false, with effective core Req, is reported at its own ".mandatory",
  // while an entry that declares neither stays silent.
  if (subject.effective_core &&
      read_vocabulary<CoreDesignation>(*subject.effective_core) == CoreDesignation::Req && !adam &&
      subject.effective_mandatory == false && (own.core || own.mandatory) && !key_column) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionCoreMandatory,
        section + (own.mandatory ? ".mandatory" : ".core"),
        context({{"reason", json_string_value("required_not_mandatory")}, {"model", model_name}})));
  }
  if (adam && own.role) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionAdamField, render_spec_path(specification.paths(), own.role->path),
        context({{"value", json_string_value(own.role->text)}, {"model", model_name}})));
  }
  // A data type the column type does not admit at all is left to `check_data_type_and_length`.
  // What remains is a date or datetime column whose form is wrong for the model, such as Integer
  // outside ADaM.
  if (own.data_type && data_type_admitted(subject.type, own.data_type->text) &&
      !data_type_fits_model(subject.type, own.data_type->text, adam)) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionDataType, section,
        context({{"declared_type", json_string_value(column_type_word(subject.type))},
                 {"data_type", json_string_value(own.data_type->text)},
                 {"model", model_name}})));
  }
  // Only a declared format is compared, and exactly, so "date9." differs from "DATE9.". A missing
  // format is no finding here.
  if (const auto expected = expected_display_format(subject.type, adam);
      expected && own.display_format && own.display_format->text != *expected) {
    diagnostics.push_back(new_diagnostic_with_context(
        DiagnosticKind::SubmissionDisplayFormatConflict,
        render_spec_path(specification.paths(), own.display_format->path),
        context({{"value", json_string_value(own.display_format->text)},
                 {"permitted", json_string_value(*expected)}})));
  }
  for (const OriginDeclaration& origin : own.origins) {
    const std::optional<OriginType> type = read_vocabulary<OriginType>(origin.type.text);
    // Without a readable type there is no source rule to apply, so the origin is passed over.
    if (!type) continue;
    const std::optional<OriginSource> source =
        origin.source ? read_vocabulary<OriginSource>(origin.source->text) : std::nullopt;
    if (origin_source_admitted(model, *type, source)) continue;
    ContextEntries extra;
    extra.emplace_back("origin_type", json_string_value(origin.type.text));
    // The context carries the source as written, even when it could not be read and was judged as
    // absent.
    if (origin.source) extra.emplace_back("origin_source", json_string_value(origin.source->text));
    extra.emplace_back("model", model_name);
    diagnostics.push_back(new_diagnostic_with_context(DiagnosticKind::SubmissionOriginSource,
                                                      render_location(specification, origin.location),
                                                      context(std::move(extra))));
  }
}

// The returned origins hold views into the texts of `own`, so `own` must outlive them. Origins
// with findings are returned as well, so the result has one element for each declared origin.
std::vector<DeclaredOrigin> check_column_origins(const Specification& specification,
                                                 const ColumnSubmissionMetadata& own,
                                                 std::string_view column,
                                                 std::optional<std::string_view> entry,
                                                 std::string_view section_path, bool column_method,
                                                 std::vector<Diagnostic>& diagnostics) {
  std::vector<DeclaredOrigin> origins;
  if (own.origins.empty()) {
    diagnostics.push_back(new_diagnostic_with_context(DiagnosticKind::SubmissionOriginMissing,
                                                      std::string(section_path),
                                                      submission_subject_context(column, entry)));
    // Ends here because the rules below need at least one origin; a missing method is not reported
    // on top.
    return origins;
  }
  for (const OriginDeclaration& origin : own.origins) {
    const std::string_view type = origin.type.text;
    const std::optional<OriginType> member = read_vocabulary<OriginType>(type);
    // An unreadable type needs no description here.
    const bool needs_description = member == OriginType::Other ||
                                   member == OriginType::NotAvailable ||
                                   member == OriginType::Predecessor;
    const std::string path = render_location(specification, origin.location);
    // An empty description counts as missing.
    if (needs_description && (!origin.description || origin.description->text.empty())) {
      ContextEntries entries = submission_subject_context(column, entry);
      entries.emplace_back("origin_type", json_string_value(type));
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionOriginDescription, path, std::move(entries)));
    } else if (member == OriginType::Predecessor &&
               !parse_predecessor_reference(origin.description->text)) {
      ContextEntries entries = submission_subject_context(column, entry);
      entries.emplace_back("origin_type", json_string_value(type));
      entries.emplace_back("reason", json_string_value("predecessor_form"));
      diagnostics.push_back(new_diagnostic_with_context(
          DiagnosticKind::SubmissionOriginDescription, path + ".description", std::move(entries)));
    }
    origins.push_back(DeclaredOrigin{
        type, origin.description ? std::optional<std::string_view>(origin.description->text)
                                 : std::nullopt});
  }
  // Several Derived origins still give at most one finding, since one method serves the whole
  // section.
  const bool derived = std::ranges::any_of(own.origins, [](const OriginDeclaration& origin) {
    return read_vocabulary<OriginType>(origin.type.text) == OriginType::Derived;
  });
  // A method on the section or, for an entry, on its column is enough.
  if (derived && !own.method && !column_method) {
    diagnostics.push_back(new_diagnostic_with_context(DiagnosticKind::SubmissionMethodMissing,
                                                      std::string(section_path),
                                                      submission_subject_context(column, entry)));
  }
  return origins;
}

}  // namespace quelt
