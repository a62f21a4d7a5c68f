// A codelist file (type "codelists"): one codelist source under the
// document's language-version header.
#pragma once

#include <expected>
#include <vector>

#include "core/ast/located_path.h"
#include "core/codelist_source/codelist_source.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/language_version_entry.h"
#include "core/ast/spec_path.h"

namespace quelt {

class Document;
class NodeSourceMap;

struct CodelistFile {
  LanguageVersionEntry language;
  CodelistSource source;
  SpecPathArena paths;
  NodeSourcePosition root_position;
};

// The decoded file, or every finding of the decoding (never empty). The
// "type" key is the header check's and is not read here.
std::expected<CodelistFile, std::vector<DecodeFinding>> decode_codelist_file(
    const Document& document, const NodeSourceMap* source_map = nullptr);

}  // namespace quelt
