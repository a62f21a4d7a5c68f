// The Define composition of a small project: each section composed from
// its specification and codelist files into a golden dump, and one-fault
// variants of the files, each with the findings it must raise.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string finding_line(const PathDiagnostic& finding) {
  return std::string(diagnostic_kind_name(finding.kind)) + " " + finding.spec_path + " " +
         to_compact_json(JsonValue::object(finding.context));
}

// Every input of one composition, read from the texts and kept alive.
class ProjectComposition {
 public:
  explicit ProjectComposition(const ProjectTexts& texts) : texts_(texts) {
    project_ = std::make_unique<testing::YamlDocument>(texts_.at("project.yaml"));
    PathRecorder recorder{arena_, &project_->source_map()};
    const DecodeCursor root = root_cursor(recorder, project_->document().root());
    auto lowered = lower_study_section(project_->document(), root.node, recorder, root.located());
    if (!lowered) {
      ADD_FAILURE() << "the project's sections did not lower";
      return;
    }
    sections_ = *std::move(lowered);
    for (const char* name : {"ct.yaml", "sponsor.yaml"}) {
      const testing::YamlDocument document(texts_.at(name));
      auto decoded = decode_codelist_file(document.document());
      if (!decoded) {
        std::string why;
        for (const DecodeFinding& finding : decoded.error()) {
          why += finding.path + " " + std::to_string(static_cast<int>(finding.kind)) + "; ";
        }
        ADD_FAILURE() << name << " did not decode: " << why;
        continue;
      }
      sources_.push_back(std::move(decoded->source));
    }
    for (const SubmissionSection& section : sections_.sections) {
      for (const LocatedText& spec : section.specs) {
        if (documents_.contains(spec.text)) continue;
        const std::string& text = texts_.at(spec.text);
        documents_[spec.text] = std::make_unique<testing::YamlDocument>(text);
        specifications_[spec.text] =
            std::make_unique<Specification>(testing::decode_specification_text(text));
      }
    }
  }

  const SubmissionSection* section(SectionModel model) const {
    for (const SubmissionSection& section : sections_.sections) {
      if (section.model == model) return &section;
    }
    return nullptr;
  }

  std::expected<ComposedDefine, std::vector<PathDiagnostic>> compose(
      SectionModel model, std::string_view host_version = "0.9.0") const {
    const SubmissionSection* composed = section(model);
    if (composed == nullptr) return std::unexpected(std::vector<PathDiagnostic>{});
    const auto declarations = check_define_declarations(
        sections_.study ? &*sections_.study : nullptr, *composed);
    if (!declarations) return std::unexpected(declarations.error());
    std::vector<SpecificationEntry> entries;
    for (const LocatedText& spec : composed->specs) {
      const std::string stem = spec.text.substr(0, spec.text.find('.'));
      SpecificationEntry entry;
      entry.document = &documents_.at(spec.text)->document();
      entry.specification = specifications_.at(spec.text).get();
      entry.source_path = spec.text;
      entry.artifact = "out/" + stem + ".csv";
      if (composed->transport) entry.transport_location = stem + ".xpt";
      entries.push_back(std::move(entry));
    }
    std::vector<const Document*> others;
    for (const SubmissionSection& section : sections_.sections) {
      if (&section == composed) continue;
      for (const LocatedText& spec : section.specs) {
        others.push_back(&documents_.at(spec.text)->document());
      }
    }
    return compose_define_documents(*declarations, sources_, entries, others, host_version,
                                    "2026-12-17T01:00:00");
  }

 private:
  ProjectTexts texts_;
  std::unique_ptr<testing::YamlDocument> project_;
  SpecPathArena arena_;
  ProjectSections sections_;
  std::vector<CodelistSource> sources_;
  std::map<std::string, std::unique_ptr<testing::YamlDocument>, std::less<>> documents_;
  std::map<std::string, std::unique_ptr<Specification>, std::less<>> specifications_;
};

JsonValue optional_text(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

JsonValue column_json(const ComposedColumn& column) {
  const SubmissionColumn& submission = composed_submission(column);
  JsonObject object;
  object.insert("name", JsonValue::string(column.entry.name.value));
  object.insert("label", column.entry.label ? JsonValue::string(column.entry.label->value)
                                            : JsonValue::null());
  object.insert("data_type", JsonValue::string(std::string(vocabulary_text(column.data_type))));
  object.insert("length", optional_text(column.length));
  object.insert("display_format", optional_text(column.display_format));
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
    composed.insert("documents", JsonValue::integer(static_cast<std::int64_t>(origin.documents.size())));
    origins.push_back(JsonValue::object(std::move(composed)));
  }
  object.insert("origins", JsonValue::array(std::move(origins)));
  if (!column.value_level.empty()) {
    JsonArray entries;
    for (const ComposedValueEntry& entry : column.value_level) {
      JsonObject composed;
      composed.insert("id", JsonValue::string(entry.id));
      composed.insert("spec_path", JsonValue::string(entry.spec_path));
      JsonArray where;
      for (const CompiledWhereCondition& condition : entry.where) {
        JsonObject compiled;
        compiled.insert("column", JsonValue::integer(static_cast<std::int64_t>(condition.column)));
        compiled.insert("values", JsonValue::array(json_string_array_from_texts(condition.values)));
        compiled.insert("negated", JsonValue::boolean(condition.negated));
        where.push_back(JsonValue::object(std::move(compiled)));
      }
      composed.insert("where", JsonValue::array(std::move(where)));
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
  const auto line = [&](std::string_view head, JsonObject object) {
    dump += std::string(head) + " " + to_compact_json(JsonValue::object(std::move(object))) + "\n";
  };
  JsonObject identity;
  identity.insert("study", JsonValue::string(define.study.id.text));
  identity.insert("file_oid", JsonValue::string(define.file_oid));
  identity.insert("metadata_version_id", JsonValue::string(define.metadata_version_id));
  identity.insert("metadata_version_name", JsonValue::string(define.metadata_version_name));
  identity.insert("metadata_version_description",
                  optional_text(define.metadata_version_description));
  identity.insert("source_system_version", JsonValue::string(define.source_system_version));
  identity.insert("host_version", JsonValue::string(define.host_version));
  identity.insert("created", JsonValue::string(define.creation_date_time));
  line("define", std::move(identity));
  for (const ComposedStandard& standard : define.standards) {
    JsonObject object;
    object.insert("identifier", JsonValue::string(standard.identifier));
    object.insert("name", JsonValue::string(standard.name));
    object.insert("version", JsonValue::string(standard.version));
    object.insert("publishing_set", optional_text(standard.publishing_set));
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
    object.insert("transport_location", optional_text(dataset.transport_location));
    JsonArray columns;
    for (const ComposedColumn& column : dataset.columns) columns.push_back(column_json(column));
    object.insert("columns", JsonValue::array(std::move(columns)));
    line("dataset", std::move(object));
  }
  for (const ComposedCodelist& codelist : define.codelists) {
    JsonObject object;
    object.insert("id", JsonValue::string(codelist.codelist.id.text));
    object.insert("standard", optional_text(codelist.standard));
    line("codelist", std::move(object));
  }
  std::vector<std::string> domains(define.declared_domains.begin(), define.declared_domains.end());
  JsonObject domains_object;
  domains_object.insert("declared", JsonValue::array(json_string_array_from_texts(domains)));
  line("domains", std::move(domains_object));
  return dump;
}

void expect_golden(const std::string& dump, const std::string& name) {
  const std::filesystem::path path = kProjectFolder / name;
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << dump;
  }
  EXPECT_EQ(dump, testing::whole_file(path.string())) << name;
}

std::vector<std::string> finding_lines(
    const std::expected<ComposedDefine, std::vector<PathDiagnostic>>& composed) {
  std::vector<std::string> lines;
  if (composed) return lines;
  for (const PathDiagnostic& finding : composed.error()) lines.push_back(finding_line(finding));
  return lines;
}

TEST(DefineComposition, TheProjectComposesEachSection) {
  const ProjectComposition project(fixture_texts());
  const auto sdtm = project.compose(SectionModel::Sdtm);
  ASSERT_TRUE(sdtm.has_value()) << ::testing::PrintToString(finding_lines(sdtm));
  expect_golden(dump_define(*sdtm), "sdtm_define.golden");
  const auto adam = project.compose(SectionModel::Adam);
  ASSERT_TRUE(adam.has_value()) << ::testing::PrintToString(finding_lines(adam));
  expect_golden(dump_define(*adam), "adam_define.golden");
}

}  // namespace
}  // namespace quelt
