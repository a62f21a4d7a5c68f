// The `study` section of a project document and its submission sections
// (`sdtm`, `adam`, `send`), lowered into typed records with spec paths and
// source positions. Unlike the specification decoder, this lowering checks
// every field it reads against the project schema's rules again, and
// succeeds only when nothing is wrong.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/ast/located_path.h"
#include "core/submission_origin/submission_vocabulary.h"

namespace quelt {

class Document;
struct Diagnostic;
struct PathRecorder;

enum class SectionModel : std::uint8_t { Sdtm = 0, Adam = 1, Send = 2 };

struct StudyDeclaration {
  LocatedText id;
  LocatedText name;
  LocatedText description;
  LocatedText protocol_name;
  LocatedPath location;
};

// One implementation guide; `name` holds the guide's spelling as written.
struct SectionStandard {
  LocatedText name;
  StandardName standard = StandardName::AdamIg;
  LocatedText version;
  StandardStatus status = StandardStatus::Draft;
  LocatedPath location;
};

struct SupportingDocument {
  LocatedText id;
  DocumentKind kind = DocumentKind::Other;
  LocatedText link;
  LocatedText title;
  LocatedPath location;
};

struct MetadataVersionOverride {
  LocatedText id;
  LocatedText name;
  std::optional<LocatedText> description;
  LocatedPath location;
};

struct SubmissionSection {
  SectionModel model = SectionModel::Sdtm;
  std::vector<LocatedText> specs;
  std::vector<SectionStandard> standards;
  std::optional<LocatedText> define;
  std::vector<SupportingDocument> documents;
  std::optional<TransportKind> transport;
  DefineContext context = DefineContext::Submission;
  LocatedText xml_lang;
  std::optional<LocatedText> file_oid;
  std::optional<MetadataVersionOverride> metadata_version;
  std::optional<LocatedText> originator;
  std::optional<LocatedText> stylesheet;
  std::optional<LocatedText> source_system_version;
  LocatedPath location;
};

struct ProjectSections {
  std::optional<StudyDeclaration> study;
  // In the root mapping's key order.
  std::vector<SubmissionSection> sections;
};

enum class SectionFindingKind : std::uint8_t {
  Missing = 0,
  NotMapping = 1,
  NotSequence = 2,
  NotText = 3,
  KeyNotText = 4,
  UnknownKey = 5,
  EmptyText = 6,
  InvalidIdentifier = 7,
  InvalidDefineIdentifier = 8,
  InvalidRelativeLink = 9,
  InvalidLanguageTag = 10,
  ValueNotAllowed = 11,
};
// "missing", "not_mapping", …, "value_not_allowed".
std::string_view section_finding_word(SectionFindingKind kind);

struct SectionFinding {
  SectionFindingKind kind = SectionFindingKind::Missing;
  // The keys and list positions from the project root ("sdtm.standards[0].name").
  std::string path;
  friend bool operator==(const SectionFinding&, const SectionFinding&) = default;
};

struct RootNotMapping {
  std::uint64_t node = 0;
  friend bool operator==(const RootNotMapping&, const RootNotMapping&) = default;
};

using SectionLoweringFailure = std::variant<RootNotMapping, std::vector<SectionFinding>>;

// Every section, or the failure with every finding in the order raised. The
// arena keeps the segments pushed before a failure.
std::expected<ProjectSections, SectionLoweringFailure> lower_study_section(
    const Document& document, std::uint64_t root, PathRecorder& recorder,
    const LocatedPath& root_location);

// The engine refusal of step "project", "project_sections", whose context
// lists the findings ({"kind", "path"} each) under "findings".
Diagnostic project_sections_refusal(const SectionLoweringFailure& failure);

}  // namespace quelt
