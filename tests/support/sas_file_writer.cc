/*
 * Builds a SAS file in a string: columns and rows go to ReadStat's writer, which hands its output
 * to a callback that appends to that string. Variables are declared before writing begins, and the
 * rows follow in order. The first status that is not OK ends the row loop, skips the closing step
 * and becomes an exception.
 */
#include "support/sas_file_writer.h"

#include <readstat.h>

#include <stdexcept>

namespace quelt::testing {
namespace {

// ReadStat hands back the context given at the start, here `out`; returning the full length
// reports that the bytes were taken.
ssize_t append_sas_bytes(const void* bytes, size_t length, void* context) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), length);
  return static_cast<ssize_t>(length);
}

}  // namespace

std::string write_sas_file(SasFileKind kind, const std::vector<SasFileColumn>& columns,
                           const std::vector<std::vector<SasFileValue>>& rows) {
  std::string out;
  readstat_writer_t* writer = readstat_writer_init();
  readstat_set_data_writer(writer, append_sas_bytes);
  readstat_writer_set_table_name(writer, "DATA");
  std::vector<readstat_variable_t*> variables;
  for (const SasFileColumn& column : columns) {
    variables.push_back(readstat_add_variable(
        writer, column.name.c_str(), column.is_string ? READSTAT_TYPE_STRING : READSTAT_TYPE_DOUBLE,
        column.width));
  }
  readstat_error_t status = READSTAT_OK;
  const long count = static_cast<long>(rows.size());
  if (kind == SasFileKind::Sas7bdat) {
    status = readstat_begin_writing_sas7bdat(writer, &out, count);
  } else {
    readstat_writer_set_file_format_version(writer, kind == SasFileKind::Xport5 ? 5 : 8);
    status = readstat_begin_writing_xport(writer, &out, count);
  }
  for (const auto& row : rows) {
    if (status != READSTAT_OK) break;
    readstat_begin_row(writer);
    // A row may be shorter than `columns` but not longer, since `i` also indexes `variables`.
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (const auto* number = std::get_if<double>(&row[i])) {
        readstat_insert_double_value(writer, variables[i], *number);
      } else if (const auto* text = std::get_if<std::string>(&row[i])) {
        readstat_insert_string_value(writer, variables[i], text->c_str());
      } else {
        readstat_insert_missing_value(writer, variables[i]);
      }
    }
    status = readstat_end_row(writer);
  }
  if (status == READSTAT_OK) status = readstat_end_writing(writer);
  // Freed before the throw, so that a failed write releases the writer too.
  readstat_writer_free(writer);
  if (status != READSTAT_OK) throw std::runtime_error("ReadStat could not write the fixture");
  return out;
}

}  // namespace quelt::testing
