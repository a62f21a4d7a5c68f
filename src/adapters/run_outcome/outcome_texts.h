// The deferred texts of a run outcome: the rows of its tables and the
// records and content of its output artifact. The report holds producers of
// these texts rather than the texts, and asks for them only when it is
// written; each producer shares the bytes or tables it reads, so they live as
// long as the report does.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "adapters/report_storage/immutable_report.h"
#include "adapters/table_rows/rows_text.h"
#include "core/resource/resource_port.h"
#include "core/specification_run/run_resources_port.h"

namespace quelt {
class InputRowsOrigin;
}  // namespace quelt

namespace quelt::json_wire {

// Whether `bytes` are UTF-8, checked a few MiB at a time (each piece ending
// after a line feed) with the thread's stop poll asked between pieces; a
// stop answers false, for a caller that turns it into the call's
// cancellation.
bool polled_utf8_lines(std::string_view bytes);

// The records text (a JSON array of the file's lines, the final line feed
// dropped, a carriage return kept in its line) and the content text (the
// whole file as one JSON string). Bytes that are not UTF-8 or do not end in a
// line feed are Refused; a text past the output byte budget is refused with
// that budget.
std::expected<ArtifactTexts, TableRowsError> csv_artifact_texts(std::string_view bytes);

// The record lines of the selected columns as a JSON array of strings, and
// an empty JSON string as the content.
std::expected<ArtifactTexts, TableRowsError> parquet_artifact_texts(
    const OutputTable& table, std::span<const std::uint64_t> selection, std::uint64_t chunk_size);

std::expected<std::shared_ptr<const std::string>, TableRowsError> output_rows_text(
    const OutputTable& table, std::span<const std::uint64_t> chunk_lengths);

// Every partition decoded again, 65,536 rows at a time, and appended in row
// order; a range that does not decode is Refused.
// Every row of an input found again where the run read it from, piece by
// piece; or why there is none: the input is no longer the one the run
// read, or its rows make no text.
using InputRowsTextError = std::variant<InputRereadLoss, TableRowsError>;
std::expected<std::shared_ptr<const std::string>, InputRowsTextError> input_rows_text(
    const InputRowsOrigin& origin);

// Every row of a table held whole.
std::expected<std::shared_ptr<const std::string>, TableRowsError> held_table_rows_text(
    const ColumnTable& table);

std::shared_ptr<const ArtifactContentProvider> csv_content_provider(SharedBytes bytes);
std::shared_ptr<const ArtifactContentProvider> parquet_content_provider(
    std::shared_ptr<const OutputTable> table, std::vector<std::uint64_t> selection,
    std::uint64_t chunk_size);
std::shared_ptr<const RowBlockRenderer> output_rows_renderer(
    std::shared_ptr<const OutputTable> table, std::vector<std::uint64_t> chunk_lengths);
std::shared_ptr<const RowBlockRenderer> held_table_rows_renderer(
    std::shared_ptr<const ColumnTable> table);
std::shared_ptr<const RowBlockRenderer> input_rows_renderer(
    std::shared_ptr<const InputRowsOrigin> origin);

}  // namespace quelt::json_wire
