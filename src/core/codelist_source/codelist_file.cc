/*
 * Decodes a whole codelist document into one value or a list of findings. The language entry and
 * the source are both read before the findings are looked at, so one call reports on both, and the
 * path arena moves out together with the source whose locations were recorded in it.
 */
#include "core/codelist_source/codelist_file.h"

#include "core/document_decoding/path_recorder.h"
#include "core/document/document.h"

namespace quelt {

std::expected<CodelistFile, std::vector<DecodeFinding>> decode_codelist_file(
    const Document& document, const NodeSourceMap* source_map) {
  SpecPathArena paths;
  DecodeContext context(document);
  PathRecorder recorder{paths, source_map};
  const DecodeCursor root = root_cursor(recorder, document.root());
  LanguageVersionEntry language = decode_language_version_entry(context, recorder, root);
  CodelistSource source = decode_codelist_document(context, recorder, root);
  if (!context.findings.empty()) return std::unexpected(std::move(context.findings));
  return CodelistFile{std::move(language), std::move(source), std::move(paths), root.position};
}

}  // namespace quelt
