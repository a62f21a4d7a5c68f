/*
 * Builds the metadata of one Dataset-JSON file from a composed dataset and streams it with the
 * table's rows into a byte sink. The metadata is first turned into ordered pairs of key and
 * finished JSON text, which both layouts share except for how the columns are spaced. Rows are
 * then formatted one at a time in a reused text and passed to the same output buffer, which
 * carries the byte limit. An error from the buffer or a cell ends the write at once, and `finish`
 * is called only after everything was appended.
 */
#include "adapters/submission_json/dataset_json_writer.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "adapters/submission_json/json_text.h"
#include "adapters/submission_output/iso_cell_text.h"
#include "adapters/submission_output/output_buffer.h"
#include "core/column_table/column_table.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/result.h"
#include "core/submission_composition/composed_define.h"
#include "core/value/number_text.h"

namespace quelt {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

// Gives the text as a quoted, escaped JSON string. Failing UTF-8 here is a broken invariant,
// unlike in a table cell, where it is returned as a diagnostic.
std::string literal(std::string_view text) {
  std::string out;
  // Metadata texts come from documents that were admitted as UTF-8.
  QUELT_CHECK(append_json_string(out, text), "UTF-8 metadata text");
  return out;
}

// Keys are escaped here but values are copied as they are, so each value must already be valid
// JSON: a `literal`, plain digits or a nested object. No pairs give "{}".
std::string json_inline_object(const Pairs& pairs) {
  std::string out = "{";
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    if (index > 0) out += ", ";
    out += literal(pairs[index].first);
    out += ": ";
    out += pairs[index].second;
  }
  out += '}';
  return out;
}

std::string column_definition(const DatasetJsonItem& item) {
  Pairs pairs = {{"itemOID", literal(item.item_oid)},
                 {"name", literal(item.name)},
                 {"label", literal(item.label)},
                 {"dataType", literal(item.data_type)}};
  // Absent optional attributes are left out instead of being written as null. `length` skips
  // `literal` because it must appear as a JSON number.
  if (item.target_data_type) pairs.emplace_back("targetDataType", literal(*item.target_data_type));
  if (item.length) pairs.emplace_back("length", *item.length);
  if (item.display_format) pairs.emplace_back("displayFormat", literal(*item.display_format));
  if (item.key_sequence) pairs.emplace_back("keySequence", std::to_string(*item.key_sequence));
  return json_inline_object(pairs);
}

// Puts one column on each line. The closing bracket is indented by two spaces to line up with the
// top-level keys that write_dataset_json indents by the same amount.
std::string json_column_block(const DatasetJsonMember& member) {
  if (member.items.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t index = 0; index < member.items.size(); ++index) {
    if (index > 0) out += ",\n";
    out += "    ";
    out += column_definition(member.items[index]);
  }
  out += "\n  ]";
  return out;
}

// The NDJSON metadata has to stay on a single line, so this form has no line breaks, even between
// columns.
std::string json_inline_array(const DatasetJsonMember& member) {
  std::string out = "[";
  for (std::size_t index = 0; index < member.items.size(); ++index) {
    if (index > 0) out += ", ";
    out += column_definition(member.items[index]);
  }
  out += ']';
  return out;
}

// The order of insertion is the order in the file. The row count is written ahead of the rows, so
// it must be known before streaming starts.
Pairs header_pairs(const DatasetJsonMember& member, std::uint64_t rows, DatasetJsonLayout layout) {
  Pairs pairs = {{"datasetJSONCreationDateTime", literal(member.creation_date_time)},
                 {"datasetJSONVersion", literal("1.1.0")},
                 {"fileOID", literal(member.file_oid)}};
  if (member.originator) pairs.emplace_back("originator", literal(*member.originator));
  pairs.emplace_back("sourceSystem",
                     json_inline_object({{"name", literal("quelt")},
                                         {"version", literal(member.source_system_version)}}));
  pairs.emplace_back("studyOID", literal(member.study_oid));
  pairs.emplace_back("metaDataVersionOID", literal(member.metadata_version_oid));
  pairs.emplace_back("metaDataRef", literal(member.metadata_ref));
  pairs.emplace_back("itemGroupOID", literal(member.item_group_oid));
  pairs.emplace_back("records", std::to_string(rows));
  pairs.emplace_back("name", literal(member.name));
  pairs.emplace_back("label", literal(member.label));
  pairs.emplace_back("columns", layout == DatasetJsonLayout::Json ? json_column_block(member)
                                                                  : json_inline_array(member));
  return pairs;
}

// Writes rows one by one into a scratch text and hands each to the buffer.
class RowWriter {
 public:
  // Keeps references only; the member, table and buffer must outlive the writer.
  RowWriter(const DatasetJsonMember& member, const ColumnTable& table, OutputBuffer& out)
      : member_(member), table_(table), out_(out) {}

  std::expected<void, PathDiagnostic> write(std::uint64_t row) {
    // Clearing the text lets its storage be reused for the next row. The row goes to the buffer
    // only when complete, so one with a refused cell adds nothing to it.
    row_.clear();
    row_ += '[';
    for (std::uint64_t column = 0; column < table_.fields().size(); ++column) {
      if (column > 0) row_ += ", ";
      if (!write_cell(table_.column(column), row)) {
        return std::unexpected(not_utf8(column, row));
      }
    }
    row_ += ']';
    return out_.append(row_);
  }

 private:
  // Returns false only for text that is not UTF-8. A missing value leaves the switch by `break`
  // and reaches the shared "null" at the end, while a present one returns from its case.
  bool write_cell(const TableColumn& column, std::uint64_t row) {
    switch (column.kind()) {
      case ColumnKind::Str: {
        const Text& text = column.text();
        if (!is_present(text.validity, row)) break;
        // Row r's text lies between offsets r and r + 1, so there must be one more offset than
        // rows. With offsets 0, 2, 2, 3, row 1 is a present empty text and is written as "", not
        // null.
        const std::uint64_t start = text.offsets[row];
        return append_json_string(
            row_, std::string_view(text.bytes).substr(start, text.offsets[row + 1] - start));
      }
      case ColumnKind::Int: {
        const IntValues& ints = column.ints();
        if (!is_present(ints.validity, row)) break;
        // The longest 64-bit decimal takes 20 characters with its sign, so it fits. `to_chars`
        // writes no terminator, which is why the end pointer bounds the append.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, ints.values[row]).ptr;
        row_.append(digits, end);
        return true;
      }
      case ColumnKind::Float: {
        const FloatValues& floats = column.floats();
        if (!is_present(floats.validity, row)) break;
        const double value = floats.values[row];
        char digits[64];
        const std::size_t length = write_float_shortest_positional(value, digits);
        // A length of zero means no positional text was produced; the value is then written in the
        // general JSON form.
        if (length > 0) {
          row_.append(digits, length);
        } else {
          row_ += float_text(value, FloatTextForm::ValueJson);
        }
        return true;
      }
      case ColumnKind::Date: {
        const auto& date = column.dates()[row];
        if (!date) break;
        // The array fits exactly: a quote, ten characters such as 2024-01-15, and a quote make 12.
        // There is no terminator, so the text is appended by its end pointer.
        char text[12] = {'"'};
        char* end = write_iso_date(text + 1, *date);
        *end++ = '"';
        row_.append(text, end);
        return true;
      }
      case ColumnKind::DateTime: {
        const auto& datetime = column.datetimes()[row];
        if (!datetime) break;
        // Again an exact fit: 19 characters such as 2024-01-15T08:30:00 and two quotes make 21. A
        // longer form, for example with fractions of a second, would need a larger array.
        char text[21] = {'"'};
        char* end = write_iso_datetime(text + 1, *datetime);
        *end++ = '"';
        row_.append(text, end);
        return true;
      }
    }
    // A missing value still takes its place in the row, because cells are matched to columns by
    // position alone.
    row_ += "null";
    return true;
  }

  // Names the column by the table's own field name and gives the row counted from zero, so the
  // first row is reported as 0.
  PathDiagnostic not_utf8(std::uint64_t column, std::uint64_t row) const {
    PathDiagnostic diagnostic =
        new_path_diagnostic(DiagnosticKind::SubmissionJsonInvalid, member_.spec_path,
                            "schema_violation: text is not UTF-8");
    diagnostic = with_context_text(std::move(diagnostic), "column", table_.fields()[column].name);
    return with_context_value(std::move(diagnostic), "row",
                              JsonValue::number(Number::from_uint(row)));
  }

  const DatasetJsonMember& member_;
  const ColumnTable& table_;
  OutputBuffer& out_;
  std::string row_;
};

// Types without a case of their own become "string".
std::string_view json_data_type(DefineDataType define_data_type) {
  switch (define_data_type) {
    case DefineDataType::Integer:
      return "integer";
    case DefineDataType::Float:
      return "float";
    case DefineDataType::Date:
      return "date";
    case DefineDataType::Datetime:
      return "datetime";
    case DefineDataType::Time:
      return "time";
    case DefineDataType::Uri:
      return "URI";
    default:
      return "string";
  }
}

}  // namespace

// Fills the member by prefixing identifiers: dataset "DM" with column "AGE" gives group "IG.DM"
// and item "IT.DM.AGE". Items follow the order of the composed columns, and write_dataset_json
// relies on the table having that same order.
DatasetJsonMember build_dataset_json_member(const ComposedDefine& define,
                                            const ComposedDataset& dataset,
                                            std::string_view define_reference) {
  const bool adam = define.section.model == SectionModel::Adam;
  DatasetJsonMember member;
  member.spec_path = "datasets." + dataset.name + ".transport";
  member.creation_date_time = define.creation_date_time;
  member.file_oid = define.file_oid + "." + dataset.name;
  if (define.section.originator) member.originator = define.section.originator->text;
  member.source_system_version = define.source_system_version;
  member.study_oid = "STDY." + define.study.id.text;
  member.metadata_version_oid = "MDV." + define.metadata_version_id;
  member.metadata_ref = std::string(define_reference);
  member.item_group_oid = "IG." + dataset.name;
  member.name = dataset.name;
  member.label = dataset.submission.label.value;
  for (const ComposedColumn& column : dataset.columns) {
    QUELT_CHECK(column.entry.label.has_value(), "composed label");
    const std::string& name = column.entry.name.value;
    const ColumnType type = column.entry.type.value;
    DatasetJsonItem item{"IT." + dataset.name + "." + name,
                         name,
                         column.entry.label->value,
                         std::string(json_data_type(column.data_type)),
                         std::nullopt,
                         column.length,
                         column.display_format,
                         column.key_sequence};
    // The specification's column type decides here, replacing whatever the Define data type gave.
    // An ADaM column of type Date gets "date" with target "integer"; in other models the target
    // stays absent.
    if (adam && (type == ColumnType::Date || type == ColumnType::DateTime)) {
      item.data_type = type == ColumnType::Date ? "date" : "datetime";
      item.target_data_type = "integer";
    }
    member.items.push_back(std::move(item));
  }
  return member;
}

std::expected<void, PathDiagnostic> write_dataset_json(const DatasetJsonMember& member,
                                                       const ColumnTable& table,
                                                       DatasetJsonLayout layout, ByteSink& sink,
                                                       std::uint64_t limit) {
  // Only the number of columns is compared, not their names or types, so the caller must still
  // keep the order right. The check comes before the buffer exists, so a mismatch sends nothing to
  // the sink.
  if (table.fields().size() != member.items.size()) {
    PathDiagnostic failure = new_path_diagnostic(DiagnosticKind::SubmissionJsonInvalid,
                                                 member.spec_path, "held table access");
    return std::unexpected(with_context_value(std::move(failure), "value", JsonValue::null()));
  }
  OutputBuffer out(sink, member.spec_path, limit);
  const Pairs pairs = header_pairs(member, table.rows(), layout);
  RowWriter rows(member, table, out);
  if (layout == DatasetJsonLayout::Json) {
    QUELT_RETURN_IF_ERROR(out.append("{\n"));
    for (const auto& [key, value] : pairs) {
      QUELT_RETURN_IF_ERROR(out.append("  "));
      QUELT_RETURN_IF_ERROR(out.append(literal(key)));
      QUELT_RETURN_IF_ERROR(out.append(": "));
      QUELT_RETURN_IF_ERROR(out.append(value));
      // Each header pair can end in a comma because the "rows" key always follows the last one.
      QUELT_RETURN_IF_ERROR(out.append(",\n"));
    }
    QUELT_RETURN_IF_ERROR(out.append("  \"rows\": ["));
    // With no rows the brackets close on the same line, as "rows": [].
    if (table.rows() == 0) {
      QUELT_RETURN_IF_ERROR(out.append("]\n}\n"));
      return out.finish();
    }
    QUELT_RETURN_IF_ERROR(out.append("\n"));
    for (std::uint64_t row = 0; row < table.rows(); ++row) {
      // The separator is written before a row, not after it. The first row gets only its indent,
      // so no comma is left behind the last one.
      QUELT_RETURN_IF_ERROR(out.append(row == 0 ? "    " : ",\n    "));
      QUELT_RETURN_IF_ERROR(rows.write(row));
    }
    QUELT_RETURN_IF_ERROR(out.append("\n  ]\n}\n"));
    return out.finish();
  }
  // Each line, including the last, ends in a newline, and rows are separate arrays with no commas
  // between them. A table without rows gives the metadata line alone.
  QUELT_RETURN_IF_ERROR(out.append(json_inline_object(pairs)));
  QUELT_RETURN_IF_ERROR(out.append("\n"));
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    QUELT_RETURN_IF_ERROR(rows.write(row));
    QUELT_RETURN_IF_ERROR(out.append("\n"));
  }
  return out.finish();
}

}  // namespace quelt
