// Decoding of an admitted, header-checked, composed and normalised
// specification document into its model. Decoding never fails and reports
// nothing: a missing value becomes an empty text or a default, a value of
// another shape is ignored, and the checks that read the model report those
// faults. Every element gets the spec path it was met at (pushed in the
// order the decoder meets it) and the position the source map records for
// its value node, else its enclosing element's.
#pragma once

#include "core/ast/specification_kinds.h"

namespace quelt {

class Document;
struct SpecificationSourceMap;

// The source map is optional: without it every position is all zero and the
// specification has no layer sources.
Specification decode_specification(const Document& document,
                                   const SpecificationSourceMap* source_map);

}  // namespace quelt
