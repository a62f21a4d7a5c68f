/*
 * Decodes small YAML projects and compares the decoded project, or the failure, with what the text
 * should give. Decoded items carry a path, rendered against the arena that recorded it, and the
 * tests that check their positions in the text also pass the document's source map. A failure
 * holds a list of findings about the project's own fields and inline codelists, or a refusal when
 * the study sections fail their checks. Several tests pin down order as well as content.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/document_decoding/path_recorder.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/json/json_value.h"
#include "core/project_document/project_document.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::ExpectedFinding;
using testing::resolve;
using testing::YamlDocument;

TEST(ProjectDocument, AHeaderOnlyProjectHasNothingElse) {
  const YamlDocument doc("quelt: '1.0'\ntype: project\n");
  auto decoded = decode_project_environment_document(doc.document());
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->language.version, "1.0");
  // An absent key leaves the optional without a value, whereas `functions: []` gives a list that
  // is present and empty.
  EXPECT_FALSE(decoded->functions.has_value());
  EXPECT_TRUE(decoded->environments.empty());
  EXPECT_TRUE(decoded->codelists.empty());
  EXPECT_FALSE(decoded->sections.study.has_value());
  EXPECT_TRUE(decoded->sections.sections.empty());
}

// One test appends more top-level keys to this text, so it has to end with a newline and at the
// outermost level.
constexpr std::string_view kProject = R"(quelt: '1.0'
type: project
functions: [functions/bmi.yaml, functions/dose.yaml]
environments:
  r: {lock: renv.lock}
  julia: {lock: Manifest.toml}
  python: {lock: uv.lock}
codelists:
  - terminology/ct.yaml
  - standard: {name: CDISC/NCI, publishing_set: SDTM, version: '2024-03-29'}
    codelists:
      - {id: NY, name: No Yes, data_type: text, extensible: false, items: [{value: Y, extended: false}]}
)";

TEST(ProjectDocument, DecodesFunctionsEnvironmentsAndCodelistSources) {
  const YamlDocument doc(kProject);
  auto decoded = decode_project_environment_document(doc.document(), &doc.source_map());
  ASSERT_TRUE(decoded.has_value());
  const ProjectDocument& project = *decoded;
  const SpecPathArena& paths = project.paths;

  ASSERT_TRUE(project.functions.has_value());
  ASSERT_EQ(project.functions->size(), 2u);
  const FunctionPathEntry& dose = (*project.functions)[1];
  EXPECT_EQ(dose.path.text, "functions/dose.yaml");
  EXPECT_EQ(render_spec_path(paths, dose.path.path), "functions[1]");
  // The entry is a plain string, so the item and its text lie at one place.
  EXPECT_EQ(dose.location, dose.path.located());
  EXPECT_EQ(dose.location.position, doc.position({"functions", 1}));

  // Python first whatever the document's order; other languages ignored.
  ASSERT_EQ(project.environments.size(), 2u);
  EXPECT_EQ(project.environments[0].language, HostLanguage::Python);
  EXPECT_EQ(project.environments[0].lock.text, "uv.lock");
  EXPECT_EQ(render_spec_path(paths, project.environments[0].lock.path), "environments.python.lock");
  EXPECT_EQ(render_spec_path(paths, project.environments[0].language_key.path),
            "environments.python");
  EXPECT_EQ(project.environments[0].language_key.position,
            doc.position({"environments", "python"}));
  EXPECT_EQ(project.environments[1].language, HostLanguage::R);
  EXPECT_EQ(project.environments[1].lock.text, "renv.lock");
  EXPECT_EQ(project.environments[1].lock.position, doc.position({"environments", "r", "lock"}));

  ASSERT_EQ(project.codelists.size(), 2u);
  // std::get throws if the source holds the other alternative, so reading it also checks that a
  // plain string became a path.
  EXPECT_EQ(std::get<std::string>(project.codelists[0].source), "terminology/ct.yaml");
  EXPECT_EQ(render_spec_path(paths, project.codelists[0].location.path), "codelists[0]");
  EXPECT_EQ(project.codelists[0].item_location, project.codelists[0].location);
  const auto& inline_source = std::get<InlineCodelistSource>(project.codelists[1].source);
  EXPECT_EQ(render_spec_path(paths, project.codelists[1].location.path), "codelists[1]");
  // The inline source's paths live in its own arena, rooted at its item.
  EXPECT_EQ(inline_source.root_position, doc.position({"codelists", 1}));
  ASSERT_EQ(inline_source.source.codelists.size(), 1u);
  const Codelist& ny = inline_source.source.codelists[0];
  EXPECT_EQ(ny.id.text, "NY");
  // The path counts from the inline item but the position from the whole document:
  // `codelists[0].id` here lies under item 1 of the project's own `codelists`.
  EXPECT_EQ(render_spec_path(inline_source.paths, ny.id.path), "codelists[0].id");
  EXPECT_EQ(ny.id.position, doc.position({"codelists", 1, "codelists", 0, "id"}));
  EXPECT_EQ(render_spec_path(inline_source.paths, ny.items->items[0].location.path),
            "codelists[0].items[0]");
  EXPECT_EQ(inline_source.source.standard->version.text, "2024-03-29");
}

TEST(ProjectDocument, ShapesThatGiveNoEntryAndNoFinding) {
  // `environments` is a sequence where a mapping is expected, and it is passed over in silence,
  // unlike a scalar under `functions` or `codelists`, which is reported. The `type` key is absent
  // and is not reported either.
  const YamlDocument doc("quelt: '1.0'\nfunctions: []\nenvironments: [python]\ncodelists: []\n");
  auto decoded = decode_project_environment_document(doc.document());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->functions.has_value());
  EXPECT_TRUE(decoded->functions->empty());
  EXPECT_TRUE(decoded->environments.empty());
}

TEST(ProjectDocument, ReportsItsOwnFindingsThenThoseOfInlineSources) {
  struct Case {
    std::string_view yaml;
    // Each finding pairs the reported path with the keys that lead to its position. When a field
    // is absent, the position is that of its nearest existing parent: `environments.python.lock`
    // points at the `python` mapping, and an absent `quelt` at the document root, written as no
    // keys.
    std::vector<ExpectedFinding> findings;
  };
  // In the row with two environments, `r` is written first but `python` is reported first. In the
  // last row, item 3 is reported before the inline sources because it is not a source at all. Item
  // 1, with an empty list, gives nothing, and the fault inside item 2 gets the prefix
  // `codelists[2]`.
  const Case cases[] = {
      {"type: project", {{"quelt", {}}}},
      {"quelt: '1.0'\nfunctions: [a.yaml, 3]", {{"functions[1]", {"functions", 1}}}},
      {"quelt: '1.0'\nfunctions: a.yaml", {{"functions", {"functions"}}}},
      {"quelt: '1.0'\nenvironments: {python: {}}",
       {{"environments.python.lock", {"environments", "python"}}}},
      {"quelt: '1.0'\nenvironments: {r: renv.lock, python: {lock: 5}}",
       {{"environments.python.lock", {"environments", "python", "lock"}},
        {"environments.r.lock", {"environments", "r"}}}},
      {"quelt: '1.0'\ncodelists: ct.yaml", {{"codelists", {"codelists"}}}},
      {"quelt: '1.0'\ncodelists: [ct.yaml, 4, [x]]",
       {{"codelists[1]", {"codelists", 1}}, {"codelists[2]", {"codelists", 2}}}},
      {"quelt: '1.0'\ncodelists: [{standard: x}]",
       {{"codelists[0].standard.name", {"codelists", 0, "standard"}},
        {"codelists[0].standard.publishing_set", {"codelists", 0, "standard"}},
        {"codelists[0].standard.version", {"codelists", 0, "standard"}},
        {"codelists[0].codelists", {"codelists", 0}}}},
      // The fields are read in a fixed order, whatever the document's, and
      // the re-rooted findings of inline sources come after all of theirs.
      {"codelists:\n"
       "  - {codelists: [{name: A, data_type: text, extensible: false}]}\n"
       "  - {codelists: []}\n"
       "  - {codelists: [{id: B, name: B, data_type: text, extensible: 1}]}\n"
       "  - 7\n"
       "functions: [5]\n",
       {{"quelt", {}},
        {"functions[0]", {"functions", 0}},
        {"codelists[3]", {"codelists", 3}},
        {"codelists[0].codelists[0].id", {"codelists", 0, "codelists", 0}},
        {"codelists[2].codelists[0].extensible", {"codelists", 2, "codelists", 0, "extensible"}}}},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    auto decoded = decode_project_environment_document(doc.document());
    ASSERT_FALSE(decoded.has_value()) << c.yaml;
    // Whole lists are compared, so an extra finding or a different order fails too.
    EXPECT_EQ(decoded.error().findings, resolve(doc, c.findings)) << c.yaml;
    EXPECT_FALSE(decoded.error().sections_refusal.has_value()) << c.yaml;
  }
}

TEST(ProjectDocument, LowersTheStudySectionsAfterItsOwnFields) {
  const std::string yaml = std::string(kProject) +
                           "study: {id: S1, name: Study one, description: A study, "
                           "protocol_name: P-1}\n"
                           "adam: {specs: [specs/adsl.yaml]}\n";
  const YamlDocument doc(yaml);
  // The shared text is decoded alone to count the path segments of the project's own fields. The
  // longer document starts with the same text, so this count is the index of the first segment
  // added by the sections. The size is read before the temporary document and result are
  // destroyed.
  const std::size_t own_segments =
      decode_project_environment_document(YamlDocument(kProject).document())->paths.size();
  auto decoded = decode_project_environment_document(doc.document(), &doc.source_map());
  ASSERT_TRUE(decoded.has_value());
  ASSERT_TRUE(decoded->sections.study.has_value());
  EXPECT_EQ(decoded->sections.study->protocol_name.text, "P-1");
  // The sections' segments follow every segment of the project's own fields.
  EXPECT_EQ(render_spec_path(decoded->paths, own_segments), "study");
  EXPECT_EQ(decoded->sections.study->location.position, doc.position({"study"}));
  ASSERT_EQ(decoded->sections.sections.size(), 1u);
  EXPECT_EQ(decoded->sections.sections[0].model, SectionModel::Adam);
}

// Sections that fail their checks refuse the project: it is never taken as
// one that declares no study and no submission sections.
TEST(ProjectDocument, SectionsThatFailTheirChecksRefuseTheProject) {
  // `study` gives only its id, which leaves three required fields missing, and `defin` is not a
  // key that `sdtm` knows.
  const YamlDocument doc("quelt: '1.0'\nstudy: {id: S1}\nsdtm: {specs: [a.yaml], defin: x}\n");
  auto decoded = decode_project_environment_document(doc.document());
  ASSERT_FALSE(decoded.has_value());
  // Faults in the sections stay out of this list; they travel inside the refusal's context, as
  // JSON.
  EXPECT_TRUE(decoded.error().findings.empty());
  ASSERT_TRUE(decoded.error().sections_refusal.has_value());
  const Diagnostic& refusal = *decoded.error().sections_refusal;
  EXPECT_EQ(refusal.context.find("step")->as_string(), "project");
  EXPECT_EQ(refusal.context.find("code")->as_string(), "project_sections");
  // The comparison is on text, so it fixes the order of the findings, with those of `study` before
  // those of `sdtm`, and the order of the keys in each.
  EXPECT_EQ(to_compact_json(*refusal.context.find("findings")),
            R"([{"kind":"missing","path":"study.name"},)"
            R"({"kind":"missing","path":"study.description"},)"
            R"({"kind":"missing","path":"study.protocol_name"},)"
            R"({"kind":"unknown_key","path":"sdtm.defin"}])");
}

}  // namespace
}  // namespace quelt
