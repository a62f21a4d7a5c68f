#include "adapters/run_outcome/report_records.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "adapters/specification_source/specification_source.h"
#include "core/ast/specification.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/diagnostic/diagnostic.h"
#include "core/file/file_format.h"
#include "core/project_preparation/prepared_project.h"
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {

std::unexpected<ReportRecordFailure> record_failure() {
  return std::unexpected(ReportRecordFailure{});
}

// Every byte that does not continue a UTF-8 sequence starts a character.
// Eight bytes of ASCII at a time are eight characters.
std::uint64_t text_characters(std::string_view text) {
  std::uint64_t characters = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if ((word & 0x8080808080808080ULL) != 0) break;
    characters += 8;
  }
  return characters + static_cast<std::uint64_t>(std::ranges::count_if(
                          text.substr(at),
                          [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

// The set bits of positions [start, end), a word at a time.
std::uint64_t set_bits_between(const BitList& bits, std::uint64_t start, std::uint64_t end) {
  const std::span<const std::uint64_t> words = bits.words();
  std::uint64_t set = 0;
  while (start < end && start % 64 != 0) set += word_bit(words, start++) ? 1 : 0;
  for (; start + 64 <= end; start += 64) set += static_cast<std::uint64_t>(std::popcount(words[start / 64]));
  while (start < end) set += word_bit(words, start++) ? 1 : 0;
  return set;
}

// Counts the missing cells of the range's rows into the profile and, for a
// text column, the most characters of a present cell: a typed column by
// its validity bits and text ranges, owned cells one by one. The stop poll
// is asked each time another kStopPollRows rows are done, counted on from
// the column's earlier ranges in `until_poll`; false when it answers stop.
bool profile_column_rows(const ColumnBuffer& column, bool text, const RowRange& range,
                         std::uint64_t& until_poll, ColumnProfile& profile) {
  const BitList* validity = column_validity_bits(column);
  const column_storage::Text* texts = text ? column.get_if<column_storage::Text>() : nullptr;
  const bool all_missing = column.get_if<column_storage::AllMissing>() != nullptr;
  for (std::uint64_t block = range.start; block < range.end;) {
    const std::uint64_t last = std::min<std::uint64_t>(range.end, block + until_poll);
    until_poll -= last - block;
    if (all_missing) {
      profile.missing += last - block;
      block = last;
    }
    if (validity != nullptr && texts == nullptr) {
      profile.missing += (last - block) - set_bits_between(*validity, block, last);
      block = last;
    }
    for (std::uint64_t row = block; row < last; ++row) {
      if (validity == nullptr) {
        const CellRef cell = read_column_cell(column, row);
        if (std::holds_alternative<Missing>(cell)) {
          ++profile.missing;
        } else if (const auto* value = std::get_if<std::string_view>(&cell); value && text) {
          profile.text_max_chars = std::max(*profile.text_max_chars, text_characters(*value));
        }
      } else if (!validity->get(row)) {
        ++profile.missing;
      } else if (texts != nullptr) {
        const column_storage::TextRange cell = texts->offsets[row];
        const std::string_view value =
            std::string_view(texts->bytes).substr(cell.start, cell.end - cell.start);
        profile.text_max_chars = std::max(*profile.text_max_chars, text_characters(value));
      }
    }
    block = last;
    if (until_poll == 0) {
      until_poll = kStopPollRows;
      if (stop_polled()) return false;
    }
  }
  return true;
}

// The function at `index` of a prepared project with the declared path of
// its file; none when the project does not hold it consistently.
struct PreparedFunction {
  const FunctionDefinition* definition = nullptr;
  std::string_view file;
};

std::optional<PreparedFunction> prepared_function_at(const PreparedProject& project,
                                                     std::uint64_t index) {
  const auto& functions = project.members.functions;
  if (!functions || index >= functions->size()) return std::nullopt;
  const FunctionDefinition& definition = (*functions)[index];
  const ProjectMemberIndex& members = project.index;
  if (index >= members.function_names.size() || index >= members.function_positions.size() ||
      members.function_names[index] != definition.name.text) {
    return std::nullopt;
  }
  const std::uint64_t position = members.function_positions[index];
  const auto& declared = project.environment.functions;
  if (!declared || position >= declared->size()) return std::nullopt;
  return PreparedFunction{&definition, (*declared)[position].path.text};
}

std::string_view host_callable(const FunctionDefinition& definition,
                               std::optional<HostLanguage> language) {
  if (!language) return {};
  const auto found = std::ranges::find(definition.implementations, *language,
                                       &ImplementationEntry::language);
  return found == definition.implementations.end() ? std::string_view() : found->callable;
}

}  // namespace

std::optional<std::string_view> input_format_word(FileFormat format) {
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
    if (matched != statistics.end()) record.statistics = *matched;
    const std::optional<SpecificationSource::DeclaredFileField> path =
        source.locate_input_file_field(name, "path");
    if (!path) return record_failure();
    const std::optional<std::string_view> format = input_format_word(input.format);
    if (!format) return record_failure();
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
  for (const std::string& name : names) {
    // Each column is a pass over the output's rows: a place to stop, with
    // a failure the caller drops.
    if (stop_polled()) return record_failure();
    const auto field = std::ranges::find(fields, name, &ColumnField::name);
    if (field == fields.end()) return record_failure();
    const auto position = static_cast<std::uint64_t>(field - fields.begin());
    const bool text = field->kind == ColumnKind::Str;
    ColumnProfile profile;
    profile.name = name;
    if (text) profile.text_max_chars = 0;
    std::uint64_t until_poll = kStopPollRows;
    for (const RowRange& range : ranges) {
      if (range.end <= range.start) continue;
      if (position >= columns.size() || range.end > table_rows ||
          range.end > columns[position].rows()) {
        return record_failure();
      }
      if (!profile_column_rows(columns[position], text, range, until_poll, profile)) {
        return record_failure();
      }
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
    const auto found = std::ranges::find(columns, name);
    if (found == columns.end()) return record_failure();
    positions.push_back(static_cast<std::uint64_t>(found - columns.begin()));
  }
  return positions;
}

}  // namespace quelt
