// The Dataset-JSON 1.1 document of one dataset, in the JSON layout (one
// indented object with a "rows" array) or the NDJSON layout (a metadata
// line, then one line per row), streamed through a byte sink under the
// output byte budget. The key order and whitespace are fixed, so one
// submission always gives the same bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/submission_output/submission_writer_fwd.h"
#include "core/limit_exceeded.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

enum class DatasetJsonLayout : std::uint8_t { Json = 0, Ndjson = 1 };

struct DatasetJsonItem {
  std::string item_oid;
  std::string name;
  std::string label;
  std::string data_type;
  std::optional<std::string> target_data_type;
  // Decimal digits, written unquoted.
  std::optional<std::string> length;
  std::optional<std::string> display_format;
  std::optional<std::uint64_t> key_sequence;
};

struct DatasetJsonMember {
  // "datasets.<name>.transport".
  std::string spec_path;
  std::string creation_date_time;
  std::string file_oid;
  std::optional<std::string> originator;
  std::string source_system_version;
  std::string study_oid;
  std::string metadata_version_oid;
  // The Define document's file name.
  std::string metadata_ref;
  std::string item_group_oid;
  std::string name;
  std::string label;
  std::vector<DatasetJsonItem> items;
};

// The member of a composed dataset: ADaM dates and date-times are typed
// "date" or "datetime" with targetDataType "integer" (their cells stay ISO
// texts); every other column's dataType follows its Define data type. A
// column without a composed label is a broken invariant of composition.
DatasetJsonMember build_dataset_json_member(const ComposedDefine& define,
                                            const ComposedDataset& dataset,
                                            std::string_view define_reference);

// Streams the document into the sink; the table holds the member's
// columns in order. The first refusal ends the write, and the caller
// discards what the sink received. A text cell that is not UTF-8 is
// refused as SubmissionJsonInvalid at the member's spec path.
std::expected<void, PathDiagnostic> write_dataset_json(const DatasetJsonMember& member,
                                                       const ColumnTable& table,
                                                       DatasetJsonLayout layout, ByteSink& sink,
                                                       std::uint64_t limit = kOutputBytesLimit);

}  // namespace quelt
