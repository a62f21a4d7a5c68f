/*
 * Turns an input's bytes, or a table supplied ready-made, into an admitted ColumnTable, and maps
 * what goes wrong to one SourceDecodeFailure. decode_tabular_source picks the reader by format,
 * then compares the result with the producer schema, admits its shape, and last releases columns
 * the caller did not select. That order matters: the schema is compared before the ordinal column
 * joins the table. The functions of source_decoding_step are the parts of this path that can also
 * be called singly. Tables and columns are mostly moved from step to step, and no state outlives a
 * call.
 */
#include "adapters/source_decoding/source_decoding.h"

#include "adapters/source_decoding/source_ordinal.h"
#include "core/column_table/column_table_build.h"
#include "core/column_table/metadata_coordinate.h"
#include "core/column_table/table_shape.h"
#include "core/conversion/scalar_conversion.h"
#include "core/csv/typed_csv.h"
#include "core/internal_error.h"
#include "core/producer_contract/decoded_input_schema.h"
#include "core/result.h"
#include "core/source_declaration/source_declaration.h"

namespace quelt {

namespace decode_fail = source_decode_failure;

namespace {

// The result converts to an expected of whatever value type the caller returns, so one helper
// serves functions that return tables, bindings and columns.
std::unexpected<SourceDecodeFailure> decode_failure(SourceDecodeFailure failure) {
  return std::unexpected(std::move(failure));
}

SourceDecodeFailure read_failure(ColumnTableError error) {
  return decode_fail::Read{std::move(error)};
}

// The cast relies on both enums numbering their kinds alike. The casts between ColumnKind and
// ColumnType further down rest on the same rule, so a kind added to one enum must be added to the
// others at the same value.
StoredType stored_type_of(ColumnKind kind) { return static_cast<StoredType>(kind); }

std::vector<ColumnField> canonical_odm_fields() {
  std::vector<ColumnField> fields;
  for (std::size_t i = 0; i < kMetadataCoordinateCount; ++i) {
    fields.push_back(
        ColumnField{std::string(metadata_coordinate_name(static_cast<MetadataCoordinate>(i))),
                    ColumnKind::Str});
  }
  return fields;
}

// The long ODM layout of a decoded table: its eleven coordinate columns, in
// canonical order.
std::expected<ColumnTable, SourceDecodeFailure> project_odm_long(const ColumnTable& table) {
  // The binding looks at names and stored types only, so a description of the columns is enough
  // and no cell is read.
  std::vector<StoredColumn> columns;
  columns.reserve(table.fields().size());
  for (const ColumnField& field : table.fields()) {
    columns.push_back(StoredColumn{field.name, stored_type_of(field.kind)});
  }
  auto binding = bind_odm_coordinate_columns(columns);
  if (!binding) return decode_failure(decode_fail::OdmLayout{std::move(binding.error())});
  std::vector<ColumnField> fields = canonical_odm_fields();
  // These names come from the coordinate enum and not from the input, so a duplicate is no finding
  // of the data. It is reported as an internal error, for which decoding_goes_on answers false.
  if (check_unique_column_names(fields)) {
    return decode_failure(decode_fail::Sas{sas_read_error::Internal{}});
  }
  // Entry i is the source column that fills field i: if the first coordinate lies in column 4,
  // positions[0] is 4. Fields and binding must therefore stay in the same coordinate order.
  const std::vector<std::uint64_t> positions(binding->begin(), binding->end());
  auto projected = column_table_from_column_results(table, std::move(fields), positions);
  if (!projected) return decode_failure(read_failure(std::move(projected.error())));
  return std::move(*projected);
}

// Empty texts of a table become missing unless the input keeps them.
std::expected<ColumnTable, SourceDecodeFailure> apply_declared_empty_strings(
    const SourceDeclaration& declaration, ColumnTable table) {
  auto applied = apply_empty_string_policy(table, declaration.empty_string_present
                                                      ? EmptyStringPolicy::Present
                                                      : EmptyStringPolicy::Missing);
  if (!applied) return decode_failure(read_failure(std::move(applied.error())));
  // A table is held here only if the policy had to make a new one; otherwise the table passed in,
  // which is still intact, goes on unchanged.
  if (*applied) return std::move(**applied);
  return table;
}

// Runs the shared shape admission and sorts its refusals into decode failures. Both callers in
// this file hold a whole table and so pass 0 as its first row.
std::expected<ColumnTable, SourceDecodeFailure> admit_shape(const SourceDeclaration& declaration,
                                                            ColumnTable table,
                                                            std::uint64_t first_row) {
  auto admitted = admit_input_table_shape(declaration, std::move(table), first_row);
  if (admitted) return std::move(*admitted);
  return std::visit(
      [&](auto&& failure) -> std::expected<ColumnTable, SourceDecodeFailure> {
        using F = std::decay_t<decltype(failure)>;
        if constexpr (std::is_same_v<F, input_shape_failure::Limit>) {
          // The limit is reported under the input's name: a declaration named dm gives "input.dm".
          return decode_failure(
              decode_fail::InputLimit{std::move(failure.limit), "input." + declaration.name});
        } else if constexpr (std::is_same_v<F, input_shape_failure::Collision>) {
          // Reading the ordinal relies on this refusal arising only when one is declared. The flag
          // true marks a clash with a column of the data, after which the run may decode its other
          // inputs.
          return decode_failure(decode_fail::Ordinal{*declaration.ordinal, true});
        } else if constexpr (std::is_same_v<F, input_shape_failure::InvalidName>) {
          // The ordinal's own name is at fault here, not the data, so the flag is false and
          // decoding stops.
          return decode_failure(decode_fail::Ordinal{*declaration.ordinal, false});
        } else {
          return decode_failure(read_failure(std::move(failure.error)));
        }
      },
      std::move(admitted.error()));
}

// Layout faults are lifted out of the Parquet error, so a wrong long layout is the same OdmLayout
// failure as for the other formats.
SourceDecodeFailure parquet_failure(ParquetReadError error) {
  if (auto* layout = std::get_if<parquet_read_error::OdmLayout>(&error)) {
    return decode_fail::OdmLayout{std::move(layout->faults)};
  }
  return decode_fail::Parquet{std::move(error)};
}

// The order of the checks decides which failure is reported: unreadable text, then the producer
// schema's names, then declared columns that the header lacks, then the first cell that would not
// convert.
std::expected<ColumnTable, SourceDecodeFailure> decode_csv_source(
    const SourceDeclaration& declaration, std::string_view bytes, bool odm_long,
    const ProducerSchema* producer_schema, const KeptColumns* selection) {
  // Checked before any byte is read, and for the long layout too, although that branch makes no
  // further use of the declared types.
  QUELT_ASSIGN_OR_RETURN(const std::vector<DeclaredColumn> declared,
                         source_decoding_step::check_declared_types(declaration));
  // The long layout is read wholly as text and returns early; its producer schema is compared
  // later, by decode_tabular_source, against the projected columns.
  if (odm_long) {
    auto csv = read_csv_columns(bytes, declaration.byte_order_mark);
    if (!csv) return decode_failure(decode_fail::Read{std::move(csv.error())});
    QUELT_ASSIGN_OR_RETURN(const OdmCoordinateBinding binding,
                           source_decoding_step::bind_csv_odm_header(csv->names));
    return source_decoding_step::long_csv_table(binding, std::move(*csv));
  }
  // The declared columns are converted while the text is read, so that no
  // text column of a typed column is ever built; nor is a column the
  // selection leaves out, unless an ordinal column shifts the positions.
  const std::vector<bool>* kept =
      selection != nullptr && !declaration.ordinal ? &selection->kept : nullptr;
  auto csv = read_csv_typed_columns(bytes, declaration.byte_order_mark, declared, kept);
  if (!csv) return decode_failure(decode_fail::Read{std::move(csv.error())});
  if (producer_schema) {
    std::vector<ColumnField> names;
    // The kind is only a filler: the check below is asked to compare names alone. Kinds are
    // compared afterwards in decode_tabular_source.
    for (const std::string& name : csv->names) names.push_back(ColumnField{name, ColumnKind::Str});
    if (auto failure = source_decoding_step::check_producer_schema(*producer_schema, declaration,
                                                                   names, false)) {
      return decode_failure(std::move(*failure));
    }
  }
  for (const DeclaredColumn& column : declared) {
    if (std::find(csv->names.begin(), csv->names.end(), column.name) == csv->names.end()) {
      return decode_failure(decode_fail::Types{declared_types_error::UnknownField{column.name}});
    }
  }
  // The reader only notes a failed cell, and it is reported this late on purpose: with both a
  // misspelt header and a bad cell, the header is what the user is told about.
  if (csv->conversion) {
    const CsvCellFailure& failed = *csv->conversion;
    return decode_failure(decode_fail::Types{declared_types_error::FieldParse{
        csv->names[failed.column], failed.text,
        static_cast<ColumnType>(csv->columns[failed.column].kind())}});
  }
  std::vector<ColumnField> fields;
  fields.reserve(csv->names.size());
  for (std::size_t c = 0; c < csv->names.size(); ++c) {
    // The names are moved out here, so from now on only the size of csv->names may be used, as the
    // lambda below does.
    fields.push_back(ColumnField{std::move(csv->names[c]), csv->columns[c].kind()});
  }
  const auto build = [&]() -> std::expected<ColumnTable, ColumnTableError> {
    // Without flags, or with flags that do not match the header's width, the columns are taken
    // over as they are.
    if (kept == nullptr || kept->size() != csv->names.size()) {
      return column_table_from_owned_columns(std::move(fields), std::move(csv->columns), csv->rows);
    }
    // A column left out keeps its field and gets a null in its place, so positions do not shift:
    // flags true, false, true give column, null, column. The selection's source goes along with
    // the table for the columns it lacks.
    std::vector<SharedColumn> columns;
    columns.reserve(kept->size());
    for (std::size_t c = 0; c < kept->size(); ++c) {
      columns.push_back((*kept)[c] ? std::make_shared<const TableColumn>(std::move(csv->columns[c]))
                                   : nullptr);
    }
    return new_released_column_table(std::move(fields), std::move(columns), csv->rows,
                                     selection->source);
  };
  auto table = build();
  if (!table) return decode_failure(read_failure(std::move(table.error())));
  return std::move(*table);
}

}  // namespace

namespace source_decoding_step {

// A bad declaration is the fault of the specification and not of the data, so both failures made
// here stop further decoding. Too many columns is reported with the actual count; other name
// faults become NameInvalid without details.
std::expected<std::vector<DeclaredColumn>, SourceDecodeFailure> check_declared_types(
    const SourceDeclaration& declaration) {
  auto checked = check_column_names(declaration.types);
  if (checked) return std::move(*checked);
  if (const auto* many = std::get_if<ColumnNamesError::TooManyColumns>(&checked.error().detail)) {
    return decode_failure(
        decode_fail::Types{LimitExceeded{kColumnsResource, kColumnsLimit, many->actual}});
  }
  return decode_failure(decode_fail::Types{declared_types_error::NameInvalid{}});
}

// Converts columns of text to their declared types, consuming them as it goes. An empty declared
// list leaves each column as text, which is how long_csv_table uses it.
std::expected<ColumnTable, SourceDecodeFailure> typed_csv_table(
    const std::vector<DeclaredColumn>& declared, CsvColumns&& csv) {
  const std::uint64_t rows = csv.rows;
  const std::size_t width = csv.names.size();
  // Comes before the loops and reserves below, whose cost grows with the width and the row count.
  if (auto limit = check_table_budgets(width, rows)) {
    return decode_failure(decode_fail::Read{CsvReadError{std::move(*limit)}});
  }
  for (const DeclaredColumn& column : declared) {
    if (std::find(csv.names.begin(), csv.names.end(), column.name) == csv.names.end()) {
      return decode_failure(decode_fail::Types{declared_types_error::UnknownField{column.name}});
    }
  }
  // Column by column; the failure reported is the first in record order,
  // then header order, so once one is known later columns only look at the
  // rows above it.
  std::vector<ColumnField> fields;
  std::vector<TableColumn> columns;
  // Row and column of the earliest failure found so far.
  std::optional<std::pair<std::uint64_t, std::size_t>> failure;
  std::string failed_text;
  for (std::size_t c = 0; c < width; ++c) {
    // A column that is not declared stays text.
    ColumnType type = ColumnType::Str;
    for (const DeclaredColumn& column : declared) {
      if (column.name == csv.names[c]) {
        type = column.type;
        break;
      }
    }
    const auto kind = static_cast<ColumnKind>(type);
    fields.push_back(ColumnField{csv.names[c], kind});
    // Text needs no conversion, so the column is moved over whole, even when an earlier column has
    // already failed.
    if (type == ColumnType::Str) {
      columns.emplace_back(std::move(csv.columns[c]));
      continue;
    }
    Text& text = csv.columns[c];
    TableColumn built = new_table_column(kind);
    // If column 0 fails at row 7, column 2 is tried on rows 0 to 6 only. A failure there at row 3
    // replaces the first one; one at row 7 is not looked for, so the earlier column wins the tie.
    const std::uint64_t limit = failure ? failure->first : rows;
    if (kind == ColumnKind::Int) built.ints().values.reserve(limit);
    if (kind == ColumnKind::Float) built.floats().values.reserve(limit);
    for (std::uint64_t r = 0; r < limit; ++r) {
      const std::optional<std::string_view> cell = text_cell_at(text, r);
      // A missing cell is pushed as missing and not skipped, which keeps the rows of all columns
      // aligned.
      if (!cell) {
        push_table_cell(built, CellRef{Missing{}});
      } else if (!push_converted_csv_text(built, *cell, type)) {
        failure = std::pair{r, c};
        // Copied because the view points into the column's text, which is released right after
        // this loop.
        failed_text = std::string(*cell);
        break;
      }
    }
    // The texts of a converted column are not read again: they go before
    // the next column is converted, so the decoded table and the record
    // texts are not both held whole.
    text = Text{};
    columns.push_back(std::move(built));
  }
  // Must come before the table is built: after a failure, converted columns may hold fewer than
  // `rows` cells. The names were copied into the fields above, so they can still be read here.
  if (failure) {
    const std::size_t c = failure->second;
    return decode_failure(decode_fail::Types{declared_types_error::FieldParse{
        csv.names[c], std::move(failed_text), static_cast<ColumnType>(fields[c].kind)}});
  }
  auto table = column_table_from_owned_columns(std::move(fields), std::move(columns), rows);
  if (!table) return decode_failure(read_failure(std::move(table.error())));
  return std::move(*table);
}

// Turning rows into columns needs rows as wide as the header, so a row of two cells under three
// names is refused as Mismatch before the conversion. A table without rows passes.
std::expected<CsvColumns, SourceDecodeFailure> csv_partition_columns(CsvTable&& rows) {
  for (const std::vector<CsvCell>& row : rows.rows) {
    if (row.size() != rows.names.size()) {
      return decode_failure(decode_fail::Types{declared_types_error::Mismatch{}});
    }
  }
  return csv_columns_of_rows(std::move(rows));
}

std::expected<OdmCoordinateBinding, SourceDecodeFailure> bind_csv_odm_header(
    const std::vector<std::string>& names) {
  std::vector<StoredColumn> columns;
  columns.reserve(names.size());
  // A CSV header carries no types, so the columns are bound as text.
  for (const std::string& name : names) columns.push_back(StoredColumn{name, StoredType::Str});
  auto binding = bind_odm_coordinate_columns(columns);
  if (!binding) return decode_failure(decode_fail::OdmLayout{std::move(binding.error())});
  return *binding;
}

std::expected<ColumnTable, SourceDecodeFailure> long_csv_table(const OdmCoordinateBinding& binding,
                                                               CsvColumns&& csv) {
  CsvColumns projected;
  for (const ColumnField& field : canonical_odm_fields()) projected.names.push_back(field.name);
  // Takes the columns in the binding's order, matching the canonical names pushed above. They are
  // copied, so both sets are in memory until the return.
  for (const std::size_t position : binding) projected.columns.push_back(csv.columns[position]);
  projected.rows = csv.rows;
  return typed_csv_table({}, std::move(projected));
}

// Answers nothing when the schema fits. `with_kinds` is false where only the header's names are to
// be compared.
std::optional<SourceDecodeFailure> check_producer_schema(const ProducerSchema& schema,
                                                         const SourceDeclaration& declaration,
                                                         const std::vector<ColumnField>& fields,
                                                         bool with_kinds) {
  DecodedSchemaCheck check;
  if (with_kinds) {
    std::vector<DecodedColumn> columns;
    for (const ColumnField& field : fields) {
      columns.push_back(DecodedColumn{field.name, static_cast<ColumnType>(field.kind)});
    }
    check = check_decoded_input_schema(schema, declaration.name, columns);
  } else {
    std::vector<std::string> names;
    for (const ColumnField& field : fields) names.push_back(field.name);
    // The explicit span selects the overload that compares names without kinds.
    check =
        check_decoded_input_schema(schema, declaration.name, std::span<const std::string>(names));
  }
  // Exceeding a limit and not matching are kept apart because decoding_goes_on lets the run
  // continue after a mismatch only.
  if (auto* limit = std::get_if<LimitExceeded>(&check))
    return decode_fail::SchemaLimit{std::move(*limit)};
  if (auto* mismatch = std::get_if<Diagnostic>(&check)) {
    return decode_fail::SchemaMismatch{std::move(*mismatch)};
  }
  return std::nullopt;
}

}  // namespace source_decoding_step

std::expected<ColumnTable, SourceDecodeFailure> decode_tabular_source(
    const SourceDeclaration& declaration, std::string_view bytes, bool odm_long,
    const ProducerSchema* producer_schema, const SourceFormatReaders& readers,
    const KeptColumns* selection) {
  // Filled by every case that leaves the switch normally; the others return or end in the internal
  // error, so it can be dereferenced below.
  std::optional<ColumnTable> decoded;
  switch (declaration.format) {
    case FileFormat::Csv: {
      QUELT_ASSIGN_OR_RETURN(decoded, decode_csv_source(declaration, bytes, odm_long,
                                                        producer_schema, selection));
      break;
    }
    case FileFormat::Parquet: {
      // The reader is told of the long layout and projects it itself, so no projection follows,
      // unlike in the other cases.
      auto table = readers.read_parquet_table(bytes, odm_long);
      if (!table) return decode_failure(parquet_failure(std::move(table.error())));
      QUELT_ASSIGN_OR_RETURN(decoded, apply_declared_empty_strings(declaration, std::move(*table)));
      break;
    }
    case FileFormat::Xml: {
      auto items = readers.read_odm_clinical_items(bytes);
      if (!items) return decode_failure(decode_fail::Odm{std::move(items.error())});
      ColumnTable table = std::move(*items);
      if (odm_long) {
        // Projected before the empty-string policy, so the policy works only on columns that are
        // kept.
        QUELT_ASSIGN_OR_RETURN(table, project_odm_long(table));
      }
      QUELT_ASSIGN_OR_RETURN(decoded, apply_declared_empty_strings(declaration, std::move(table)));
      break;
    }
    case FileFormat::Json:
    case FileFormat::Ndjson: {
      const DatasetJsonForm form =
          declaration.format == FileFormat::Json ? DatasetJsonForm::Json : DatasetJsonForm::Ndjson;
      // This reader and the SAS reader below receive the declaration themselves, and no
      // empty-string step follows them here.
      auto table = read_dataset_json(bytes, declaration, form);
      if (!table) return decode_failure(decode_fail::DatasetJson{std::move(table.error())});
      if (odm_long) {
        QUELT_ASSIGN_OR_RETURN(decoded, project_odm_long(*table));
      } else {
        decoded = std::move(*table);
      }
      break;
    }
    case FileFormat::Xpt:
    case FileFormat::Sas7bdat: {
      auto table = read_sas_source(bytes, declaration);
      if (!table) return decode_failure(decode_fail::Sas{std::move(table.error())});
      if (odm_long) {
        QUELT_ASSIGN_OR_RETURN(decoded, project_odm_long(*table));
      } else {
        decoded = std::move(*table);
      }
      break;
    }
    case FileFormat::Unknown:
      // The format must have been settled before decoding; arriving here is a programming error
      // and not a finding of the input.
      internal_error("admitted source format");
  }
  if (producer_schema) {
    if (auto failure = source_decoding_step::check_producer_schema(*producer_schema, declaration,
                                                                   decoded->fields(), true)) {
      return decode_failure(std::move(*failure));
    }
  }
  QUELT_ASSIGN_OR_RETURN(ColumnTable admitted, admit_shape(declaration, std::move(*decoded), 0));
  // The flags count columns by position, so they apply only if their number equals the admitted
  // width. Five flags against a table that an ordinal has widened to six release nothing, and the
  // whole table is returned.
  if (selection != nullptr && !odm_long && admitted.fields().size() == selection->kept.size()) {
    return release_table_columns(admitted, selection->kept, selection->source);
  }
  return admitted;
}

// Finds the columns an input will have without decoding its rows. The answer is empty for a
// failure as well as for formats other than CSV and Parquet, and the reason is not passed on.
std::optional<std::vector<ColumnField>> decode_source_input(const SourceDeclaration& declaration,
                                                            std::string_view bytes, bool odm_long,
                                                            const SourceFormatReaders& readers) {
  if (declaration.format == FileFormat::Csv) {
    // The header record: up to the first line feed outside quotes.
    bool quoted = false;
    // Stays at the full length if no line feed ends the record, as in a file that holds a header
    // alone.
    std::size_t end = bytes.size();
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '"') {
        // A doubled quote inside a quoted field flips this twice and so changes nothing. For the
        // header "a, line feed, b",c and a line feed, the feed at index 2 is quoted and passed
        // over; the one at index 7 ends the record, giving end 8.
        quoted = !quoted;
      } else if (bytes[i] == '\n' && !quoted) {
        end = i + 1;
        break;
      }
    }
    // Decoding the header as a table without rows gives the same names, declared kinds, long
    // layout and ordinal as the full decode. The null skips the producer schema.
    auto header =
        decode_tabular_source(declaration, bytes.substr(0, end), odm_long, nullptr, readers);
    if (!header) return std::nullopt;
    return header->fields();
  }
  if (declaration.format == FileFormat::Parquet) {
    auto admitted = readers.admit_parquet_profile(bytes, odm_long);
    if (!admitted) return std::nullopt;
    std::vector<ColumnField> fields = std::move(*admitted);
    // Without an ordinal the reader's fields are the answer; with one, the list is that of the
    // shape check, which includes the ordinal.
    if (!declaration.ordinal) return fields;
    auto shape = check_table_shape(fields, 0, *declaration.ordinal);
    if (!shape) return std::nullopt;
    return std::move(shape->columns);
  }
  return std::nullopt;
}

// Puts a ready-made table through the checks a decoded one meets: schema, declared types, long
// layout, empty strings, shape. Its values are not converted. An empty outer optional means that
// no table was provided.
std::optional<std::expected<ColumnTable, SourceDecodeFailure>> decode_provided_table(
    const SourceDeclaration& declaration, const std::shared_ptr<const ColumnTable>& provided,
    bool odm_long, const ProducerSchema* producer_schema) {
  if (!provided) return std::nullopt;
  using ProvidedDecode = std::expected<ColumnTable, SourceDecodeFailure>;
  const ColumnTable& table = *provided;
  // Compares the columns as they were provided, before any projection to the long layout.
  if (producer_schema) {
    if (auto failure = source_decoding_step::check_producer_schema(*producer_schema, declaration,
                                                                   table.fields(), true)) {
      return ProvidedDecode(decode_failure(std::move(*failure)));
    }
  }
  auto declared = source_decoding_step::check_declared_types(declaration);
  if (!declared) return ProvidedDecode(decode_failure(std::move(declared.error())));
  for (const DeclaredColumn& column : *declared) {
    const ColumnField* found = nullptr;
    for (const ColumnField& field : table.fields()) {
      if (field.name == column.name) {
        found = &field;
        break;
      }
    }
    if (!found)
      return ProvidedDecode(
          decode_failure(decode_fail::Types{declared_types_error::UnknownField{column.name}}));
    // The kind must already be the declared one: a column declared as an integer but provided as a
    // float is a Mismatch, even if its values are whole numbers.
    if (found->kind != static_cast<ColumnKind>(column.type)) {
      return ProvidedDecode(decode_failure(decode_fail::Types{declared_types_error::Mismatch{}}));
    }
  }
  // The provided table is shared and const, so the later steps consume this copy.
  ColumnTable shaped = table;
  if (odm_long) {
    auto projected = project_odm_long(table);
    if (!projected) return ProvidedDecode(decode_failure(std::move(projected.error())));
    shaped = std::move(*projected);
  }
  auto applied = apply_declared_empty_strings(declaration, std::move(shaped));
  if (!applied) return ProvidedDecode(decode_failure(std::move(applied.error())));
  return ProvidedDecode(admit_shape(declaration, std::move(*applied), 0));
}

std::expected<CellRef, OutOfBounds> read_source_cell(const ColumnTable* table, std::uint64_t row,
                                                     std::uint64_t column) {
  // A null table is answered like a position outside the table, so callers have a single failure
  // to handle.
  if (!table) return std::unexpected(OutOfBounds{row, column});
  return read_table_cell(*table, row, column);
}

}  // namespace quelt
