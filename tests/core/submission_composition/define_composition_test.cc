// The Define composition of a small project: each section composed from
// its specification and codelist files into a golden dump, and one-fault
// variants of the files, each with the findings it must raise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/codelist_source/codelist_file.h"
#include "core/diagnostic/catalogue.h"
#include "core/document_decoding/path_recorder.h"
#include "core/front_end/sections/study_sections.h"
#include "core/json/json_value.h"
#include "core/submission_composition/define_composition.h"
#include "support/front_end_report.h"
#include "support/submission_peers.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

// Composes a small project's Define metadata from in-memory copies of its files and checks the
// outcome as text. ProjectComposition lowers the project file, decodes the codelists and
// specifications and owns them all, and its compose checks the section's declarations before
// composing its datasets. A success is dumped as JSON lines and compared with a golden file in
// this same folder. Faults are made by replacing text in the copies, so the files on disk stay as
// they are, and the findings are compared as formatted lines, order included.
const std::filesystem::path kProjectFolder =
    std::filesystem::path(QUELT_FIXTURES) / "submission_project";

using ProjectTexts = std::map<std::string, std::string, std::less<>>;

ProjectTexts fixture_texts() {
  ProjectTexts texts;
  for (const char* name : {"project.yaml", "ct.yaml", "sponsor.yaml", "dm.yaml", "ae.yaml",
                           "suppae.yaml", "adsl.yaml"}) {
    texts[name] = testing::whole_file((kProjectFolder / name).string());
  }
  return texts;
}

// One finding becomes its kind name, its path and its context as compact JSON, separated by
// spaces, as in OutputInternalKey sdtm.specs[2].keys[0] {"column":"QVAL"}. The tests compare the
// whole string, so a change in the context's key order breaks them as much as a change of value.
std::string composed_finding_line(const PathDiagnostic& finding) {
  return std::string(diagnostic_kind_name(finding.kind)) + " " + finding.spec_path + " " +
         to_compact_json(JsonValue::object(finding.context));
}

// Every input of one composition, read from the texts and kept alive.
class ProjectComposition {
 public:
  // Does all the reading up front, so that compose can stay const and run for several sections of
  // one project. Problems are recorded with ADD_FAILURE because GoogleTest's fatal assertions
  // cannot be used in a constructor; the object therefore exists even after a failure, with less
  // in it.
  explicit ProjectComposition(const ProjectTexts& texts) : texts_(texts) {
    project_ = std::make_unique<testing::YamlDocument>(texts_.at("project.yaml"));
    // The recorder is local, but the arena it is given is a member and lasts as long as the
    // lowered sections.
    PathRecorder recorder{arena_, &project_->source_map()};
    const DecodeCursor root = root_cursor(recorder, project_->document().root());
    auto lowered = lower_study_section(project_->document(), root.node, recorder, root.located());
    if (!lowered) {
      ADD_FAILURE() << "the project's sections did not lower";
      // Leaves sections_ empty, so section() then gives null and compose fails without findings
      // instead of working on half-read input.
      return;
    }
    sections_ = *std::move(lowered);
    // The order fixes the positions in sources_: the sponsor file is second, which is why a
    // finding about its standard is expected at codelists[1].
    for (const char* name : {"ct.yaml", "sponsor.yaml"}) {
      // This document lasts for one pass of the loop; what stays is the decoded source moved into
      // sources_.
      const testing::YamlDocument document(texts_.at(name));
      auto decoded = decode_codelist_file(document.document());
      if (!decoded) {
        std::string why;
        for (const DecodeFinding& finding : decoded.error()) {
          // The finding's kind is printed as its enumerator number, next to the path where
          // decoding failed.
          why += finding.path + " " + std::to_string(static_cast<int>(finding.kind)) + "; ";
        }
        ADD_FAILURE() << name << " did not decode: " << why;
        continue;
      }
      sources_.push_back(std::move(decoded->source));
    }
    // Goes through the specifications of all sections, not those of one model, because compose
    // also passes on the documents of the sections it is not composing.
    for (const SubmissionSection& section : sections_.sections) {
      for (const LocatedText& spec : section.specs) {
        // A file listed more than once, in one section or across two, is parsed once and shared.
        // The variant that lists dm.yaml twice depends on this: its two entries point at the same
        // document and specification, and the duplicate is left for the composition to report.
        if (documents_.contains(spec.text)) continue;
        const std::string& text = texts_.at(spec.text);
        documents_[spec.text] = std::make_unique<testing::YamlDocument>(text);
        // The same text is read in two forms: the YAML document above and the decoded
        // specification here. An entry needs both, so the two maps are filled together under the
        // same key.
        specifications_[spec.text] =
            std::make_unique<Specification>(testing::decode_specification_text(text));
      }
    }
  }

  // Returns the first section with this model, or null if there is none. The pointer leads into
  // sections_, so it is valid while this object lives, and compose relies on it being the
  // element's own address.
  const SubmissionSection* section(SectionModel model) const {
    for (const SubmissionSection& section : sections_.sections) {
      if (section.model == model) return &section;
    }
    return nullptr;
  }

  // Runs the two steps in the order they depend on each other: the declarations check, then the
  // composition that takes its result. The error side carries the findings of whichever step
  // failed, so callers treat both alike.
  std::expected<ComposedDefine, std::vector<PathDiagnostic>> compose(
      SectionModel model, std::string_view host_version = "0.9.0") const {
    const SubmissionSection* composed = section(model);
    // A model without a section is a failure with an empty list of findings.
    if (composed == nullptr) return std::unexpected(std::vector<PathDiagnostic>{});
    // The study is optional in the project, and a missing one is passed as null for the check to
    // report. When this check fails, compose returns here, so its findings are not mixed with
    // those about datasets and columns, which need the second step.
    const auto declarations =
        check_define_declarations(sections_.study ? &*sections_.study : nullptr, *composed);
    if (!declarations) return std::unexpected(declarations.error());
    std::vector<SpecificationEntry> entries;
    // Entries follow the order of the section's specs list, so a finding at sdtm.specs[2] in the
    // unedited project concerns suppae.yaml, the third file.
    for (const LocatedText& spec : composed->specs) {
      const std::string stem = spec.text.substr(0, spec.text.find('.'));
      SpecificationEntry entry;
      // The document and the specification are borrowed from the maps of this object, which must
      // outlive the entries. at() throws if the constructor did not load the file.
      entry.document = &documents_.at(spec.text)->document();
      entry.specification = specifications_.at(spec.text).get();
      entry.source_path = spec.text;
      entry.artifact = "out/" + stem + ".csv";
      // Set when the section declares a transport and left empty otherwise. The ending is xpt
      // whatever the transport, also in the variant that declares dataset_json.
      if (composed->transport) entry.transport_location = stem + ".xpt";
      entries.push_back(std::move(entry));
    }
    // Gathers the specifications of the remaining sections. One section can refer to another's
    // datasets: the ADaM variant on predecessor labels expects the label of AGE to be compared
    // with DM.AGE, and dm.yaml is listed under sdtm.
    std::vector<const Document*> others;
    for (const SubmissionSection& section : sections_.sections) {
      // Compares addresses, not contents. It works because section() returned a pointer into this
      // same container and the loop takes references; a loop over copies would exclude nothing.
      if (&section == composed) continue;
      for (const LocatedText& spec : section.specs) {
        others.push_back(&documents_.at(spec.text)->document());
      }
    }
    // The creation time is a constant because it is written into the dump. A clock reading here
    // would change the golden text on each run.
    return compose_define_documents(*declarations, sources_, entries, others, host_version,
                                    "2026-12-17T01:00:00");
  }

 private:
  // An own copy, so the object does not depend on the map passed in, which in the tests is a
  // temporary. Being declared first, it is destroyed after the documents built from its texts.
  ProjectTexts texts_;
  std::unique_ptr<testing::YamlDocument> project_;
  SpecPathArena arena_;
  ProjectSections sections_;
  std::vector<CodelistSource> sources_;
  // Keyed by the file name as written in specs. The entries made by compose hold raw pointers to
  // what these two maps own.
  std::map<std::string, std::unique_ptr<testing::YamlDocument>, std::less<>> documents_;
  std::map<std::string, std::unique_ptr<Specification>, std::less<>> specifications_;
};

// An absent text becomes an explicit null, so the key stays in the dump and a value that goes
// missing shows up as a change to null.
JsonValue optional_json_text(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

// Writes a column with its origins and value-level entries. Label, length and display format
// appear as null when absent, while key sequence, codelist, origin source and value level are left
// out altogether, so moving a field from one group to the other changes the golden files even if
// the composition is the same.
JsonValue column_json(const ComposedColumn& column) {
  const SubmissionColumn& submission = composed_submission(column);
  JsonObject object;
  object.insert("name", JsonValue::string(column.entry.name.value));
  object.insert("label", column.entry.label ? JsonValue::string(column.entry.label->value)
                                            : JsonValue::null());
  object.insert("data_type", JsonValue::string(std::string(vocabulary_text(column.data_type))));
  object.insert("length", optional_json_text(column.length));
  object.insert("display_format", optional_json_text(column.display_format));
  object.insert("mandatory", JsonValue::boolean(column.mandatory));
  if (column.key_sequence) object.insert("key_sequence", JsonValue::integer(*column.key_sequence));
  if (submission.codelist) object.insert("codelist", JsonValue::string(submission.codelist->value));
  JsonArray origins;
  for (const ComposedOrigin& origin : column.origins) {
    JsonObject composed;
    composed.insert("type",
                    JsonValue::string(std::string(vocabulary_text(origin.origin.type.value))));
    if (origin.effective_source) {
      composed.insert("source",
                      JsonValue::string(std::string(vocabulary_text(*origin.effective_source))));
    }
    // Records how many documents an origin refers to, not which ones. A swap of one document for
    // another leaves the dump unchanged.
    composed.insert("documents",
                    JsonValue::integer(static_cast<std::int64_t>(origin.documents.size())));
    origins.push_back(JsonValue::object(std::move(composed)));
  }
  object.insert("origins", JsonValue::array(std::move(origins)));
  // A column without value-level entries gets no key at all, and this is also where the recursion
  // through the entries' own columns ends.
  if (!column.value_level.empty()) {
    JsonArray entries;
    for (const ComposedValueEntry& entry : column.value_level) {
      JsonObject composed;
      composed.insert("id", JsonValue::string(entry.id));
      composed.insert("spec_path", JsonValue::string(entry.spec_path));
      JsonArray where;
      for (const CompiledWhereCondition& condition : entry.where) {
        JsonObject compiled;
        // The condition holds its column as a number, and the dump keeps that number instead of a
        // name. Moving columns around can therefore change this line even where the condition
        // means the same.
        compiled.insert("column", JsonValue::integer(static_cast<std::int64_t>(condition.column)));
        compiled.insert("values", JsonValue::array(json_string_array_from_texts(condition.values)));
        compiled.insert("negated", JsonValue::boolean(condition.negated));
        where.push_back(JsonValue::object(std::move(compiled)));
      }
      composed.insert("where", JsonValue::array(std::move(where)));
      // An entry carries a full column of its own, so the same function writes it, nested inside
      // the parent column.
      composed.insert("column", column_json(entry.column));
      entries.push_back(JsonValue::object(std::move(composed)));
    }
    object.insert("value_level", JsonValue::array(std::move(entries)));
  }
  return JsonValue::object(std::move(object));
}

// One line per part: the identity, each standard, each dataset with its
// columns, each codelist, the declared domains.
std::string dump_define(const ComposedDefine& define) {
  std::string dump;
  // Ends each part with a line break, so a difference in the golden comparison points to one
  // standard, dataset or codelist.
  const auto line = [&](std::string_view head, JsonObject object) {
    dump += std::string(head) + " " + to_compact_json(JsonValue::object(std::move(object))) + "\n";
  };
  JsonObject identity;
  identity.insert("study", JsonValue::string(define.study.id.text));
  identity.insert("file_oid", JsonValue::string(define.file_oid));
  identity.insert("metadata_version_id", JsonValue::string(define.metadata_version_id));
  identity.insert("metadata_version_name", JsonValue::string(define.metadata_version_name));
  identity.insert("metadata_version_description",
                  optional_json_text(define.metadata_version_description));
  identity.insert("source_system_version", JsonValue::string(define.source_system_version));
  identity.insert("host_version", JsonValue::string(define.host_version));
  identity.insert("created", JsonValue::string(define.creation_date_time));
  line("define", std::move(identity));
  for (const ComposedStandard& standard : define.standards) {
    JsonObject object;
    object.insert("identifier", JsonValue::string(standard.identifier));
    object.insert("name", JsonValue::string(standard.name));
    object.insert("version", JsonValue::string(standard.version));
    object.insert("publishing_set", optional_json_text(standard.publishing_set));
    object.insert("type", JsonValue::string(standard.type));
    object.insert("status", JsonValue::string(standard.status));
    line("standard", std::move(object));
  }
  for (const ComposedDataset& dataset : define.datasets) {
    JsonObject object;
    object.insert("name", JsonValue::string(dataset.name));
    object.insert("domain", JsonValue::string(dataset.domain));
    object.insert("label", JsonValue::string(dataset.submission.label.value));
    object.insert("class", JsonValue::string(
                               std::string(vocabulary_text(dataset.submission.class_name.value))));
    object.insert("standard", JsonValue::string(dataset.standard));
    object.insert("artifact", JsonValue::string(dataset.artifact));
    object.insert("transport_location", optional_json_text(dataset.transport_location));
    JsonArray columns;
    for (const ComposedColumn& column : dataset.columns) columns.push_back(column_json(column));
    object.insert("columns", JsonValue::array(std::move(columns)));
    line("dataset", std::move(object));
  }
  for (const ComposedCodelist& codelist : define.codelists) {
    JsonObject object;
    object.insert("id", JsonValue::string(codelist.codelist.id.text));
    object.insert("standard", optional_json_text(codelist.standard));
    line("codelist", std::move(object));
  }
  // Copied into a vector for the helper that builds the JSON array; the order is that of the
  // container's own iteration.
  std::vector<std::string> domains(define.declared_domains.begin(), define.declared_domains.end());
  JsonObject domains_object;
  domains_object.insert("declared", JsonValue::array(json_string_array_from_texts(domains)));
  line("domains", std::move(domains_object));
  return dump;
}

// With QUELT_UPDATE_GOLDEN set, whatever its value, the dump first overwrites the golden file and
// the comparison then reads back what was just written. A run in that mode shows no regression, so
// the changed golden files have to be read before they are kept.
void expect_define_golden(const std::string& dump, const std::string& name) {
  const std::filesystem::path path = kProjectFolder / name;
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read again below. Binary mode keeps line breaks as they are on platforms that
    // would translate them.
    std::ofstream(path, std::ios::binary) << dump;
  }
  EXPECT_EQ(dump, testing::whole_file(path.string())) << name;
}

// Gives an empty list for a composition that succeeded, which is what a variant with no expected
// findings is compared with. Otherwise the lines keep the order in which the findings were
// reported.
std::vector<std::string> composed_finding_lines(
    const std::expected<ComposedDefine, std::vector<PathDiagnostic>>& composed) {
  std::vector<std::string> lines;
  if (composed) return lines;
  for (const PathDiagnostic& finding : composed.error())
    lines.push_back(composed_finding_line(finding));
  return lines;
}

TEST(DefineComposition, TheProjectComposesEachSection) {
  const ProjectComposition project(fixture_texts());
  const auto sdtm = project.compose(SectionModel::Sdtm);
  // Must be a fatal check, since the next line dereferences the result. The findings are printed
  // with it to show why the project did not compose.
  ASSERT_TRUE(sdtm.has_value()) << ::testing::PrintToString(composed_finding_lines(sdtm));
  expect_define_golden(dump_define(*sdtm), "sdtm_define.golden");
  const auto adam = project.compose(SectionModel::Adam);
  ASSERT_TRUE(adam.has_value()) << ::testing::PrintToString(composed_finding_lines(adam));
  expect_define_golden(dump_define(*adam), "adam_define.golden");
}

// One fault written into the project's files, and the findings it raises.
struct Edit {
  const char* file;
  std::string from;
  std::string to;
};
// An empty findings list states that the edited project must raise nothing. The host version comes
// last and has a default, so that the variants can leave it out; the one on an empty host version
// sets it.
struct Variant {
  const char* what;
  std::vector<Edit> edits;
  SectionModel section;
  std::vector<std::string> findings;
  std::string host_version = "0.9.0";
};

// Applies the edits in order to fresh copies, a later edit seeing the result of the earlier ones,
// as with the two edits of suppae.yaml in one variant.
ProjectTexts edited(std::span<const Edit> edits) {
  ProjectTexts texts = fixture_texts();
  for (const Edit& edit : edits) {
    std::string& text = texts.at(edit.file);
    // Only the first match is replaced, so from must be long enough to hit the intended place. The
    // variants on SDTM standards run on into the define line for this reason: the ADaM section
    // also has a list ending in status: Final}].
    const std::size_t at = text.find(edit.from);
    if (at == std::string::npos) {
      // Text that is no longer in the file fails the test here. Without this, a variant expecting
      // no findings would pass on an unedited project after a change to the fixture files.
      ADD_FAILURE() << edit.file << " holds no " << edit.from;
      continue;
    }
    text.replace(at, edit.from.size(), edit.to);
  }
  return texts;
}

// Builds a new project per variant, so no edit carries over to the next. The trace adds the
// variant's description to failures, which would otherwise all point at the same lines.
void run_variants(std::span<const Variant> variants) {
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.what);
    const ProjectComposition project(edited(variant.edits));
    const auto composed = project.compose(variant.section, variant.host_version);
    EXPECT_FALSE(composed.has_value() && !variant.findings.empty());
    // An exact comparison: an extra finding, a missing one or a different order all fail.
    EXPECT_EQ(composed_finding_lines(composed), variant.findings);
    // Prints the lines actually raised to standard error, in the form the expected lists use. It
    // does not affect the result of the checks above.
    if (std::getenv("QUELT_PRINT_VARIANTS") != nullptr) {
      std::cerr << "== " << variant.what << "\n";
      for (const std::string& line : composed_finding_lines(composed)) std::cerr << line << "\n";
    }
  }
}

constexpr SectionModel kSdtm = SectionModel::Sdtm;
constexpr SectionModel kAdam = SectionModel::Adam;

// Faults in the study, the section's declarations, its documents and the codelists. Some raise
// follow-on findings: a second annotated CRF gives one finding on the documents and then one for
// each of six origins. That variant also edits ae.yaml, because renaming the document CSDRG would
// otherwise leave its comment pointing at an unknown one. The last but one removes the same alias
// as the variant before it and expects nothing, since the context is Other.
TEST(DefineComposition, DocumentLevelFaults) {
  const Variant variants[] = {
      {"no study",
       {{"project.yaml",
         "study: {id: S1, name: Study One, description: A small study, protocol_name: P-1}\n", ""}},
       kSdtm,
       {R"(DefineRequiredDeclaration study {"detail":"study","field":"study"})"}},
      {"no standards and no define",
       {{"project.yaml",
         "  standards: [{name: ADaMIG, version: '1.1', status: Final}]\n  define: "
         "adam/define.xml\n",
         ""}},
       kAdam,
       {R"(DefineRequiredDeclaration adam.standards {"detail":"standards","field":"standards"})",
        R"(DefineRequiredDeclaration adam.define {"detail":"define","field":"define"})"}},
      {"SDTMIG twice",
       {{"project.yaml", "status: Final}]\n  define: define",
         "status: Final}, {name: SDTMIG, version: '3.2', status: Final}]\n  define: define"}},
       kSdtm,
       {R"(SectionStandardDuplicate sdtm.standards[1].name {"identifier":"SDTMIG"})"}},
      {"BIMO in sdtm",
       {{"project.yaml", "status: Final}]\n  define: define",
         "status: Final}, {name: BIMO, version: '1', status: Final}]\n  define: define"}},
       kSdtm,
       {R"(SectionStandardModel sdtm.standards[1].name {"model":"SDTM","section":"sdtm","value":"BIMO"})"}},
      {"an upper-case target under a transport",
       {{"project.yaml", "define: define/define.xml", "define: out/DEFINE.XML"}},
       kSdtm,
       {R"(SubmissionDefineName sdtm.define {"detail":"a transport requires the document file name define.xml","value":"out/DEFINE.XML"})"}},
      {"a JSON target",
       {{"project.yaml", "define: define/define.xml", "define: out/define.json"}},
       kSdtm,
       {R"(SubmissionDefineExtension sdtm.define {"detail":"expected .xml extension","value":"out/define.json"})"}},
      {"an empty host version",
       {{"project.yaml", "  transport: xpt\n",
         "  transport: xpt\n  source_system_version: '1.0'\n"}},
       kSdtm,
       {R"(SubmissionSourceVersion sdtm.source_system_version {"detail":"empty generator version","section":"sdtm"})"},
       ""},
      {"a repeated document id",
       {{"project.yaml", "{id: CSDRG, kind: supplemental", "{id: ACRF, kind: supplemental"}},
       kSdtm,
       {R"(SubmissionDuplicateIdentifier sdtm.documents {"detail":"ACRF","identifier":"ACRF"})",
        R"(SubmissionUnknownDocument sdtm.specs[1].submission.comment {"detail":"CSDRG","document":"CSDRG"})"}},
      {"two annotated CRFs",
       {{"project.yaml", "{id: CSDRG, kind: supplemental", "{id: A2, kind: annotated_crf"},
        {"ae.yaml", "documents: [CSDRG]", "documents: [A2]"}},
       kSdtm,
       {R"(SubmissionAnnotatedCrfMultiplicity sdtm.documents {"detail":"multiple annotated CRFs","value":["ACRF","A2"]})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[0].columns.USUBJID.submission.origins[0] {"detail":"USUBJID"})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[0].columns.SEX.submission.origins[0] {"detail":"SEX"})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[1].columns.AETERM.submission.origins[0] {"detail":"AETERM"})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[1].columns.AESER.submission.origins[0] {"detail":"AESER"})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[1].columns.AESEV.submission.origins[0] {"detail":"AESEV"})",
        R"(SubmissionAnnotatedCrfMissing sdtm.specs[1].columns.AESEV.submission.value_level.OTHER.origins[0] {"column":"AESEV","detail":"AESEV","entry":"OTHER"})"}},
      {"a CT source of another version",
       {{"sponsor.yaml", "type: codelists\n",
         "type: codelists\nstandard: {name: CDISC/NCI, publishing_set: SDTM, version: "
         "'2023-12-15'}\n"}},
       kSdtm,
       {R"(SubmissionDuplicateIdentifier codelists[1].standard.publishing_set {"detail":"STD.CT_SDTM","identifier":"STD.CT_SDTM"})",
        R"(SubmissionCdiscAliasMissing codelists.QNAM {"detail":"alias","field":"alias"})"}},
      {"a CT codelist without alias",
       {{"ct.yaml", "    alias: C66731\n", ""}},
       kSdtm,
       {R"(SubmissionCdiscAliasMissing codelists.SEX {"detail":"alias","field":"alias"})"}},
      {"the same in the Other context",
       {{"ct.yaml", "    alias: C66731\n", ""},
        {"project.yaml", "  transport: xpt\n", "  transport: xpt\n  context: Other\n"}},
       kSdtm,
       {}},
      {"a CT item without alias",
       {{"ct.yaml", "{value: F, decode: Female, alias: C16576, extended: false}",
         "{value: F, decode: Female, extended: false}"}},
       kSdtm,
       {R"(SubmissionCdiscAliasMissing codelists.SEX {"detail":"alias","field":"alias"})"}},
  };
  run_variants(variants);
}

// Faults in a single dataset's declarations. Several variants sit on either side of a rule: a
// label of 41 characters is one over the limit of 40, and a dataset without data is accepted once
// it has a comment text. The name suppae passes with the Other context and no xpt but fails under
// xpt, where the pattern asks for an upper-case first letter and at most eight characters.
TEST(DefineComposition, DatasetLevelFaults) {
  const Variant variants[] = {
      {"no model",
       {{"dm.yaml", "model: SDTM\n", ""}},
       kSdtm,
       {R"(SubmissionModelRequired sdtm.specs[0].model {"field":"model","model":"SDTM","section":"sdtm"})"}},
      {"an ADaM specification in sdtm",
       {{"dm.yaml", "model: SDTM\n", "model: ADaM\n"}},
       kSdtm,
       {R"(SubmissionModelMismatch sdtm.specs[0].model {"model":"SDTM","section":"sdtm","value":"ADaM"})"}},
      {"reserved root metadata",
       {{"dm.yaml", "keys: [USUBJID]\n", "keys: [USUBJID]\nmetadata: {label: L, note: N}\n"}},
       kSdtm,
       {R"(SubmissionReservedMetadata sdtm.specs[0].metadata.label {"detail":"label","key":"label","level":"root"})"}},
      {"a dataset named like a document",
       {{"suppae.yaml", "domain: SUPPAE", "domain: ACRF"}},
       kSdtm,
       {R"(SubmissionDuplicateIdentifier sdtm.specs[2] {"detail":"ACRF","identifier":"ACRF"})"}},
      {"a specification listed twice",
       {{"project.yaml", "specs: [dm.yaml, ae.yaml, suppae.yaml]",
         "specs: [dm.yaml, ae.yaml, suppae.yaml, dm.yaml]"}},
       kSdtm,
       {R"(SubmissionDuplicateIdentifier sdtm.specs[3] {"detail":"DM","identifier":"DM"})",
        R"(SubmissionDuplicateDataset sdtm.specs[3] {"detail":"DM"})"}},
      {"decimals under a transport",
       {{"dm.yaml", "  path: out/dm.csv\n", "  path: out/dm.csv\n  decimals: 3\n"}},
       kSdtm,
       {R"(SubmissionTransportDecimals sdtm.specs[0].output.decimals {"dataset":"DM","decimals":3,"detail":"display precision would become the submitted values","path":"out/dm.csv","specification":"dm.yaml"})"}},
      {"a key outside the closed set",
       {{"suppae.yaml", "  repeating: true\n", "  repeating: true\n  colour: red\n"}},
       kSdtm,
       {R"(SubmissionMetadataMissing sdtm.specs[2] {"detail":"invalid closed submission declarations","field":"submission"})"}},
      {"an unknown standard",
       {{"adsl.yaml", "  repeating: false\n", "  repeating: false\n  standard: SENDIG\n"}},
       kAdam,
       {R"(SubmissionUnknownStandard adam.specs[0].submission.standard {"section":"adam","standards":["ADaMIG"],"value":"SENDIG"})"}},
      {"a label of 41 bytes",
       {{"dm.yaml", "label: Demographics\n", "label: " + std::string(41, 'D') + "\n"}},
       kSdtm,
       {R"(SubmissionLabelInvalid sdtm.specs[0].submission.label {"cause":"length","dataset":"DM","detail":"label is longer than 40 characters","label":"DDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDDD"})"}},
      {"reference data that repeats",
       {{"suppae.yaml", "  repeating: true\n", "  repeating: true\n  reference_data: true\n"}},
       kSdtm,
       {R"(SubmissionReferenceRepeating sdtm.specs[2].submission {"dataset":"SUPPAE","detail":"SUPPAE"})"}},
      {"an ADaM domain and a tabulation class",
       {{"adsl.yaml", "  class: SUBJECT LEVEL ANALYSIS DATASET\n",
         "  class: EVENTS\n  domain: ADSL\n"}},
       kAdam,
       {R"(SubmissionAdamField adam.specs[0].submission.domain {"detail":"ADSL","model":"ADaM","value":"ADSL"})",
        R"(SubmissionClassFamily adam.specs[0].submission.class {"detail":"EVENTS","model":"ADaM","value":"EVENTS"})"}},
      {"no data without a comment",
       {{"dm.yaml", "  repeating: false\n", "  repeating: false\n  has_no_data: true\n"}},
       kSdtm,
       {R"(SubmissionNoDataComment sdtm.specs[0].submission.comment {"detail":"DM","field":"comment"})"}},
      {"a comment naming an unknown document",
       {{"ae.yaml", "documents: [CSDRG]", "documents: [SAP]"}},
       kSdtm,
       {R"(SubmissionUnknownDocument sdtm.specs[1].submission.comment {"detail":"SAP","document":"SAP"})"}},
      {"a lower-case dataset name in the Other context without xpt",
       {{"suppae.yaml", "domain: SUPPAE", "domain: suppae"},
        {"project.yaml", "  transport: xpt\n", "  transport: dataset_json\n  context: Other\n"}},
       kSdtm,
       {}},
      {"no data with a comment text",
       {{"dm.yaml", "  repeating: false\n",
         "  repeating: false\n  has_no_data: true\n  comment: Nothing was collected\n"}},
       kSdtm,
       {}},
      {"a lower-case dataset name under xpt",
       {{"suppae.yaml", "domain: SUPPAE", "domain: suppae"}},
       kSdtm,
       {R"(SubmissionSasName sdtm.specs[2] {"cause":"it starts with a lower-case letter","detail":"suppae","name":"suppae","pattern":"^[A-Z][A-Z0-9]{0,7}$"})"}},
  };
  run_variants(variants);
}

// Faults in keys, columns and value-level entries. With keys [QVAL, QVAL] and QVAL taken out of
// the output, both positions are reported as not being output, the second is first reported as a
// repeat, and the column's own submission block adds a fourth finding.
TEST(DefineComposition, KeyColumnAndEntryFaults) {
  // Two variants show how sets are compared. A unique check on [QNAM, USUBJID] is redundant with
  // the keys [USUBJID, QNAM] whatever the order, while one on QNAM alone is not. Where SERIOUS, P2
  // and P3 all select AESER = Y, the later two are each reported against SERIOUS, and the pair P2
  // and P3 is not.
  const Variant variants[] = {
      {"a repeated column entry",
       {{"suppae.yaml", "  - name: QVAL\n",
         "  - name: QNAM\n    type: str\n    derivation: RAW.QNAM\n  - name: QVAL\n"}},
       kSdtm,
       {R"(SubmissionDuplicateIdentifier sdtm.specs[2].columns {"detail":"QNAM","identifier":"QNAM"})"}},
      {"empty keys",
       {{"suppae.yaml", "keys: [USUBJID, QNAM]", "keys: []"}},
       kSdtm,
       {R"(PreflightEmptyKeys sdtm.specs[2].keys {"actual":"empty list","expected":"at least one key column"})"}},
      {"a repeated key that is no output",
       {{"suppae.yaml", "keys: [USUBJID, QNAM]", "keys: [QVAL, QVAL]"},
        {"suppae.yaml", "columns: [USUBJID, QNAM, QVAL]", "columns: [USUBJID, QNAM]"}},
       kSdtm,
       {R"(OutputInternalKey sdtm.specs[2].keys[0] {"column":"QVAL"})",
        R"(PreflightDuplicateKey sdtm.specs[2].keys[1] {"identifier":"QVAL"})",
        R"(OutputInternalKey sdtm.specs[2].keys[1] {"column":"QVAL"})",
        R"(SubmissionColumnNotOutput sdtm.specs[2].columns.QVAL.submission {"column":"QVAL","detail":"QVAL"})"}},
      {"an undeclared key",
       {{"suppae.yaml", "keys: [USUBJID, QNAM]", "keys: [USUBJID, IDVAR]"}},
       kSdtm,
       {R"(PreflightUndeclaredKey sdtm.specs[2].keys[1] {"column":"IDVAR"})"}},
      {"an output column listed twice and an undeclared one",
       {{"suppae.yaml", "columns: [USUBJID, QNAM, QVAL]",
         "columns: [USUBJID, QNAM, QVAL, QNAM, IDVAR]"}},
       kSdtm,
       {R"(OutputDuplicateColumn sdtm.specs[2].output.columns[3] {"column":"QNAM","identifier":"QNAM"})",
        R"(OutputUndeclaredColumn sdtm.specs[2].output.columns[4] {"column":"IDVAR"})"}},
      {"a key declared optional",
       {{"suppae.yaml", "{core: Req, length: 8, codelist: QNAM",
         "{core: Req, mandatory: false, length: 8, codelist: QNAM"}},
       kSdtm,
       {R"(SubmissionKeyMandatory sdtm.specs[2].columns.QNAM.submission.mandatory {"column":"QNAM","detail":"QNAM","value":false})"}},
      {"a predecessor label that differs",
       {{"adsl.yaml", "    label: Age\n", "    label: Age in Years\n"}},
       kAdam,
       {R"(SubmissionPredecessorLabel adam.specs[0].columns.AGE.label {"detail":"AGE","label":"Age in Years","predecessor":"DM.AGE","predecessor_label":"Age"})"}},
      {"a unique verification restating the keys",
       {{"suppae.yaml", "base: RAW\n",
         "base: RAW\nverifications:\n  - {unique: {columns: [QNAM, USUBJID]}}\n  - {unique: "
         "{columns: [QNAM]}}\n"}},
       kSdtm,
       {R"(VerificationUniqueRedundant sdtm.specs[2].verifications[0].unique {"detail":"QNAM, USUBJID","stated_by":"sdtm.specs[2].keys"})"}},
      {"a column without origins",
       {{"suppae.yaml", "{core: Req, length: 200, origins: [{type: Assigned, source: Sponsor}]}",
         "{core: Req, length: 200, origins: []}"}},
       kSdtm,
       {R"(SubmissionOriginMissing sdtm.specs[2].columns.QVAL.submission {"column":"QVAL","detail":"QVAL"})"}},
      {"three entries selecting one row",
       {{"ae.yaml",
         "        - id: OTHER\n          where: {AESER: {comparator: NE, values: [Y]}}\n",
         "        - {id: P2, where: {AESER: [Y]}}\n        - {id: P3, where: {AESER: [Y]}}\n"}},
       kSdtm,
       {R"(SubmissionValueOverlap sdtm.specs[1].columns.AESEV.submission.value_level.P2.where {"column":"AESEV","detail":"SERIOUS","entries":["SERIOUS","P2"]})",
        R"(SubmissionValueOverlap sdtm.specs[1].columns.AESEV.submission.value_level.P3.where {"column":"AESEV","detail":"SERIOUS","entries":["SERIOUS","P3"]})"}},
      {"a repeated entry id",
       {{"ae.yaml", "        - id: OTHER\n", "        - id: SERIOUS\n"}},
       kSdtm,
       {R"(SubmissionValueDuplicateId sdtm.specs[1].columns.AESEV.submission.value_level.SERIOUS.id {"column":"AESEV","detail":"SERIOUS","entry":"SERIOUS","identifier":"SERIOUS"})"}},
      {"a where column that is no output",
       {{"ae.yaml", "where: {AESER: [Y]}", "where: {AETERM: [Y]}"},
        {"ae.yaml", "columns: [USUBJID, AESEQ, AETERM, AESER, AESEV]",
         "columns: [USUBJID, AESEQ, AESER, AESEV]"}},
       kSdtm,
       {R"(SubmissionColumnNotOutput sdtm.specs[1].columns.AETERM.submission {"column":"AETERM","detail":"AETERM"})",
        R"(SubmissionValueWhereInvalid sdtm.specs[1].columns.AESEV.submission.value_level.SERIOUS.where.AETERM {"column":"AESEV","detail":"not_output","entry":"SERIOUS","reason":"not_output","where_column":"AETERM"})"}},
      {"an entry of a key column declared optional",
       {{"dm.yaml",
         "    verifications: [{max_length: {max: 12}}]\n    submission:\n      core: Req\n",
         "    verifications: [{max_length: {max: 12}}]\n    submission:\n      core: Req\n      "
         "value_level: [{id: E1, where: {SEX: [F]}, mandatory: false}]\n"}},
       kSdtm,
       {R"(SubmissionKeyMandatory sdtm.specs[0].columns.USUBJID.submission.value_level.E1.mandatory {"column":"USUBJID","detail":"USUBJID","entry":"E1","value":false})"}},
  };
  run_variants(variants);
}

// Calls the two steps directly, with input that ProjectComposition.compose would not pass on.
// First the declarations check gets no study and must report that alone, the fixture's section
// being otherwise in order.
TEST(DefineComposition, AnIncompleteCapturedSetFailsTheComposition) {
  const ProjectComposition project(fixture_texts());
  const SubmissionSection& sdtm = *project.section(kSdtm);
  const auto declarations = check_define_declarations(nullptr, sdtm);
  ASSERT_FALSE(declarations.has_value());
  EXPECT_EQ(declarations.error().size(), 1u);
  StudyDeclaration study;
  study.id = LocatedText{"S1"};
  // Built by hand to get past the check above. It holds the addresses of study and of the
  // project's section, so both must outlive the call below.
  const DefineDeclarations declared{&study, &sdtm, sdtm.standards, "define/define.xml"};
  // The section lists three specifications, but the sources, the entries and the other documents
  // are all empty. The missing entries must be reported on the specs list as a whole instead of
  // yielding a Define without datasets.
  const auto composed =
      compose_define_documents(declared, {}, {}, {}, "0.9.0", "2026-12-17T01:00:00");
  EXPECT_EQ(
      composed_finding_lines(composed),
      (std::vector<std::string>{
          R"(SubmissionMetadataMissing sdtm.specs {"detail":"incomplete captured dataset set","field":"specs"})"}));
}

// The name must begin with SUPP in upper case, and those four letters are enough by themselves.
// One letter fewer, lower case, or SUPP later in the name does not count.
TEST(DefineComposition, SupplementalQualifierNames) {
  EXPECT_TRUE(is_supplemental_qualifier_name("SUPPAE"));
  EXPECT_TRUE(is_supplemental_qualifier_name("SUPP"));
  EXPECT_FALSE(is_supplemental_qualifier_name("SUP"));
  EXPECT_FALSE(is_supplemental_qualifier_name("suppae"));
  EXPECT_FALSE(is_supplemental_qualifier_name("AESUPP"));
}

}  // namespace
}  // namespace quelt
