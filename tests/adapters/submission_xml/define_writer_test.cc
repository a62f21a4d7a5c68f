/*
 * Checks the writer that turns a composed define into a Define-XML document. A single large
 * fixture, sdtm_define, feeds almost all the tests: they write it as it stands, turn a copy into
 * an ADaM section, or change one detail and expect one particular diagnostic. Whole documents are
 * compared with golden files and, where the shared test data exists, validated against the schema
 * with xmllint. Other tests search the text for the order and presence of single definitions.
 */
#include "adapters/submission_xml/define_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xml/define_tree.h"
#include "core/json/json_value.h"
#include "core/submission_composition/composed_define.h"
#include "support/composed_columns.h"
#include "support/submission_peers.h"
#include "support/temp_tree.h"

namespace quelt {
namespace {

std::string define_context_json(const PathDiagnostic& diagnostic) {
  return to_compact_json(JsonValue::object(diagnostic.context));
}

// Wraps a plain value and leaves the remaining fields at their defaults.
LocatedText text(std::string value) { return LocatedText{std::move(value)}; }

using testing::document_reference;
using testing::submission_of;
using testing::submission_text;

// Makes a mandatory column with exactly one origin, so callers can go straight to origins[0] and
// need to clear mandatory only where a column is optional.
ComposedColumn column_of(std::string name, ColumnType type, DefineDataType data_type,
                         OriginType origin_type) {
  ComposedColumn column = testing::composed_column_of(std::move(name), type, data_type);
  column.mandatory = true;
  column.origins.push_back(testing::composed_origin_of(origin_type));
  return column;
}

// A comment record with text and, if given, document references. With no list passed, the
// references stay empty.
SubmissionCommentRecord comment_of(std::string text_value,
                                   std::vector<SubmissionDocumentReference> documents = {}) {
  SubmissionCommentRecord comment;
  comment.text = submission_text(std::move(text_value));
  comment.documents.references = std::move(documents);
  return comment;
}

// Leaves both the items and the external dictionary unset. The caller adds one of the two, because
// a codelist holding both is refused.
Codelist codelist_of(std::string id, CodelistDataType type) {
  Codelist codelist;
  codelist.id = text(id);
  codelist.name = text("Codelist " + id);
  codelist.data_type = type;
  return codelist;
}

// Omitting decode matters: a list in which no item has one is written as EnumeratedItem elements,
// while one decoded item turns the entire list into CodeListItem elements.
CodelistItem item_of(OwnedCell value, std::optional<std::string> decode = {},
                     std::optional<std::string> alias = {}) {
  CodelistItem item;
  item.value = std::move(value);
  item.decode = std::move(decode);
  item.alias = std::move(alias);
  return item;
}

// Two SDTM datasets with keys, value-level entries on VSORRES, CT, sponsor
// and external codelists, a method with a formal expression, comments with
// page references, annotated CRF and supplemental documents, and archive
// locations.
ComposedDefine sdtm_define() {
  // Parts are filled in first and copied into their parent afterwards, so a change to a local
  // column or dataset after that copy would not reach the result. Tests address datasets, columns,
  // codelists and documents by position, so new entries are best added without moving the present
  // ones.
  ComposedDefine define;
  define.study.id = text("CDISCPILOT01");
  define.study.name = text("CDISCPILOT01");
  // The ampersand and quotes here, and the angle brackets in the originator, make the golden files
  // cover escaping inside a full document.
  define.study.description = text("A pilot study & its \"description\"");
  define.study.protocol_name = text("CDISCPILOT01");
  define.section.model = SectionModel::Sdtm;
  define.section.xml_lang = text("en");
  define.section.originator = text("Sponsor <Inc.>");
  define.section.stylesheet = text("define2-1.xsl");
  SupportingDocument acrf{
      text("ACRF"), DocumentKind::AnnotatedCrf, text("acrf.pdf"), text("Annotated CRF"), {}};
  SupportingDocument guide{
      text("CSDRG"), DocumentKind::Supplemental, text("csdrg.pdf"), text("Reviewers Guide"), {}};
  SupportingDocument other{
      text("SAP"), DocumentKind::Other, text("docs/sap.pdf"), text("Analysis Plan"), {}};
  // Position 2 is the SAP document, which one refusal case renames so that its leaf identifier
  // clashes with that of a dataset.
  define.section.documents = {acrf, guide, other};
  define.file_oid = "CDISCPILOT01.sdtm.Define-XML_2.1";
  define.metadata_version_id = "CDISCPILOT01.sdtm";
  define.metadata_version_name = "CDISCPILOT01 sdtm metadata";
  define.metadata_version_description = "Tabulation datasets";
  define.source_system_version = "0.9.0";
  define.creation_date_time = "2026-09-11T08:30:15";
  // The order counts: refusal cases change the name of entry 0 and the publishing set of entry 1.
  // Datasets and codelists refer to these entries by their first field.
  define.standards = {{"SDTMIG", "SDTMIG", "3.3", std::nullopt, "IG", "Final"},
                      {"CT_SDTM", "CDISC/NCI", "2024-03-29", "SDTM", "CT", "Final"}};

  ComposedDataset dm = testing::composed_dataset_of("DM", "Demographics");
  dm.domain = "DM";
  dm.submission.class_name.value = DatasetClassName::SpecialPurpose;
  dm.submission.structure = submission_text("One record per subject");
  dm.standard = "SDTMIG";
  dm.artifact = "out/dm.csv";
  dm.transport_location = "datasets/dm.xpt";
  ComposedColumn usubjid =
      column_of("USUBJID", ColumnType::Str, DefineDataType::Text, OriginType::Assigned);
  usubjid.key_sequence = 1;
  usubjid.length = "12";
  usubjid.origins[0].effective_source = OriginSource::Sponsor;
  ComposedColumn sex = column_of("SEX", ColumnType::Str, DefineDataType::Text, OriginType::Collected);
  sex.length = "1";
  // Refers to the codelist by its id. The reference is resolved against define.codelists, so the
  // list with this id must be there as well.
  submission_of(sex).codelist = submission_text("SEX");
  submission_of(sex).role = submission_text("Record Qualifier");
  sex.origins[0].effective_source = OriginSource::Investigator;
  sex.origins[0].documents = {document_reference("ACRF", "5 7")};
  ComposedColumn age =
      column_of("AGE", ColumnType::Int, DefineDataType::Integer, OriginType::Derived);
  age.length = "3";
  age.mandatory = false;
  age.origins[0].effective_source = OriginSource::Sponsor;
  SubmissionMethodRecord age_method;
  age_method.description = submission_text("Age in whole years at informed consent");
  age_method.type = Located<MethodType>{MethodType::Computation, {}};
  age_method.expression = SubmissionFormalExpression{
      {}, submission_text("R"), submission_text("floor(as.numeric(RFICDTC - BRTHDTC) / 365.25)"),
      {}};
  age_method.documents.references = {document_reference("SAP", "12")};
  submission_of(age).method = age_method;
  // The underscore is deliberate: a later test expects the name to be accepted as a SAS field
  // name.
  ComposedColumn arm_cd =
      column_of("ARM_CD", ColumnType::Str, DefineDataType::Text, OriginType::Assigned);
  arm_cd.length = "8";
  submission_of(arm_cd).comment = comment_of("Arm codes follow the randomisation schedule",
                                             {document_reference("CSDRG", "3")});
  dm.columns = {usubjid, sex, age, arm_cd};
  // A dataset comment is a single text, unlike the column comment above, which can also carry
  // document references. It is written as COM.DM.
  dm.submission.comment = submission_text("One record per enrolled subject");

  ComposedDataset vs = testing::composed_dataset_of("VS", "Vital Signs");
  vs.domain = "VS";
  vs.submission.class_name.value = DatasetClassName::Findings;
  vs.submission.structure =
      submission_text("One record per vital sign measurement per visit per subject");
  vs.submission.repeating.value = true;
  vs.standard = "SDTMIG";
  vs.artifact = "out/vs.csv";
  vs.transport_location = "vs.xpt";
  ComposedColumn vs_id =
      column_of("USUBJID", ColumnType::Str, DefineDataType::Text, OriginType::Assigned);
  vs_id.key_sequence = 1;
  vs_id.length = "12";
  ComposedColumn testcd =
      column_of("VSTESTCD", ColumnType::Str, DefineDataType::Text, OriginType::Assigned);
  testcd.key_sequence = 2;
  testcd.length = "8";
  submission_of(testcd).codelist = submission_text("VSTESTCD");
  ComposedColumn orres =
      column_of("VSORRES", ColumnType::Str, DefineDataType::Text, OriginType::Collected);
  orres.length = "20";
  orres.mandatory = false;
  ComposedValueEntry height;
  // A value-level entry repeats the name of its parent column but has its own type, length and
  // label. Here the text column VSORRES is described as a float where the record holds a height.
  height.column =
      column_of("VSORRES", ColumnType::Float, DefineDataType::Float, OriginType::Collected);
  height.column.entry.label = submission_text("Height");
  height.column.length = "5";
  submission_of(height.column).significant_digits = submission_text("1");
  height.column.mandatory = false;
  height.id = "HEIGHT";
  // One value that is not negated is written with the comparator EQ. The two negated values of the
  // OTHER entry further down give NOTIN.
  height.where = {{{"HEIGHT"}, 1, false}};
  height.spec_path = "sdtm.specs[1].columns.VSORRES.submission.value_level.HEIGHT";
  ComposedValueEntry others;
  others.column =
      column_of("VSORRES", ColumnType::Str, DefineDataType::Text, OriginType::Collected);
  others.column.entry.label = submission_text("Other results");
  others.column.length = "20";
  submission_of(others.column).comment = comment_of("Results other than height");
  others.id = "OTHER";
  others.where = {{{"HEIGHT", "WEIGHT"}, 1, true}};
  others.spec_path = "sdtm.specs[1].columns.VSORRES.submission.value_level.OTHER";
  // The order of the entries is the order in which their ItemDefs are written after that of the
  // column.
  orres.value_level = {height, others};
  ComposedColumn term =
      column_of("VSTERM", ColumnType::Str, DefineDataType::Text, OriginType::Assigned);
  term.length = "40";
  submission_of(term).codelist = submission_text("MEDDRA");
  vs.columns = {vs_id, testcd, orres, term};
  define.datasets = {dm, vs};

  Codelist sex_list = codelist_of("SEX", CodelistDataType::Text);
  // F has a decode and M has none. One list may not mix two kinds of item, so M is written with
  // its own value as its decode.
  sex_list.alias = text("C66731");
  sex_list.items = CodelistItemList{{item_of(std::string("F"), "Female", "C16576"),
                                     item_of(std::string("M"), std::nullopt, "C20197")},
                                    {}};
  Codelist testcd_list = codelist_of("VSTESTCD", CodelistDataType::Text);
  // Covers the optional item attributes: the output must show Rank="-1" and
  // def:ExtendedValue="Yes" on an item without a decode.
  CodelistItem weight = item_of(std::string("WEIGHT"));
  weight.extended = true;
  weight.rank = -1;
  testcd_list.items = CodelistItemList{{item_of(std::string("HEIGHT")), weight}, {}};
  Codelist meddra = codelist_of("MEDDRA", CodelistDataType::Text);
  meddra.external =
      ExternalDictionary{text("MedDRA"), text("26.0"), text("https://www.meddra.org"), {}};
  // Each codelist is paired with the standard it comes from, if it has one. MEDDRA has to stay
  // last, because a refusal case removes it with pop_back to leave VSTERM with an unresolved
  // reference.
  define.codelists = {{sex_list, "CT_SDTM"}, {testcd_list, std::nullopt}, {meddra, std::nullopt}};
  return define;
}

// Returns the complete document, or only the diagnostic when the writer refuses.
std::expected<std::string, PathDiagnostic> written(const ComposedDefine& define,
                                                   std::uint64_t limit = kOutputBytesLimit) {
  MemorySink sink;
  auto done = write_define_xml(define, sink, limit);
  if (!done) return std::unexpected(done.error());
  return sink.bytes();
}

const std::filesystem::path kGoldenFolder =
    std::filesystem::path(QUELT_FIXTURES) / "submission_xml";

// Rewrites a golden file when QUELT_UPDATE_GOLDEN is set.
void expect_golden(const std::string& bytes, const std::string& name) {
  const std::filesystem::path path = kGoldenFolder / name;
  // The file is written first and compared afterwards, so with the variable set the comparison
  // runs against the bytes just stored and the run passes. Look over the changed golden files
  // before keeping them.
  if (std::getenv("QUELT_UPDATE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(kGoldenFolder);
    // The stream is a temporary that is closed at the end of this statement, so the read below
    // sees the complete file. Binary mode keeps line endings as they are on each platform.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  EXPECT_EQ(bytes, testing::whole_file(path.string())) << name;
}

// Gives "valid" or the tool's own output, so a failed comparison prints the schema errors. The
// --nonet option keeps xmllint from fetching anything over the network. QUELT_TESTDATA must be a
// string literal, because it is joined to the neighbouring literals when the code is compiled.
std::string xmllint_schema_check(const std::string& path) {
  const auto result =
      testing::run_command("xmllint --noout --nonet --schema '" QUELT_TESTDATA
                           "/define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd' '" +
                           path + "'");
  return result.status == 0 ? "valid" : result.output;
}

// The schema is part of shared test data that may be absent; tests that need it skip themselves
// when this is false.
bool have_schema() {
  return std::filesystem::exists(std::filesystem::path(QUELT_TESTDATA) /
                                 "define-xml-2.1/schema/cdisc-define-2.1/define2-1-0.xsd");
}

// The golden comparisons come before the skip, so they still run on a machine without the schema
// or xmllint.
TEST(DefineWriter, GoldenDocumentsPassTheSchema) {
  const ComposedDefine sdtm = sdtm_define();
  const std::string sdtm_bytes = written(sdtm).value();
  expect_golden(sdtm_bytes, "define_sdtm.xml");

  // The same content as an ADaM section in the Other context, without a
  // stylesheet, originator or metadata description.
  ComposedDefine adam = sdtm;
  adam.section.model = SectionModel::Adam;
  adam.section.context = DefineContext::Other;
  adam.section.stylesheet.reset();
  adam.section.originator.reset();
  // The description holds the word "Tabulation", so it has to go for the search for that word
  // further down to mean anything.
  adam.metadata_version_description.reset();
  adam.standards = {{"ADaMIG", "ADaMIG", "1.1", std::nullopt, "IG", "Final"}};
  // CT_SDTM is no longer among the standards, so the SEX codelist must stop referring to it.
  adam.codelists[0].standard.reset();
  for (ComposedDataset& dataset : adam.datasets) {
    dataset.standard = "ADaMIG";
    // This must run before the renaming below, since it picks the class by the name "DM". After
    // the renaming neither dataset would match and both would get the basic class.
    dataset.submission.class_name.value = dataset.name == "DM"
                                              ? DatasetClassName::SubjectLevelAnalysisDataset
                                              : DatasetClassName::BasicDataStructure;
    dataset.submission.subclass.reset();
  }
  adam.datasets[0].name = "ADSL";
  adam.datasets[0].submission.subclass.reset();
  adam.datasets[1].name = "ADVS";
  // Set after the loop, which clears the subclass of each dataset.
  adam.datasets[1].submission.subclass =
      Located<DatasetSubclassName>{DatasetSubclassName::AdverseEvent, {}};
  adam.datasets[1].submission.has_no_data.value = true;
  const std::string adam_bytes = written(adam).value();
  expect_golden(adam_bytes, "define_adam.xml");
  // The datasets still have their domains set, so this shows that the writer leaves the attribute
  // out for ADaM.
  EXPECT_EQ(adam_bytes.find("Domain="), std::string::npos);
  EXPECT_EQ(adam_bytes.find("Tabulation"), std::string::npos);

  if (!have_schema()) GTEST_SKIP() << "no shared test data";
  QUELT_REQUIRE_PEER(testing::xmllint_peer());
  testing::TempTree tree;
  tree.write("sdtm.xml", sdtm_bytes);
  tree.write("adam.xml", adam_bytes);
  EXPECT_EQ(xmllint_schema_check(tree.path("sdtm.xml")), "valid");
  EXPECT_EQ(xmllint_schema_check(tree.path("adam.xml")), "valid");
}

// A control for the schema check itself: a published example must pass and a document known not to
// conform must fail. Without the second half, a check that accepted everything would go unnoticed.
TEST(DefineWriter, TheSchemaHarnessTellsValidFromInvalid) {
  if (!have_schema()) GTEST_SKIP() << "no shared test data";
  QUELT_REQUIRE_PEER(testing::xmllint_peer());
  EXPECT_EQ(xmllint_schema_check(QUELT_TESTDATA "/define-xml-2.1/examples/defineV21-SDTM.xml"),
            "valid");
  EXPECT_NE(xmllint_schema_check(QUELT_TESTDATA "/cdisc-sdtm-msg-sample/sdtm/define.xml"), "valid");
}

// Looks at ordering and at single attributes by searching the text, which gives a more precise
// failure than a golden comparison.
TEST(DefineWriter, ItemsAndDefinitionsFollowTheirColumns) {
  const std::string bytes = written(sdtm_define()).value();
  // The column's ItemDef, then its entries', and the ValueListRef last.
  const auto orres = bytes.find("<ItemDef OID=\"IT.VS.VSORRES\"");
  const auto height = bytes.find("<ItemDef OID=\"IT.VS.VSORRES.HEIGHT\"");
  const auto other = bytes.find("<ItemDef OID=\"IT.VS.VSORRES.OTHER\"");
  const auto term = bytes.find("<ItemDef OID=\"IT.VS.VSTERM\"");
  ASSERT_NE(orres, std::string::npos);
  EXPECT_LT(orres, height);
  EXPECT_LT(height, other);
  EXPECT_LT(other, term);
  // The search starts at the ItemDef of VSORRES and the match must come before the ItemDef of
  // HEIGHT, which places the reference inside the column's own definition.
  EXPECT_LT(bytes.find("<def:ValueListRef ValueListOID=\"VL.VS.VSORRES\"/>", orres), height);
  EXPECT_NE(bytes.find("Comparator=\"EQ\""), std::string::npos);
  EXPECT_NE(bytes.find("Comparator=\"NOTIN\""), std::string::npos);
  // KeySequence only on the datasets' ItemRefs.
  const auto value_list = bytes.find("<def:ValueListDef");
  // Cuts out the text from the start of the value list up to its closing tag, so key sequences
  // elsewhere in the document do not count.
  EXPECT_EQ(
      bytes.substr(value_list, bytes.find("</def:ValueListDef>") - value_list).find("KeySequence"),
      std::string::npos);
  // A dataset comment before its columns' comments, an entry's after them.
  EXPECT_LT(bytes.find("OID=\"COM.DM\""), bytes.find("OID=\"COM.DM.ARM_CD\""));
  EXPECT_LT(bytes.find("OID=\"COM.DM.ARM_CD\""), bytes.find("OID=\"COM.VS.VSORRES.OTHER\""));
  // ARM_CD is a SAS name; the method is named after its item.
  EXPECT_NE(bytes.find("SASFieldName=\"ARM_CD\""), std::string::npos);
  EXPECT_NE(bytes.find("<MethodDef OID=\"MT.DM.AGE\" Name=\"DM.AGE\""), std::string::npos);
  // Names that are not SAS names lose their SAS attributes, nothing else.
  ComposedDefine lower = sdtm_define();
  // The name changes but the domain does not, so the output must still say Domain="VS" while the
  // OIDs take the new name, as in "IT.Vs_2.vsorres".
  lower.datasets[1].name = "Vs_2";
  lower.datasets[1].columns[2].entry.name = submission_text("vsorres");
  const std::string lower_bytes = written(lower).value();
  EXPECT_NE(lower_bytes.find("<ItemGroupDef OID=\"IG.Vs_2\" Name=\"Vs_2\" Domain=\"VS\" "
                             "Purpose=\"Tabulation\" Repeating=\"Yes\""),
            std::string::npos);
  // The closing bracket directly after Length shows that no SAS field name follows it.
  EXPECT_NE(lower_bytes.find("<ItemDef OID=\"IT.Vs_2.vsorres\" Name=\"vsorres\" "
                             "DataType=\"text\" Length=\"20\">"),
            std::string::npos);
  // One kind of item per codelist: the undecoded M gets its value as decode.
  EXPECT_NE(bytes.find("<CodeListItem CodedValue=\"M\">"), std::string::npos);
  // F has a decode, so it must not appear as an enumerated item; the whole list uses one form.
  EXPECT_EQ(bytes.find("<EnumeratedItem CodedValue=\"F\""), std::string::npos);
  EXPECT_NE(
      bytes.find("<EnumeratedItem CodedValue=\"WEIGHT\" Rank=\"-1\" def:ExtendedValue=\"Yes\"/>"),
      std::string::npos);
}

// Each case makes one change to a valid define and states the complete outcome as kind, path and
// context. Some refusals come from checks on the composed values, such as the creation time and
// the standards; others depend on the built document, such as clashing identifiers, unresolved
// references and forbidden whitespace.
TEST(DefineWriter, PreChecksAndTreeRefusals) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*change)(ComposedDefine&);
    std::string outcome;
  };
  const Case cases[] = {
      {"fractional seconds",
       [](ComposedDefine& d) { d.creation_date_time = "2026-09-11T08:30:15.5"; },
       R"(360 created {"detail":"schema_violation: CreationDateTime","value":"2026-09-11T08:30:15.5"})"},
      {"a zone", [](ComposedDefine& d) { d.creation_date_time = "2026-09-11T08:30:15Z"; },
       R"(360 created {"detail":"schema_violation: CreationDateTime","value":"2026-09-11T08:30:15Z"})"},
      {"hour 24", [](ComposedDefine& d) { d.creation_date_time = "2026-09-11T24:00:00"; },
       R"(360 created {"detail":"schema_violation: CreationDateTime","value":"2026-09-11T24:00:00"})"},
      {"no standard", [](ComposedDefine& d) { d.standards.clear(); },
       R"(360 standards {"detail":"schema_violation: Standards requires a standard","value":[]})"},
      {"an unknown standard", [](ComposedDefine& d) { d.standards[0].name = "SDTM-IG"; },
       R"(360 standards {"detail":"schema_violation: StandardName enumeration","value":"SDTM-IG"})"},
      {"an unknown publishing set",
       [](ComposedDefine& d) { d.standards[1].publishing_set = "sdtm"; },
       R"(360 standards {"detail":"schema_violation: StandardPublishingSet enumeration","value":"sdtm"})"},
      {"an empty item list",
       [](ComposedDefine& d) { d.codelists[1].codelist.items->items.clear(); },
       R"(360 codelists.VSTESTCD {"detail":"schema_violation: CodeList requires an item or dictionary","value":[]})"},
      {"items and a dictionary",
       [](ComposedDefine& d) {
         // Copies the dictionary of MEDDRA onto VSTESTCD, which keeps its items and so ends up
         // with both.
         d.codelists[1].codelist.external = d.codelists[2].codelist.external;
       },
       R"(360 codelists.VSTESTCD {"detail":"schema_violation: CodeList has both items and a dictionary","value":[]})"},
      {"a bad SAS format name",
       [](ComposedDefine& d) { d.codelists[0].codelist.format_name = LocatedText{"9SEX"}; },
       R"(360 codelists.SEX.format_name {"detail":"schema_violation: SASFormatName facet","value":"9SEX"})"},
      {"a document named like a dataset",
       [](ComposedDefine& d) { d.section.documents[2].id = LocatedText{"DM"}; },
       R"(343 metadata_version {"detail":"LF.DM","identifier":"LF.DM"})"},
      {"a codelist that is not there", [](ComposedDefine& d) { d.codelists.pop_back(); },
       R"(360 metadata_version {"detail":"schema_violation: unresolved generated metadata reference","value":"CL.MEDDRA"})"},
      {"a reference to an undeclared document",
       [](ComposedDefine& d) {
         // Column 1 of DM is SEX, whose origin pointed to the annotated CRF. No declared document
         // has the new id.
         d.datasets[0].columns[1].origins[0].documents[0] = document_reference("XCRF", "5 7");
       },
       R"(303 documents {"detail":"unresolved generated leaf reference","document":"LF.XCRF"})"},
      {"a tab in a label", [](ComposedDefine& d) { 
         // Column 3 of VS is VSTERM. The tab is refused at the path of the label, not at that of
         // the column.
         d.datasets[1].columns[3].entry.label = submission_text("Term\tname");
       },
       R"(359 datasets.VS.columns.VSTERM.label {"detail":"forbidden XML whitespace","whitespace":"tab"})"},
      {"a line feed in a stylesheet link",
       [](ComposedDefine& d) { d.section.stylesheet = LocatedText{"a\nb.xsl"}; },
       R"(359 stylesheet {"detail":"forbidden XML whitespace","whitespace":"line_feed"})"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new define, so changes do not add up.
    ComposedDefine define = sdtm_define();
    c.change(define);
    const auto result = written(define);
    // Asserted first, because the error may be read only when there is no value.
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_EQ(std::to_string(static_cast<int>(result.error().kind)) + " " +
                  result.error().spec_path + " " + define_context_json(result.error()),
              c.outcome)
        << c.what;
  }
}

// A limit equal to the document size passes and gives the same bytes. One byte less is refused at
// "study", with the full size reported as the actual amount.
TEST(DefineWriter, TheBudgetEdge) {
  const ComposedDefine define = sdtm_define();
  const std::string bytes = written(define).value();
  EXPECT_EQ(written(define, bytes.size()).value(), bytes);
  const auto over = written(define, bytes.size() - 1);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().spec_path, "study");
  EXPECT_EQ(define_context_json(over.error()),
            R"({"actual":)" + std::to_string(bytes.size()) +
                R"(,"code":"output_limit","detail":"render_byte_limit","limit":)" +
                std::to_string(bytes.size() - 1) +
                R"(,"resource":"output_bytes","step":"define"})");
}

}  // namespace
}  // namespace quelt
