/*
 * Decodes a project document's root mapping into its language, functions, environments, codelists
 * and study sections. The sections share one decode context, which gathers findings, and one path
 * recorder, which writes to the project's own paths. Decoding goes on after a finding, so one run
 * can report several problems. Inline codelists are the exception: each gets its own context and
 * path store, and its findings are put after the project's. The project is returned only if there
 * are no findings and the study section was not refused.
 */
#include "core/project_document/project_document.h"

#include <iterator>
#include <string>

#include "core/document_decoding/decoding_field_readers.h"
#include "core/document_decoding/path_recorder.h"
#include "core/document/document.h"

namespace quelt {

namespace {

// Builds the textual path used in findings, such as codelists[2] for position 2.
std::string list_item_path(std::string_view list, std::uint32_t position) {
  return std::string(list) + "[" + std::to_string(position) + "]";
}

std::optional<std::vector<FunctionPathEntry>> decode_functions(DecodeContext& context,
                                                               PathRecorder& recorder,
                                                               const DecodeCursor& root) {
  const auto value = find_mapping_field(context.document, root.node, "functions");
  // An absent key gives no list at all, which callers can tell from the empty list given for a
  // value of the wrong kind.
  if (!value) return std::nullopt;
  // The key's path is recorded before the value's kind is checked, so it is there even when the
  // value is refused.
  const LocatedPath functions =
      push_key_path_with_span(recorder, root.located(), "functions", true, *value);
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_decode_finding(context, "functions", *value, DecodeFindingKind::InvalidField);
    return std::vector<FunctionPathEntry>{};
  }
  return decode_function_path_entries(context, recorder, functions, node.items());
}

// The lock of one language under "environments", when that key is there.
void decode_environment(DecodeContext& context, PathRecorder& recorder,
                        const LocatedPath& environments, std::uint64_t mapping,
                        std::string_view key, std::string_view lock_path, HostLanguage language,
                        std::vector<EnvironmentLockEntry>& entries) {
  const auto value = find_mapping_field(context.document, mapping, key);
  // A language that is not mentioned adds no entry and no finding.
  if (!value) return;
  const LocatedPath language_key =
      push_key_path_with_span(recorder, environments, key, true, *value);
  LocatedText lock = decode_located_text_field(context, recorder, cursor_at(*value, language_key),
                                               "lock", lock_path);
  // The entry is added whatever the lock field decoded to; a finding recorded in the context makes
  // the whole decode fail at the end.
  entries.push_back(EnvironmentLockEntry{std::move(lock), language_key, language});
}

std::vector<EnvironmentLockEntry> decode_environments(DecodeContext& context,
                                                      PathRecorder& recorder,
                                                      const DecodeCursor& root) {
  std::vector<EnvironmentLockEntry> entries;
  const auto value = find_mapping_field(context.document, root.node, "environments");
  if (!value) return entries;
  const LocatedPath environments =
      push_key_path_with_span(recorder, root.located(), "environments", true, *value);
  // A value that is no mapping yields no entries, and nothing is recorded for it here.
  if (context.document.node(*value).kind() != DocumentNodeKind::Mapping) return entries;
  // The fixed sequence puts Python before R in the result, whatever their order in the document.
  decode_environment(context, recorder, environments, *value, "python", "environments.python.lock",
                     HostLanguage::Python, entries);
  decode_environment(context, recorder, environments, *value, "r", "environments.r.lock",
                     HostLanguage::R, entries);
  return entries;
}

// Decodes an inline source in an arena of its own. Its findings stay out of
// the project's list: they are re-rooted under the item's path and kept
// apart, to follow the project's own findings.
std::optional<InlineCodelistSource> decode_inline_source(
    const Document& document, const NodeSourceMap* source_map, std::uint64_t item,
    std::string_view item_path, std::vector<DecodeFinding>& inline_findings) {
  InlineCodelistSource inline_source;
  // A fresh context starts without findings, so its list tells afterwards whether this one source
  // failed. Sharing the project's context would mix in earlier findings.
  DecodeContext context(document);
  // The recorder writes to the source's own paths, so the root position kept below belongs to that
  // store and not to the project's.
  PathRecorder recorder{inline_source.paths, source_map};
  const DecodeCursor cursor = root_cursor(recorder, item);
  inline_source.root_position = cursor.position;
  inline_source.source = decode_codelist_document(context, recorder, cursor);
  if (context.findings.empty()) return inline_source;
  for (DecodeFinding& finding : context.findings) {
    std::string path(item_path);
    // Paths inside the source start at its own root. Under codelists[1], a finding at name becomes
    // codelists[1].name, and one with an empty path becomes codelists[1].
    if (!finding.path.empty()) path += "." + finding.path;
    finding.path = std::move(path);
    inline_findings.push_back(std::move(finding));
  }
  // A source with any finding is dropped whole; only its findings live on.
  return std::nullopt;
}

std::vector<CodelistSourceEntry> decode_codelist_sources(
    DecodeContext& context, PathRecorder& recorder, const DecodeCursor& root,
    std::vector<DecodeFinding>& inline_findings) {
  std::vector<CodelistSourceEntry> entries;
  const auto value = find_mapping_field(context.document, root.node, "codelists");
  if (!value) return entries;
  const LocatedPath codelists =
      push_key_path_with_span(recorder, root.located(), "codelists", true, *value);
  const DocumentNode& node = context.document.node(*value);
  if (node.kind() != DocumentNodeKind::Sequence) {
    record_decode_finding(context, "codelists", *value, DecodeFindingKind::InvalidField);
    return entries;
  }
  const auto items = node.items();
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::uint32_t position = list_position(index);
    const std::uint64_t item = items[index];
    const std::string path = list_item_path("codelists", position);
    // Every item gets its path, even one that is refused below, so the recorded paths do not
    // depend on whether an item decodes.
    const LocatedPath location = push_position_path(recorder, codelists, position, item);
    const DocumentNode& item_node = context.document.node(item);
    if (item_node.kind() == DocumentNodeKind::Text) {
      entries.push_back(
          CodelistSourceEntry{std::string(item_node.text_value()), location, location});
    } else if (item_node.kind() == DocumentNodeKind::Mapping) {
      auto source =
          decode_inline_source(context.document, recorder.source_map, item, path, inline_findings);
      // A failed source leaves no entry, so an entry's index can be lower than its place in the
      // list: if the first of three items fails, the second becomes entry 0. Use the location to
      // find the item.
      if (source) entries.push_back(CodelistSourceEntry{std::move(*source), location, location});
    } else {
      record_decode_finding(context, path, item, DecodeFindingKind::InvalidField);
    }
  }
  return entries;
}

}  // namespace

std::vector<FunctionPathEntry> decode_function_path_entries(DecodeContext& context,
                                                            PathRecorder& recorder,
                                                            const LocatedPath& functions,
                                                            std::span<const std::uint64_t> items) {
  std::vector<FunctionPathEntry> entries;
  for (std::size_t index = 0; index < items.size(); ++index) {
    const std::uint32_t position = list_position(index);
    const LocatedPath location = push_position_path(recorder, functions, position, items[index]);
    std::string text =
        require_text_node(context, items[index], list_item_path("functions", position));
    // Each item gives one entry, text or not, so entries and items stay aligned. The text and the
    // entry carry the same location.
    entries.push_back(FunctionPathEntry{
        LocatedText{std::move(text), location.path, location.position}, location});
  }
  return entries;
}

std::expected<ProjectDocument, ProjectDecodeFailure> decode_project_environment_document(
    const Document& document, const NodeSourceMap* source_map) {
  ProjectDocument project;
  DecodeContext context(document);
  // All positions kept in the project, its root position included, refer to the paths this
  // recorder fills, so they must be read against the same project's paths.
  PathRecorder recorder{project.paths, source_map};
  const DecodeCursor root = root_cursor(recorder, document.root());
  project.root_position = root.position;
  std::vector<DecodeFinding> inline_findings;

  // The order of these calls is the order in which findings and paths are added; moving one
  // changes both.
  project.language = decode_language_version_entry(context, recorder, root);
  project.functions = decode_functions(context, recorder, root);
  project.environments = decode_environments(context, recorder, root);
  project.codelists = decode_codelist_sources(context, recorder, root, inline_findings);
  // This step is not given the decode context, so its refusal comes back as an error of its own
  // and is kept apart from the findings. It runs even when findings exist, and both are then
  // reported together.
  std::expected<ProjectSections, SectionLoweringFailure> sections =
      lower_study_section(document, root.node, recorder, root.located());
  ProjectDecodeFailure failure;
  if (sections) {
    project.sections = std::move(*sections);
  } else {
    failure.sections_refusal = project_sections_refusal(sections.error());
  }

  failure.findings = std::move(context.findings);
  // Inline findings come last even if their item stands earlier: with a bad inline source first
  // and a number second in the list, the number's finding is reported first.
  failure.findings.insert(failure.findings.end(), std::make_move_iterator(inline_findings.begin()),
                          std::make_move_iterator(inline_findings.end()));
  // Either kind of problem is enough to fail, and the partly filled project is then discarded.
  if (!failure.findings.empty() || failure.sections_refusal) {
    return std::unexpected(std::move(failure));
  }
  return project;
}

}  // namespace quelt
