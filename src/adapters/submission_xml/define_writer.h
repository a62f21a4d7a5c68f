// The Define-XML 2.1 document of one submission section: an ODM 1.3.2
// snapshot whose study holds one metadata version with the standards,
// supporting documents, datasets, variables, value lists, where clauses,
// codelists, methods and comments of the composed content. The document is
// built whole as a tree, checked, and rendered through a byte sink under
// the output byte budget.
#pragma once

#include <cstdint>
#include <expected>

#include "core/limit_exceeded.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class ByteSink;
struct ComposedDefine;
struct DefineXmlElement;

// The values written verbatim are tested first (creation time, standard
// names and publishing sets, codelist shapes and SAS format names); then
// the tree is built, checked and rendered. The first refusal ends the
// write, and the caller discards what the sink received.
std::expected<void, PathDiagnostic> write_define_xml(const ComposedDefine& define, ByteSink& sink,
                                                     std::uint64_t limit = kOutputBytesLimit);

// The pre-checks alone.
std::expected<void, PathDiagnostic> check_define_content(const ComposedDefine& define);

// The ODM root of the document, before its check.
DefineXmlElement build_define_tree(const ComposedDefine& define);

}  // namespace quelt
