// Readers of the submission metadata of columns, value-level entries and the
// dataset: origins, methods, comments, document references and the free
// `metadata` annotations. They never fail; anything of another shape becomes
// none, Absent, an empty list or an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/ast/located_path.h"
#include "core/ast/submission_metadata.h"

namespace quelt {

struct LoweringContext;

ColumnSubmissionMetadata decode_column_metadata(LoweringContext& context, std::uint64_t mapping,
                                                const LocatedPath& location);
std::optional<SubmissionComment> decode_comment_field(LoweringContext& context,
                                                      std::uint64_t mapping,
                                                      const LocatedPath& location);
std::vector<DocumentReference> decode_document_references(LoweringContext& context,
                                                          std::uint64_t mapping,
                                                          const LocatedPath& location);
std::vector<MetadataAnnotation> decode_metadata_annotations(LoweringContext& context,
                                                            std::uint64_t mapping,
                                                            const LocatedPath& location);

}  // namespace quelt
