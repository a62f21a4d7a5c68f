/*
 * Builds the smaller pieces of a run report: input records, column profiles, binding outcomes as
 * JSON and column positions. The functions read borrowed spans and project data and return owned
 * results in the order of their input. A failure drops what was built so far and returns the same
 * empty ReportRecordFailure, which a stop during profiling also uses. Profiling nests by column,
 * row range and polled piece, with profile_rows adding each piece to one running ColumnProfile.
 */
#include "adapters/run_outcome/report_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>
#include <utility>
#include <variant>

#include "adapters/specification_source/specification_source.h"
#include "core/ast/specification.h"
#include "core/text/text_chars.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/diagnostic/diagnostic.h"
#include "core/internal_error.h"
#include "core/file/file_format.h"
#include "core/project_preparation/prepared_project.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

std::unexpected<ReportRecordFailure> record_failure() {
  return std::unexpected(ReportRecordFailure{});
}

// Present rows of [start, end) of a validity list, a word at a time.
std::uint64_t present_rows_in(std::span<const std::uint64_t> words, std::uint64_t start,
                              std::uint64_t end) {
  std::uint64_t present = 0;
  // For rows [60, 130) the loop visits words 0, 1 and 2: the first keeps bits 60 to 63, the second
  // all 64 and the third bits 0 and 1, so 4 + 64 + 2 = 70 rows are considered.
  for (std::uint64_t word = start / 64; word * 64 < end; ++word) {
    std::uint64_t bits = words[word];
    const std::uint64_t first = word * 64;
    // Only the first word can begin before start, and by at most 63, so the shift stays below the
    // word width.
    if (first < start) bits &= ~std::uint64_t{0} << (start - first);
    // The test against 64 is needed because shifting a 64-bit value by 64 is undefined. When the
    // range lies inside one word both masks apply: [3, 5) keeps bits 3 and 4.
    if (end - first < 64) bits &= (std::uint64_t{1} << (end - first)) - 1;
    present += static_cast<std::uint64_t>(std::popcount(bits));
  }
  return present;
}

// Adds the missing cells of rows [start, end) (within the buffer's rows) to
// the profile and, for a text profile, its longest text. Typed buffers are
// read a validity word at a time; a text no longer in bytes than the longest
// so far cannot be longer in characters and is not counted.
void profile_rows(const ColumnBuffer& buffer, std::uint64_t start, std::uint64_t end,
                  ColumnProfile& profile) {
  std::visit(
      [&](const auto& data) {
        using S = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<S, column_storage::AllMissing>) {
          // This storage has no cells to look at, so the whole range counts as missing and the
          // longest text stays as it was.
          profile.missing += end - start;
        } else if constexpr (std::is_same_v<S, column_storage::Owned>) {
          for (std::uint64_t row = start; row < end; ++row) {
            const CellRef cell = borrow_cell(data.cells[row]);
            // Cells are examined one by one here. A text is measured only if the profile already
            // holds a length; present values of other kinds change nothing.
            if (std::holds_alternative<Missing>(cell)) {
              ++profile.missing;
            } else if (const auto* value = std::get_if<std::string_view>(&cell);
                       value && profile.text_max_chars) {
              profile.text_max_chars = std::max(*profile.text_max_chars, count_text_chars(*value));
            }
          }
        } else {
          // Guards the word reads that follow, which index the validity list without a bounds test
          // of their own.
          QUELT_CHECK(data.validity.size() >= end, "one validity bit per buffer row");
          const std::span<const std::uint64_t> words = data.validity.words();
          // Missing is the range length less the present rows: 70 rows with 66 bits set add 4.
          profile.missing += (end - start) - present_rows_in(words, start, end);
          if constexpr (std::is_same_v<S, column_storage::Text>) {
            if (!profile.text_max_chars) return;
            // Starts from the longest text of earlier pieces and ranges, so the shortcut below
            // gets more effective as the column goes on.
            std::uint64_t longest = *profile.text_max_chars;
            const std::string_view bytes(data.bytes);
            for (std::uint64_t row = start; row < end; ++row) {
              const column_storage::TextRange text = data.offsets[row];
              if (text.end - text.start <= longest || !word_bit(words, row)) continue;
              // The maximum is still needed after the byte test. With longest at 5, a text of four
              // two-byte characters has 8 bytes and gets counted, but its 4 characters must not
              // lower the result.
              longest = std::max(longest,
                                 count_text_chars(bytes.substr(text.start, text.end - text.start)));
            }
            profile.text_max_chars = longest;
          }
        }
      },
      buffer.storage());
}

// The function at `index` of a prepared project with the declared path of
// its file; none when the project does not hold it consistently.
struct PreparedFunction {
  // Both members point into the PreparedProject, so the project must outlive this value.
  const FunctionDefinition* definition = nullptr;
  std::string_view file;
};

std::optional<PreparedFunction> prepared_function_at(const PreparedProject& project,
                                                     std::uint64_t index) {
  const auto& functions = project.members.functions;
  if (!functions || index >= functions->size()) return std::nullopt;
  const FunctionDefinition& definition = (*functions)[index];
  const ProjectMemberIndex& members = project.index;
  // The index lists run parallel to the functions. Comparing the name as well catches an index
  // that is long enough but out of step, which would otherwise pair a function with another's
  // file.
  if (index >= members.function_names.size() || index >= members.function_positions.size() ||
      members.function_names[index] != definition.name.text) {
    return std::nullopt;
  }
  // A function's place among the members need not be its place in the project's declarations. If
  // function_positions[0] is 2, function 0 takes its path from the third declared entry.
  const std::uint64_t position = members.function_positions[index];
  const auto& declared = project.environment.functions;
  if (!declared || position >= declared->size()) return std::nullopt;
  return PreparedFunction{&definition, (*declared)[position].path.text};
}

// Empty both when the project has no host language and when the function has no implementation in
// it; with several in that language the first is used. The view points into the definition.
std::string_view host_callable(const FunctionDefinition& definition,
                               std::optional<HostLanguage> language) {
  if (!language) return {};
  const auto found = std::ranges::find(definition.implementations, *language,
                                       &ImplementationEntry::language);
  return found == definition.implementations.end() ? std::string_view() : found->callable;
}

}  // namespace

std::optional<std::string_view> input_format_word(FileFormat format) {
  // The numeric value of the format is the index, so the words must stay in the order of the
  // FileFormat values. A value of 7 or more has no word and gives none instead of reading past the
  // array.
  static constexpr std::array<std::string_view, 7> kWords = {
      "csv", "parquet", "xpt", "sas7bdat", "odm", "dataset_json", "dataset_ndjson"};
  const auto code = static_cast<std::size_t>(format);
  if (code >= kWords.size()) return std::nullopt;
  return kWords[code];
}

std::expected<std::vector<InputFileRecord>, ReportRecordFailure> read_input_file_records(
    std::span<const InputDeclaration> inputs, std::span<const InputStatistics> statistics,
    const SpecificationSource& source) {
  std::vector<InputFileRecord> records;
  records.reserve(inputs.size());
  for (const InputDeclaration& input : inputs) {
    const std::string& name = input.name.text;
    InputFileRecord record;
    const auto matched = std::ranges::find(statistics, name, &InputStatistics::name);
    // An input without statistics is not a failure: its record just has none, unlike a missing
    // path or format word below, which ends the whole call.
    if (matched != statistics.end()) record.statistics = *matched;
    const std::optional<SpecificationSource::DeclaredFileField> path =
        source.locate_input_file_field(name, "path");
    if (!path) return record_failure();
    const std::optional<std::string_view> format = input_format_word(input.format);
    if (!format) return record_failure();
    // The schema is optional, so its absence leaves the field empty and the loop goes on.
    if (const auto schema = source.locate_input_file_field(name, "schema")) {
      record.schema = std::string(schema->value);
    }
    record.name = name;
    record.path = std::string(path->value);
    record.format = std::string(*format);
    records.push_back(std::move(record));
  }
  return records;
}

std::expected<std::vector<ColumnProfile>, ReportRecordFailure> profile_report_columns(
    std::span<const std::string> names, std::span<const ColumnField> fields,
    std::span<const ColumnBuffer> columns, std::uint64_t table_rows,
    std::span<const RowRange> ranges) {
  std::vector<ColumnProfile> profiles;
  profiles.reserve(names.size());
  // A name requested twice is profiled twice, so the result matches the requested names position
  // by position.
  for (const std::string& name : names) {
    // Each column is a pass over the output's rows: a place to stop, with
    // a failure the caller drops.
    if (stop_polled()) return record_failure();
    const auto field = std::ranges::find(fields, name, &ColumnField::name);
    if (field == fields.end()) return record_failure();
    const auto position = static_cast<std::uint64_t>(field - fields.begin());
    ColumnProfile profile;
    profile.name = name;
    // Setting 0 here is what switches on text measuring in profile_rows; for other column kinds
    // the field stays empty and lengths are skipped.
    if (field->kind == ColumnKind::Str) profile.text_max_chars = 0;
    // The poll is asked once per kStopPollRows rows of the column, counted
    // across its ranges: the rows are profiled in pieces that end there.
    std::uint64_t rows_to_poll = kStopPollRows;
    for (const RowRange& range : ranges) {
      // Skipped before the bounds test, so an empty or reversed range outside the table does not
      // fail. It also keeps the unsigned subtractions below from wrapping.
      if (range.end <= range.start) continue;
      // The position test comes first because the last condition indexes columns with it. A
      // missing buffer is noticed only when some range has rows.
      if (position >= columns.size() || range.end > table_rows ||
          range.end > columns[position].rows()) {
        return record_failure();
      }
      for (std::uint64_t row = range.start; row < range.end;) {
        // The remaining count is reset as soon as it reaches 0, so a piece has at least one row
        // and the loop always advances.
        const std::uint64_t piece_end = std::min(range.end, row + rows_to_poll);
        profile_rows(columns[position], row, piece_end, profile);
        rows_to_poll -= piece_end - row;
        row = piece_end;
        if (rows_to_poll == 0) {
          rows_to_poll = kStopPollRows;
          if (stop_polled()) return record_failure();
        }
      }
      // Overlapping ranges count their shared rows once per range, in the missing cells as well as
      // here, so both numbers keep the same basis.
      profile.rows += range.end - range.start;
    }
    profiles.push_back(std::move(profile));
  }
  return profiles;
}

std::expected<JsonArray, ReportRecordFailure> binding_observation_json(
    const PreparedProject& project, std::span<const BindingObservation> observations) {
  JsonArray objects;
  objects.reserve(observations.size());
  for (const BindingObservation& observation : observations) {
    const std::optional<PreparedFunction> function =
        prepared_function_at(project, observation.function);
    // An observation that cannot be resolved fails the whole array, whereas a function without a
    // callable for the host language is still reported, with an empty "call".
    if (!function) return record_failure();
    JsonObject object;
    object.insert("call",
                  json_string_value(host_callable(*function->definition, project.members.language)));
    object.insert("function", json_string_value(function->definition->name.text));
    object.insert("outcome", json_string_value(binding_outcome_word(observation.outcome)));
    object.insert("source", json_string_value(function->file));
    objects.push_back(JsonValue::object(std::move(object)));
  }
  return objects;
}

std::expected<std::vector<std::uint64_t>, ReportRecordFailure> column_positions_by_name(
    std::span<const std::string> names, std::span<const std::string> columns) {
  std::vector<std::uint64_t> positions;
  positions.reserve(names.size());
  for (const std::string& name : names) {
    // The first match wins when columns repeat: the names b, a against the columns a, b, a give 1,
    // 0. Repeated names are allowed and repeat their position.
    const auto found = std::ranges::find(columns, name);
    if (found == columns.end()) return record_failure();
    positions.push_back(static_cast<std::uint64_t>(found - columns.begin()));
  }
  return positions;
}

}  // namespace quelt
