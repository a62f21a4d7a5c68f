// A project file (type "project"): the function files of the project's user
// functions, the package lock file of each host language, the codelist
// sources of its terminology, and its study and submission sections.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "core/ast/located_path.h"
#include "core/codelist_source/codelist_source.h"
#include "core/document_decoding/decode_finding.h"
#include "core/document_decoding/language_version_entry.h"
#include "core/document_decoding/located_text.h"
#include "core/front_end/sections/study_sections.h"
#include "core/diagnostic/diagnostic.h"
#include "core/project_function/host_language.h"
#include "core/ast/spec_path.h"

namespace quelt {

class Document;
class NodeSourceMap;
struct DecodeContext;
struct PathRecorder;

// A function file path as written, at its list position.
struct FunctionPathEntry {
  LocatedText path;
  LocatedPath location;
  friend bool operator==(const FunctionPathEntry&, const FunctionPathEntry&) = default;
};

// The package lock file of one host language (relative to the project file
// when relative).
struct EnvironmentLockEntry {
  LocatedText lock;
  LocatedPath language_key;  // the "python" or "r" segment
  HostLanguage language = HostLanguage::Python;
  friend bool operator==(const EnvironmentLockEntry&, const EnvironmentLockEntry&) = default;
};

// A codelist source written inline in the project, with the paths of its
// own elements in an arena of its own, rooted at its list item.
struct InlineCodelistSource {
  CodelistSource source;
  SpecPathArena paths;
  NodeSourcePosition root_position;
};

struct CodelistSourceEntry {
  // A codelist file's path as written, or an inline source.
  std::variant<std::string, InlineCodelistSource> source;
  LocatedPath location;       // the item's list position
  LocatedPath item_location;  // the same place, held as the item's
};

struct ProjectDocument {
  LanguageVersionEntry language;
  // Absent without a "functions" key; empty when its value is no list.
  std::optional<std::vector<FunctionPathEntry>> functions;
  std::vector<EnvironmentLockEntry> environments;  // python first, then r
  std::vector<CodelistSourceEntry> codelists;      // in document order
  // The study and submission sections.
  ProjectSections sections;
  SpecPathArena paths;
  NodeSourcePosition root_position;
};

// Why a project document did not decode: every finding of the decoding, the
// project's own findings first, then those of inline codelist sources
// re-rooted under their item (codelists[i].<inner path>); and the refusal
// of its study and submission sections when their checks failed. A project
// whose sections fail is never taken as one that declares none.
struct ProjectDecodeFailure {
  std::vector<DecodeFinding> findings;
  std::optional<Diagnostic> sections_refusal;
  friend bool operator==(const ProjectDecodeFailure&, const ProjectDecodeFailure&) = default;
};

std::expected<ProjectDocument, ProjectDecodeFailure> decode_project_environment_document(
    const Document& document, const NodeSourceMap* source_map = nullptr);

// One entry per item of the "functions" list, at its position under
// `functions`; an item that is not text gives a finding functions[i] and an
// entry with the empty text.
std::vector<FunctionPathEntry> decode_function_path_entries(DecodeContext& context,
                                                            PathRecorder& recorder,
                                                            const LocatedPath& functions,
                                                            std::span<const std::uint64_t> items);

}  // namespace quelt
