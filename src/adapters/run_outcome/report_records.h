// Small records the report writers build beside the run outcome: one record
// per declared input (the run's statistics joined with the declared path,
// schema and format), column profiles over row ranges, the JSON form of each
// project function's binding outcome, and column positions by name. Each
// runs over its input in order and stops at the first failure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_table/columns.h"
#include "core/dataset/row_cut.h"
#include "core/file/content_digest.h"
#include "core/file/file_format.h"
#include "core/json/json_value.h"
#include "core/project_activation/activation.h"

namespace quelt {

class ColumnBuffer;
class SpecificationSource;
struct InputDeclaration;
struct PreparedProject;

// The report's internal failure: the records cannot be built from what the
// run handed over.
struct ReportRecordFailure {
  friend bool operator==(const ReportRecordFailure&, const ReportRecordFailure&) = default;
};

// What the run recorded for one input; the numbers are copied, never
// interpreted, here.
struct InputStatistics {
  std::optional<std::uint64_t> marker;
  std::string name;
  std::uint64_t records = 0;
  std::uint64_t bytes = 0;
  std::optional<ContentDigest> digest;
  friend bool operator==(const InputStatistics&, const InputStatistics&) = default;
};

struct InputFileRecord {
  // The first statistics of the input's name; none when the run recorded
  // none for it.
  std::optional<InputStatistics> statistics;
  std::string name;
  // The input's declared `path` and `schema` as the specification writes them.
  std::string path;
  std::optional<std::string> schema;
  // "csv", "parquet", "xpt", "sas7bdat", "odm", "dataset_json" or "dataset_ndjson".
  std::string format;
  friend bool operator==(const InputFileRecord&, const InputFileRecord&) = default;
};

// The report's word for an input's format; none for an unknown one.
std::optional<std::string_view> input_format_word(FileFormat format);

// An input without a declared `path`, or of a format without a word, fails.
std::expected<std::vector<InputFileRecord>, ReportRecordFailure> read_input_file_records(
    std::span<const InputDeclaration> inputs, std::span<const InputStatistics> statistics,
    const SpecificationSource& source);

struct ColumnProfile {
  // Text columns only: the most characters (Unicode scalar values) of any
  // text cell in the ranges, 0 without one.
  std::optional<std::uint64_t> text_max_chars;
  std::string name;
  std::uint64_t missing = 0;
  // The ranges' lengths summed; a range that ends before it starts counts 0.
  std::uint64_t rows = 0;
  friend bool operator==(const ColumnProfile&, const ColumnProfile&) = default;
};

// One profile per requested name, over the table's columns (one buffer per
// field) of `table_rows` rows. A name the fields lack, a row outside the
// table or a column without its buffer fails.
std::expected<std::vector<ColumnProfile>, ReportRecordFailure> profile_report_columns(
    std::span<const std::string> names, std::span<const ColumnField> fields,
    std::span<const ColumnBuffer> columns, std::uint64_t table_rows,
    std::span<const RowRange> ranges);

// {"call", "function", "outcome", "source"} per observation: the callable of
// the function's implementation in the project's host language (empty
// without one), its name, the outcome word and the function file as the
// project file declares it. An observation whose function the project does
// not hold fails.
std::expected<JsonArray, ReportRecordFailure> binding_observation_json(
    const PreparedProject& project, std::span<const BindingObservation> observations);

// The position of the first column of each requested name, or a failure at
// the first name that is not there.
std::expected<std::vector<std::uint64_t>, ReportRecordFailure> column_positions_by_name(
    std::span<const std::string> names, std::span<const std::string> columns);

}  // namespace quelt
