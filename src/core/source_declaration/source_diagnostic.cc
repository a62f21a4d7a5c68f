/*
 * Turns findings about declared inputs and errors from reading source files into diagnostics with
 * a kind, a spec path and context entries. For both sorts of input one function picks the kind and
 * another builds the diagnostic, and callers may use either, so the two have to agree. Kinds come
 * mostly from constant tables indexed by variant position or enum value, which makes table order
 * part of the logic. Read errors about ODM fields and values are first rewritten as a
 * SourceProblem and then built like any other source problem, so they carry the same context.
 */
#include "core/source_declaration/source_diagnostic.h"

#include <array>
#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/conversion/value_json.h"
#include "core/odm_source/declared_section_diagnostic.h"

namespace quelt {
namespace {

// Depends on the template parameter, so a static_assert on it fails only when its branch is
// instantiated. An alternative that no earlier branch handles then stops the build instead of
// going unnoticed until run time.
template <typename>
[[maybe_unused]] inline constexpr bool kUnhandledSourceProblem = false;

// The kind of each SourceProblem variant, in variant order. A
// DeclaredSection of the ordinal section reports OdmDeclaredOrdinal
// instead; a NotUnique problem found while rows are built reports
// OdmRowNotUnique (the code below its derivation twin).
constexpr DiagnosticKind kSourceProblemKinds[] = {
    DiagnosticKind::OdmFieldType,      DiagnosticKind::OdmFieldMissing,
    DiagnosticKind::OdmFieldAmbiguous, DiagnosticKind::OdmFieldType,
    DiagnosticKind::OdmValueMissing,   DiagnosticKind::OdmInvalidContext,
    DiagnosticKind::OdmNotUnique,
};
// Checks the length only. Two swapped entries would still compile and give wrong kinds, so a
// variant added in the middle of SourceProblem needs its kind at the same index here.
static_assert(std::size(kSourceProblemKinds) == std::variant_size_v<SourceProblem>);
// Ties the two uniqueness codes together: renumbering one of them alone stops the build here.
static_assert(static_cast<std::uint16_t>(DiagnosticKind::OdmRowNotUnique) ==
              static_cast<std::uint16_t>(DiagnosticKind::OdmNotUnique) + 1);

// The SourceProblem variant each OdmFieldProblem variant becomes.
constexpr std::size_t kOdmFieldProblemTargets[] = {
    1,  // Missing: FieldsMissing
    2,  // Ambiguous: FieldAmbiguous
    3,  // Type: FieldType
};
// The targets must also match the types that odm_problem constructs. source_read_error_kind goes
// through this table while the diagnostic goes through odm_problem, and both have to reach the
// same kind.
static_assert(std::size(kOdmFieldProblemTargets) == std::variant_size_v<OdmFieldProblem>);
// OdmValue becomes ValueMissing.
constexpr std::size_t kOdmValueTarget = 4;

// Indexed by the numeric value of CsvErrorKind, so the entries follow the order of that enum. Too
// many entries fail to compile, but a missing one would be filled with a zero value, so extend
// this list together with the enum.
constexpr std::array<DiagnosticKind, kCsvErrorKindCount> kCsvKinds = {
    DiagnosticKind::CsvInvalidText,        DiagnosticKind::CsvByteOrderMark,
    DiagnosticKind::CsvHeaderAbsent,       DiagnosticKind::CsvFieldNameEmpty,
    DiagnosticKind::CsvFieldNameDuplicate, DiagnosticKind::CsvRecordWidth,
    DiagnosticKind::CsvQuoteUnterminated,  DiagnosticKind::CsvCarriageReturn,
    DiagnosticKind::CsvTextAfterQuote,     DiagnosticKind::CsvQuoteInBareField,
};

// Indexed by the position of the alternative in ParquetErrorKind, so the two orders must stay the
// same.
constexpr DiagnosticKind kParquetKinds[] = {
    DiagnosticKind::ParquetInvalid,
    DiagnosticKind::ParquetFieldNameEmpty,
    DiagnosticKind::ParquetFieldNameDuplicate,
    DiagnosticKind::ParquetFieldTypeUnsupported,
    DiagnosticKind::ParquetFieldValueInvalid,
};
static_assert(std::size(kParquetKinds) == std::variant_size_v<ParquetErrorKind>);

// The kind of each SourceDecodeError variant whose kind does not depend on
// its payload, in variant order; the others are looked up in the tables
// above and stand here as their first kind.
constexpr DiagnosticKind kReadErrorKinds[] = {
    DiagnosticKind::SasInvalid,
    DiagnosticKind::DatasetJsonInvalid,
    DiagnosticKind::DatasetJsonFieldParse,
    DiagnosticKind::OdmFieldMissing,  // by the field problem
    DiagnosticKind::OdmValueMissing,  // as ValueMissing
    DiagnosticKind::CsvInvalidText,   // by the CSV error kind
    DiagnosticKind::SourceTypeUnknownField,
    DiagnosticKind::SourceOrdinalCollision,
    DiagnosticKind::SourceTypeFieldParse,
    DiagnosticKind::ParquetInvalid,  // by the Parquet error kind
};
// Each alternative needs an entry, even one that source_read_error_kind answers before it gets to
// this table, because the index counts them all. Leaving one out would shift the kinds that follow
// it.
static_assert(std::size(kReadErrorKinds) == std::variant_size_v<SourceDecodeError>);

constexpr char kDeletedRecordsHint[] =
    "rewrite the SAS dataset first, for example with PROC COPY or a DATA step, to remove the "
    "records deleted in place";

JsonValue count(std::uint64_t value) { return JsonValue::number(Number::from_uint(value)); }
JsonValue texts(const std::vector<std::string>& values) {
  return JsonValue::array(json_string_array_from_texts(values));
}
// The JSON type tells the reader which form was given: a string for a name, a number for a
// position. A field named 3 therefore stays distinct from field number 3.
JsonValue field_ref(const FieldRef& field) {
  if (const auto* name = std::get_if<std::string>(&field)) return json_string_value(*name);
  return count(std::get<std::uint64_t>(field));
}

// Dataset dm with suffix .path gives input.dm.path. The suffix brings its own leading dot, and the
// dataset name is neither quoted nor escaped, so a dot inside it looks like any other separator.
std::string input_path(std::string_view dataset, std::string_view suffix) {
  std::string path = "input.";
  path += dataset;
  path += suffix;
  return path;
}

// Dataset dm and field AGE give input.dm.types.AGE.
std::string types_path(std::string_view dataset, std::string_view field) {
  return input_path(dataset, ".types.") + std::string(field);
}

Diagnostic at_path(DiagnosticKind kind, std::string_view path) {
  return new_diagnostic_at_path(kind, path);
}

// An OdmFieldProblem arrives without its dataset, so the name is passed in beside it and copied
// into whichever problem results.
SourceProblem odm_problem(const std::string& dataset, const OdmFieldProblem& problem) {
  return std::visit(
      [&dataset](const auto& p) -> SourceProblem {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, odm_field_problem::Missing>) {
          return source_problem::FieldsMissing{dataset, p.fields};
        } else if constexpr (std::is_same_v<P, odm_field_problem::Ambiguous>) {
          return source_problem::FieldAmbiguous{dataset, p.field, p.stored};
        } else if constexpr (std::is_same_v<P, odm_field_problem::Type>) {
          return source_problem::FieldType{dataset, p.field, p.stored_field, p.stored_type};
        } else {
          static_assert(kUnhandledSourceProblem<P>);
        }
      },
      problem);
}

// Writes the cause word for each cause and then the details that only some causes carry. The path
// is already set by the caller; this only adds entries to the diagnostic it is given.
void add_dataset_json_cause(Diagnostic& diagnostic, const DatasetJsonCause& cause) {
  namespace c = dataset_json_cause;
  diagnostic.with("cause", json_string_value(dataset_json_cause_word(cause)));
  std::visit(
      [&diagnostic](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, c::Member>) {
          diagnostic.with("member", json_string_value(payload.member));
          // The entry is left out when there is no field, not written as null.
          if (payload.field) diagnostic.with("field", count(*payload.field));
        } else if constexpr (std::is_same_v<P, c::FieldName>) {
          diagnostic.with("field", field_ref(payload.field));
        } else if constexpr (std::is_same_v<P, c::DataType>) {
          diagnostic.with("field", json_string_value(payload.field));
          diagnostic.with("data_type", json_string_value(payload.data_type));
        } else if constexpr (std::is_same_v<P, c::FieldType>) {
          diagnostic.with("field", json_string_value(payload.field));
          diagnostic.with("data_type", json_string_value(payload.data_type));
          diagnostic.with("type", json_string_value(column_type_word(payload.type)));
        } else if constexpr (std::is_same_v<P, c::RowWidth>) {
          diagnostic.with("record", count(payload.record));
        } else if constexpr (std::is_same_v<P, c::Cell>) {
          diagnostic.with("record", count(payload.record));
          diagnostic.with("field", json_string_value(payload.field));
        } else {
          // These causes have no details beyond the cause word. Naming them makes a new cause
          // without a branch fail to compile, where a plain else would silently drop its details.
          static_assert(std::is_same_v<P, c::Malformed> || std::is_same_v<P, c::Version> ||
                        std::is_same_v<P, c::Records>);
        }
      },
      cause);
}

// Writes no cause word, unlike the Dataset-JSON counterpart, because the kind taken from
// kParquetKinds already tells these errors apart.
void add_parquet_kind(Diagnostic& diagnostic, const ParquetErrorKind& kind) {
  namespace p = parquet_error;
  std::visit(
      [&diagnostic](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, p::FieldNameEmpty>) {
          // An empty name cannot identify the field, so its position is given: field is a number
          // here and a string in the other branches.
          diagnostic.with("field", count(payload.position));
        } else if constexpr (std::is_same_v<P, p::FieldNameDuplicate>) {
          diagnostic.with("field", json_string_value(payload.field));
        } else if constexpr (std::is_same_v<P, p::FieldTypeUnsupported>) {
          diagnostic.with("field", json_string_value(payload.field));
          diagnostic.with("stored_type", json_string_value(payload.stored_type));
        } else if constexpr (std::is_same_v<P, p::FieldValueInvalid>) {
          diagnostic.with("field", json_string_value(payload.field));
          diagnostic.with("record", count(payload.record));
          // Goes through JsonValue::integer because count takes an unsigned parameter and would
          // turn a negative value into a large positive one.
          diagnostic.with("value", JsonValue::integer(payload.value));
        } else {
          static_assert(std::is_same_v<P, p::Invalid>);
        }
      },
      kind);
}

}  // namespace

// Two problems have a kind that depends on their payload, so they are tested before the table is
// used. A FieldType problem has index 3 and gives OdmFieldType; a NotUnique problem has index 6
// and gives OdmNotUnique, unless its phase is RowConstruction.
DiagnosticKind source_problem_kind(const SourceProblem& problem) {
  if (const auto* declared = std::get_if<source_problem::DeclaredSection>(&problem)) {
    if (declared->section == DeclaredSectionKind::Ordinal) {
      return DiagnosticKind::OdmDeclaredOrdinal;
    }
  }
  if (const auto* repeated = std::get_if<source_problem::NotUnique>(&problem)) {
    if (repeated->phase == OdmTablePhase::RowConstruction) return DiagnosticKind::OdmRowNotUnique;
  }
  return kSourceProblemKinds[problem.index()];
}

Diagnostic source_problem_diagnostic(const SourceProblem& problem) {
  namespace s = source_problem;
  // Worked out before the visit because it needs the whole variant. Inside the lambda only the one
  // alternative is visible, without its index.
  const DiagnosticKind kind = source_problem_kind(problem);
  return std::visit(
      [kind](const auto& p) -> Diagnostic {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, s::DeclaredSection>) {
          // The kind found above is not passed on here. The section builder works from the dataset
          // and section alone, so its choice has to match source_problem_kind, including the
          // separate kind for the ordinal section.
          return declared_section_diagnostic(p.dataset, p.section);
        } else if constexpr (std::is_same_v<P, s::FieldsMissing>) {
          Diagnostic d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("dataset", json_string_value(p.dataset)).with("fields", texts(p.fields));
          return d;
        } else if constexpr (std::is_same_v<P, s::FieldAmbiguous>) {
          Diagnostic d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("dataset", json_string_value(p.dataset))
              .with("field", json_string_value(p.field))
              .with("stored", texts(p.stored));
          return d;
        } else if constexpr (std::is_same_v<P, s::FieldType>) {
          Diagnostic d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("dataset", json_string_value(p.dataset))
              .with("field", json_string_value(p.field))
              .with("stored_field", json_string_value(p.stored_field))
              .with("stored_type", json_string_value(stored_type_word(p.stored_type)));
          return d;
        } else if constexpr (std::is_same_v<P, s::ValueMissing>) {
          Diagnostic d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("dataset", json_string_value(p.dataset))
              .with("field", json_string_value(p.field))
              .with("record", count(p.record))
              .with("records", count(p.records));
          return d;
        } else if constexpr (std::is_same_v<P, s::InvalidContext>) {
          // The path comes from the problem itself, not from the dataset name as in the field and
          // value branches above.
          Diagnostic d = at_path(kind, p.spec_path);
          d.with("dataset", json_string_value(p.dataset))
              .with("location", json_string_value(odm_read_location_word(p.location)));
          return d;
        } else if constexpr (std::is_same_v<P, s::NotUnique>) {
          JsonObject scope;
          for (const auto& [name, value] : p.scope) scope.insert(name, value_to_json(value));
          // Each name in differ becomes a member holding an array of its values in the order
          // given, so one name with two values gives a single member with two elements.
          JsonObject differ;
          for (const auto& [name, values] : p.differ) {
            JsonArray array;
            array.reserve(values.size());
            for (const OwnedCell& value : values) array.push_back(value_to_json(value));
            differ.insert(name, JsonValue::array(std::move(array)));
          }
          Diagnostic d = at_path(kind, p.spec_path);
          // row is written as null when absent, so the entry is present either way. repeated is
          // true exactly when differ is empty, that is, when no differing name is listed.
          d.with("item", json_string_value(p.item))
              .with("row", p.row ? json_string_value(*p.row) : JsonValue::null())
              .with("scope", JsonValue::object(std::move(scope)))
              .with("records", count(p.records))
              .with("repeated", JsonValue::boolean(p.differ.empty()))
              .with("differ", JsonValue::object(std::move(differ)));
          return d;
        } else {
          static_assert(kUnhandledSourceProblem<P>);
        }
      },
      problem);
}

// Errors whose kind depends on the payload are answered before the general table. In an OdmSchema
// error, Missing has index 0, target 1 and so kind OdmFieldMissing, while Type has index 2, target
// 3 and kind OdmFieldType. The general table would give OdmFieldMissing for both.
DiagnosticKind source_read_error_kind(const SourceDecodeError& error) {
  namespace e = source_decode_error;
  if (const auto* odm = std::get_if<e::OdmSchema>(&error)) {
    return kSourceProblemKinds[kOdmFieldProblemTargets[odm->problem.index()]];
  }
  if (std::holds_alternative<e::OdmValue>(error)) return kSourceProblemKinds[kOdmValueTarget];
  if (const auto* csv = std::get_if<e::Csv>(&error)) {
    // The bounds check of at means an enum value beyond the table throws instead of reading past
    // its end.
    return kCsvKinds.at(static_cast<std::size_t>(csv->kind));
  }
  if (const auto* parquet = std::get_if<e::Parquet>(&error)) {
    return kParquetKinds[parquet->kind.index()];
  }
  return kReadErrorKinds[error.index()];
}

Diagnostic source_read_error_diagnostic(const SourceDecodeError& error) {
  namespace e = source_decode_error;
  if (const auto* odm = std::get_if<e::OdmSchema>(&error)) {
    return source_problem_diagnostic(odm_problem(odm->dataset, odm->problem));
  }
  if (const auto* value = std::get_if<e::OdmValue>(&error)) {
    return source_problem_diagnostic(
        source_problem::ValueMissing{value->dataset, value->field, value->record, value->records});
  }
  const DiagnosticKind kind = source_read_error_kind(error);
  return std::visit(
      [kind](const auto& p) -> Diagnostic {
        using P = std::decay_t<decltype(p)>;
        Diagnostic d;
        if constexpr (std::is_same_v<P, e::OdmSchema> || std::is_same_v<P, e::OdmValue>) {
          // Both types have returned above, so this branch is not reached. It is here because
          // std::visit needs a result for each alternative of the variant.
          internal_error("ODM read errors are ODM problems");
        } else if constexpr (std::is_same_v<P, e::Sas>) {
          d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("path", json_string_value(p.path)).with("cause", json_string_value(p.cause));
          // Only this cause gets a hint; other SAS errors carry just the path, cause and dataset.
          if (p.cause == "deleted_records") d.with("hint", json_string_value(kDeletedRecordsHint));
        } else if constexpr (std::is_same_v<P, e::DatasetJson>) {
          // A FieldType cause concerns one field and its type, so the diagnostic points at that
          // field's entry under types. The other causes leave the pointer null and point at the
          // input's path.
          const auto* field_type = std::get_if<dataset_json_cause::FieldType>(&p.cause);
          d = at_path(kind, field_type ? types_path(p.dataset, field_type->field)
                                       : input_path(p.dataset, ".path"));
          d.with("path", json_string_value(p.path));
          add_dataset_json_cause(d, p.cause);
        } else if constexpr (std::is_same_v<P, e::DatasetJsonField>) {
          // Points at the field's types entry only when declared is set, and otherwise at the
          // input's path.
          d = at_path(kind,
                      p.declared ? types_path(p.dataset, p.field) : input_path(p.dataset, ".path"));
          d.with("field", json_string_value(p.field))
              .with("type", json_string_value(column_type_word(p.type)))
              .with("value", json_string_value(p.value))
              .with("record", count(p.record));
        } else if constexpr (std::is_same_v<P, e::Csv>) {
          d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("path", json_string_value(p.path))
              .with("record", count(p.record))
              .with("field", field_ref(p.field));
          // Whether the input was declared is reported for a byte order mark only; the other CSV
          // errors leave the entry out.
          if (p.kind == CsvErrorKind::ByteOrderMark) {
            d.with("declared", JsonValue::boolean(p.declared));
          }
        } else if constexpr (std::is_same_v<P, e::TypeUnknownField>) {
          d = at_path(kind, types_path(p.dataset, p.field));
          // The same name goes out under both keys, so a reader of either one finds it.
          d.with("field", json_string_value(p.field))
              .with("identifier", json_string_value(p.field));
        } else if constexpr (std::is_same_v<P, e::OrdinalCollision>) {
          d = at_path(kind, input_path(p.dataset, ".ordinal"));
          d.with("field", json_string_value(p.field));
        } else if constexpr (std::is_same_v<P, e::TypeFieldParse>) {
          d = at_path(kind, types_path(p.dataset, p.field));
          d.with("field", json_string_value(p.field))
              .with("type", json_string_value(column_type_word(p.type)))
              .with("value", json_string_value(p.value));
        } else if constexpr (std::is_same_v<P, e::Parquet>) {
          d = at_path(kind, input_path(p.dataset, ".path"));
          d.with("path", json_string_value(p.path));
          add_parquet_kind(d, p.kind);
        } else {
          static_assert(kUnhandledSourceProblem<P>);
        }
        // Adds the dataset once for the branches above, none of which sets it, so a new branch
        // should not add it again. The two ODM types receive theirs in source_problem_diagnostic.
        if constexpr (!std::is_same_v<P, e::OdmSchema> && !std::is_same_v<P, e::OdmValue>) {
          d.with("dataset", json_string_value(p.dataset));
        }
        return d;
      },
      error);
}

}  // namespace quelt
