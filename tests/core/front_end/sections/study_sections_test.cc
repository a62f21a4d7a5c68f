/*
 * Lowers the study and submission sections of a project YAML and checks the values, paths and
 * findings that result. The helper lower() sets up the path arena, the recorder and the root
 * cursor, then runs lower_study_section on the root node. A success holds the sections; a failure
 * holds either a list of findings or, when the root is no mapping, a RootNotMapping. Paths in the
 * result are ids that have to be rendered with the arena returned beside them.
 */
#include "core/front_end/sections/study_sections.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ast/spec_path.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/document_decoding/path_recorder.h"
#include "support/yaml_document.h"

namespace quelt {
namespace {

using testing::YamlDocument;

// The arena travels with the result because the path ids in the sections mean nothing without it.
struct LoweredSections {
  SpecPathArena arena;
  std::expected<ProjectSections, SectionLoweringFailure> result;
};

LoweredSections lower(const YamlDocument& doc) {
  // The empty ProjectSections is a placeholder that the call below overwrites. The arena has to
  // exist first, as the recorder is built on it.
  LoweredSections lowered{SpecPathArena{}, ProjectSections{}};
  PathRecorder recorder{lowered.arena, &doc.source_map()};
  const DecodeCursor root = root_cursor(recorder, doc.document().root());
  lowered.result = lower_study_section(doc.document(), root.node, recorder, root.located());
  return lowered;
}

// Gives an empty list on success, so it can be used in a message or a comparison without checking
// first. For a RootNotMapping failure std::get throws, so it is meant for documents whose root is
// a mapping.
std::vector<SectionFinding> findings_of(const LoweredSections& lowered) {
  if (lowered.result) return {};
  return std::get<std::vector<SectionFinding>>(lowered.result.error());
}

// The other project keys, such as `functions`, are passed over here and are not reported as
// unknown.
TEST(StudySections, NoSectionsLowerToNothing) {
  const YamlDocument doc("quelt: '1.0'\ntype: project\nfunctions: []\n");
  LoweredSections lowered = lower(doc);
  ASSERT_TRUE(lowered.result.has_value());
  EXPECT_FALSE(lowered.result->study.has_value());
  EXPECT_TRUE(lowered.result->sections.empty());
}

TEST(StudySections, ASectionWithOnlySpecsTakesTheDefaults) {
  const YamlDocument doc("sdtm:\n  specs: [specs/dm.yaml]\n");
  LoweredSections lowered = lower(doc);
  ASSERT_TRUE(lowered.result.has_value());
  ASSERT_EQ(lowered.result->sections.size(), 1u);
  const SubmissionSection& sdtm = lowered.result->sections[0];
  EXPECT_EQ(sdtm.model, SectionModel::Sdtm);
  ASSERT_EQ(sdtm.specs.size(), 1u);
  EXPECT_EQ(sdtm.specs[0].text, "specs/dm.yaml");
  EXPECT_EQ(render_spec_path(lowered.arena, sdtm.specs[0].path), "sdtm.specs[0]");
  EXPECT_EQ(sdtm.specs[0].position, doc.position({"sdtm", "specs", 0}));
  // Sections left out of the YAML show up as empty lists, unset optionals or a default value,
  // depending on the field.
  EXPECT_TRUE(sdtm.standards.empty());
  EXPECT_TRUE(sdtm.documents.empty());
  EXPECT_FALSE(sdtm.transport.has_value());
  EXPECT_FALSE(sdtm.define.has_value());
  EXPECT_EQ(sdtm.context, DefineContext::Submission);
  // The default language is located at its own key, with the section's position.
  EXPECT_EQ(sdtm.xml_lang.text, "en");
  EXPECT_EQ(render_spec_path(lowered.arena, sdtm.xml_lang.path), "sdtm.xml_lang");
  EXPECT_EQ(sdtm.xml_lang.position, doc.position({"sdtm"}));
  EXPECT_EQ(sdtm.location.position, doc.position({"sdtm"}));
}

TEST(StudySections, EveryFieldOfAFullSection) {
  const YamlDocument doc(
      "study: {id: S.1-a, name: One, description: Study one, protocol_name: P1}\n"
      "send: {specs: [a.yaml]}\n"
      "adam:\n"
      "  specs: [adsl.yaml, adae.yaml]\n"
      "  standards: [{name: ADaMIG, version: '1.3', status: Final}]\n"
      "  define: define/define.xml\n"
      "  documents: [{id: acrf, kind: annotated_crf, link: ./docs/acrf.pdf, title: aCRF}]\n"
      "  transport: dataset_json\n"
      "  context: Other\n"
      "  xml_lang: de-CH\n"
      "  file_oid: F.1\n"
      "  metadata_version: {id: MDV.1, name: Version 1}\n"
      "  originator: Sponsor\n"
      "  stylesheet: define2-1.xsl\n"
      "  source_system_version: '9'\n");
  LoweredSections lowered = lower(doc);
  // If the lowering fails, the message shows how many findings there were.
  ASSERT_TRUE(lowered.result.has_value()) << findings_of(lowered).size();
  const ProjectSections& sections = *lowered.result;
  ASSERT_TRUE(sections.study.has_value());
  EXPECT_EQ(sections.study->id.text, "S.1-a");
  EXPECT_EQ(render_spec_path(lowered.arena, sections.study->protocol_name.path),
            "study.protocol_name");
  // Sections in the root mapping's key order.
  ASSERT_EQ(sections.sections.size(), 2u);
  // `send` is written before `adam` in the document, so it comes first.
  EXPECT_EQ(sections.sections[0].model, SectionModel::Send);
  const SubmissionSection& adam = sections.sections[1];
  EXPECT_EQ(adam.model, SectionModel::Adam);
  EXPECT_EQ(adam.specs.size(), 2u);
  ASSERT_EQ(adam.standards.size(), 1u);
  // The recognised standard is stored next to the text it was read from, so both can be checked.
  EXPECT_EQ(adam.standards[0].standard, StandardName::AdamIg);
  EXPECT_EQ(adam.standards[0].name.text, "ADaMIG");
  EXPECT_EQ(adam.standards[0].status, StandardStatus::Final);
  EXPECT_EQ(render_spec_path(lowered.arena, adam.standards[0].version.path),
            "adam.standards[0].version");
  EXPECT_EQ(adam.define->text, "define/define.xml");
  ASSERT_EQ(adam.documents.size(), 1u);
  EXPECT_EQ(adam.documents[0].kind, DocumentKind::AnnotatedCrf);
  EXPECT_EQ(adam.documents[0].link.text, "./docs/acrf.pdf");
  EXPECT_EQ(adam.transport, TransportKind::DatasetJson);
  EXPECT_EQ(adam.context, DefineContext::Other);
  EXPECT_EQ(adam.xml_lang.text, "de-CH");
  // A written language has the position of its own value, where the default one takes that of the
  // section.
  EXPECT_EQ(adam.xml_lang.position, doc.position({"adam", "xml_lang"}));
  EXPECT_EQ(adam.file_oid->text, "F.1");
  ASSERT_TRUE(adam.metadata_version.has_value());
  EXPECT_EQ(adam.metadata_version->id.text, "MDV.1");
  // The description may be left out of the metadata version without a finding, unlike its id.
  EXPECT_FALSE(adam.metadata_version->description.has_value());
  EXPECT_EQ(adam.originator->text, "Sponsor");
  EXPECT_EQ(adam.stylesheet->text, "define2-1.xsl");
  EXPECT_EQ(adam.source_system_version->text, "9");
}

// Each case lists the complete findings in the order they are reported, so an extra, missing or
// reordered one fails the test.
TEST(StudySections, EveryFindingFailsTheWholeLowering) {
  struct Case {
    const char* yaml;
    std::vector<SectionFinding> findings;
  };
  using F = SectionFindingKind;
  // Lowering goes on after a finding: the four documents give six findings, three of them from the
  // last item alone. A required key that is missing is reported at the path it would have had, as
  // with sdtm.metadata_version.id. The tag `e` is too short, and the second part of `en-abcdefghi`
  // has nine letters where a language subtag may have eight at most. Words are matched by exact
  // case, so `submission` is refused as a context. A null is not read as an absent key: it gives
  // NotSequence or NotText.
  const Case cases[] = {
      {"sdtm: {specs: [a], transport: DATASET_JSON}\n",
       {{F::ValueNotAllowed, "sdtm.transport"}}},
      {"sdtm: {specs: [a], xml_lang: e}\n", {{F::InvalidLanguageTag, "sdtm.xml_lang"}}},
      {"sdtm: {specs: [a], xml_lang: en-abcdefghi}\n", {{F::InvalidLanguageTag, "sdtm.xml_lang"}}},
      {"sdtm: {specs: [a], xml_lang: ''}\n", {{F::InvalidLanguageTag, "sdtm.xml_lang"}}},
      {"sdtm:\n  specs: [a]\n  documents:\n"
       "    - {id: d1, kind: other, link: /abs.pdf, title: T}\n"
       "    - {id: d2, kind: other, link: a/../b.pdf, title: T}\n"
       "    - {id: d3, kind: other, link: 'a\\b.pdf', title: T}\n"
       "    - {id: 4d, kind: pdf, link: a.pdf, title: ''}\n",
       {{F::InvalidRelativeLink, "sdtm.documents[0].link"},
        {F::InvalidRelativeLink, "sdtm.documents[1].link"},
        {F::InvalidRelativeLink, "sdtm.documents[2].link"},
        {F::InvalidIdentifier, "sdtm.documents[3].id"},
        {F::ValueNotAllowed, "sdtm.documents[3].kind"},
        {F::EmptyText, "sdtm.documents[3].title"}}},
      {"sdtm: {specs: [a], standards: null}\n", {{F::NotSequence, "sdtm.standards"}}},
      {"sdtm: {specs: [a], define: null}\n", {{F::NotText, "sdtm.define"}}},
      {"sdtm: {specs: [a], defin: d.xml}\n", {{F::UnknownKey, "sdtm.defin"}}},
      {"sdtm: {specs: [a], metadata_version: {name: V}}\n",
       {{F::Missing, "sdtm.metadata_version.id"}}},
      {"adam: {standards: [{name: SDTMIG}]}\n",
       {{F::Missing, "adam.standards[0].version"},
        {F::Missing, "adam.standards[0].status"},
        {F::Missing, "adam.specs"}}},
      {"send: {specs: [a, 3, '']}\n",
       {{F::NotText, "send.specs[1]"}, {F::EmptyText, "send.specs[2]"}}},
      {"send: [a]\nstudy: {id: S, name: N, description: D, protocol_name: P, x: 1}\n",
       {{F::NotMapping, "send"}, {F::UnknownKey, "study.x"}}},
      {"sdtm: {specs: [a], context: submission}\n", {{F::ValueNotAllowed, "sdtm.context"}}},
      {"sdtm: {specs: [a], stylesheet: ../x.xsl}\n", {{F::InvalidRelativeLink, "sdtm.stylesheet"}}},
  };
  for (const Case& c : cases) {
    const YamlDocument doc(c.yaml);
    LoweredSections lowered = lower(doc);
    // EXPECT lets the remaining cases run, and the YAML text in the message tells which one
    // failed. An unexpected success gives an empty list below, so it shows up as a mismatch and
    // does not throw.
    EXPECT_FALSE(lowered.result.has_value()) << c.yaml;
    EXPECT_EQ(findings_of(lowered), c.findings) << c.yaml;
  }
}

// The counterpart to the refused forms above: `.` segments and a doubled slash are allowed in a
// link, where `..`, a leading slash and a backslash are not. An id may start with an underscore
// but not with a digit, as `4d` showed.
TEST(StudySections, TextFormsThatPass) {
  const YamlDocument doc(
      "sdtm:\n  specs: [a]\n  xml_lang: en-US\n  stylesheet: ./x/./y.xsl\n"
      "  documents: [{id: _d1, kind: supplemental, link: a//b.pdf, title: T}]\n");
  LoweredSections lowered = lower(doc);
  ASSERT_TRUE(lowered.result.has_value()) << findings_of(lowered).size();
  EXPECT_EQ(lowered.result->sections[0].documents[0].id.text, "_d1");
}

TEST(StudySections, ARootThatIsNoMapping) {
  const YamlDocument doc("[1, 2]\n");
  LoweredSections lowered = lower(doc);
  ASSERT_FALSE(lowered.result.has_value());
  // This failure carries the offending node instead of findings, and std::get throws if the other
  // alternative is held.
  EXPECT_EQ(std::get<RootNotMapping>(lowered.result.error()).node, doc.document().root());
  // The failure is turned into a single Diagnostic, whose code says that the application was
  // rejected.
  Diagnostic refusal = project_sections_refusal(lowered.result.error());
  EXPECT_EQ(refusal.code, DiagnosticKind::ApplicationRejected);
}

}  // namespace
}  // namespace quelt
