// The Parquet reader's structure over arbitrary bytes: the framing with and
// without a partition target, the footer's decoding and its leaf
// descriptions, and the admission of the source, plain and for the long ODM
// layout. Each step gives exactly one outcome; the two framings agree on
// whether the file is well formed unless only a whole-table budget refuses
// it, and an admitted source has as many columns as its root has fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "adapters/parquet_source/footer.h"
#include "adapters/parquet_source/framing.h"
#include "adapters/parquet_source/parquet_admission.h"
#include "adapters/parquet_source/type_name.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto whole = quelt::parquet::frame_parquet_file(bytes, 0);
  const auto split = quelt::parquet::frame_parquet_file(bytes, 3);
  if (whole.has_value() && !split.has_value() &&
      !std::holds_alternative<quelt::LimitExceeded>(split.error())) {
    std::abort();
  }
  if (!split) return 0;
  if (split->partitions.empty() || split->partitions.back().first > split->partitions.back().end) {
    std::abort();
  }
  for (const quelt::parquet::PageEntry& page : split->pages) {
    if (page.payload_start > page.payload_end || page.payload_end > split->footer.start)
      std::abort();
  }
  const auto footer = quelt::parquet::decode_file_metadata(
      bytes.substr(split->footer.start, split->footer.end - split->footer.start));
  if (!footer) return 0;
  const auto leaves = quelt::parquet::describe_schema_leaves(footer->schema.leaves);
  if (leaves.size() != footer->schema.leaves.size()) std::abort();
  const auto plain = quelt::parquet::admit_parquet_source(bytes, false);
  if (plain && plain->size() != footer->schema.nodes[0].children.size()) std::abort();
  const auto odm = quelt::parquet::admit_parquet_source(bytes, true);
  if (odm && odm->size() != quelt::kMetadataCoordinateCount) std::abort();
  return 0;
}
