/*
 * Maps a cause to its word through the variant's index, so the words must stand in the order of
 * the alternatives.
 */
#include "core/source_declaration/source_decode_error.h"

#include <array>

namespace quelt {
namespace {

constexpr std::array<std::string_view, 9> kCauseWords = {
    "malformed",  "version", "member",    "field_name", "data_type",
    "field_type", "records", "row_width", "cell",
};
// Compares the counts only; a changed order still compiles.
static_assert(kCauseWords.size() == std::variant_size_v<DatasetJsonCause>);

}  // namespace

std::string_view dataset_json_cause_word(const DatasetJsonCause& cause) {
  return kCauseWords[cause.index()];
}

}  // namespace quelt
