// The rules one column's submission metadata must satisfy before data is
// read, applied to the column's own `submission` section and again to each
// of its value-level entries with the entry's effective values: data type
// and length, the designations a submission model admits, the declared
// origins, and the metadata keys that governed fields reserve. Every broken
// rule appends one diagnostic; none stops the others.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/ast/literal_slot.h"
#include "core/ast/located_path.h"
#include "core/diagnostic/diagnostic.h"
#include "core/value/value_enums.h"

namespace quelt {

struct Specification;
struct ColumnDeclaration;
struct ColumnSubmissionMetadata;
struct MetadataAnnotation;
struct LocatedText;
enum class SubmissionModel : std::uint8_t;
enum class SubmissionField : std::uint8_t;
enum class OriginType : std::uint8_t;
enum class OriginSource : std::uint8_t;

// A diagnostic at exactly one spec path with the entries as its context.
Diagnostic new_diagnostic_with_context(DiagnosticKind kind, std::string spec_path,
                                       std::vector<std::pair<std::string, JsonValue>> entries);

// A declared scalar as a context value: null, a boolean, a number (an
// integer from its canonical text; a non-finite float is null) or a text.
JsonValue declared_scalar_json(const LiteralSlot& scalar);

// "SDTM", "SEND" or "ADaM".
std::string_view submission_model_name(SubmissionModel model);

// Whether the model admits the origin type's source, or its absence; a
// source outside the four counts as none.
bool origin_source_admitted(SubmissionModel model, OriginType type,
                            std::optional<OriginSource> source);

// Whether the column type may be submitted as the Define-XML data type.
bool data_type_admitted(ColumnType type, std::string_view data_type);
// As admitted, except that a date or datetime column is submitted as an
// integer under ADaM and as a date or datetime elsewhere.
bool data_type_fits_model(ColumnType type, std::string_view data_type, bool adam);
// "DATE9." for a date and "DATETIME20." for a datetime column under ADaM.
std::optional<std::string_view> expected_display_format(ColumnType type, bool adam);

// The metadata keys a governed field reserves at the root (ten keys) or in a
// column (thirteen; "origin", the single-origin key, not "origins").
std::span<const SubmissionField> reserved_metadata_keys(bool column_level);

// The metadata keys of the root map (no column) or of a column's map that a
// governed field reserves, each reported with SubmissionReservedMetadata.
void check_reserved_metadata(const Specification& specification,
                             std::span<const MetadataAnnotation> metadata,
                             std::optional<std::string_view> column,
                             std::vector<Diagnostic>& diagnostics);

// The effective submission values of a section under check.
struct EffectiveSubmissionValues {
  const std::optional<LocatedText>* data_type = nullptr;
  const LiteralSlot* length = nullptr;
  const LiteralSlot* significant_digits = nullptr;
};

void check_data_type_and_length(bool root_declared, const ColumnDeclaration& column,
                                ColumnType type, std::string_view section_path,
                                const EffectiveSubmissionValues& values,
                                std::vector<Diagnostic>& diagnostics);

// The non-null `max` values of the column's max_length verifications, in
// declaration order; none unless the column holds text.
std::vector<const LiteralSlot*> declared_max_lengths(const ColumnDeclaration& column,
                                                     ColumnType type);

// What the model rules read besides the section's own fields.
struct DesignationSubject {
  const ColumnDeclaration* column = nullptr;
  ColumnType type = ColumnType::Str;
  std::string_view section_path;
  std::optional<std::string_view> entry;
  std::optional<std::string_view> effective_core;
  std::optional<bool> effective_mandatory;
};

void check_model_designations(const Specification& specification,
                              const ColumnSubmissionMetadata& own,
                              const DesignationSubject& subject, SubmissionModel model,
                              std::vector<Diagnostic>& diagnostics);

// One declared origin as the agreement with the derivations reads it.
struct DeclaredOrigin {
  std::string_view type;
  std::optional<std::string_view> description;
};

// The section's origins in order, after reporting a section without
// origins, origins lacking the description their type needs, and a Derived
// origin without a method (`column_method`: the entry's column declares
// one).
std::vector<DeclaredOrigin> check_column_origins(const Specification& specification,
                                                 const ColumnSubmissionMetadata& own,
                                                 std::string_view column,
                                                 std::optional<std::string_view> entry,
                                                 std::string_view section_path, bool column_method,
                                                 std::vector<Diagnostic>& diagnostics);

}  // namespace quelt
