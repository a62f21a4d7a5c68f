/*
 * Small ODM documents are written as strings, read into an item table, and the table or its
 * failure is flattened to one line of text that is compared with the expected line. Helpers wrap a
 * fragment in a valid root, metadata and clinical context, so that a case shows just the part it
 * is about. Since rows and failures share one text form, a single list of cases can mix documents
 * that read with documents that are refused. The later tests probe the limits on depth, size and
 * rows, and compare the walk with a plain pull of XML events over the same input.
 */
#include "adapters/odm_xml/items/odm_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/odm_xml/items/clinical_items.h"
#include "adapters/odm_xml/xml/xml_names.h"
#include "adapters/public_table/public_column_table.h"
#include "core/diagnostic/message_template.h"
#include "core/odm_source/odm_read_diagnostic.h"

namespace quelt {
namespace {

// The OIDs here are the ones the clinical fragments refer to: study S, metadata version M, event
// E, form F, groups G and H, item I. Each definition has a different name, so a name looked up
// under the wrong kind or the wrong group shows in the output. Two groups are needed for the
// layout in which one group encloses another.
constexpr std::string_view kMetadata =
    "<Study OID='S'><MetaDataVersion OID='M'>"
    "<StudyEventDef OID='E' Name='Visit'/><FormDef OID='F' Name='Form'/>"
    "<ItemGroupDef OID='G' Name='Group'/><ItemGroupDef OID='H' Name='Outer'/>"
    "<ItemDef OID='I' Name='Item'/></MetaDataVersion></Study>";

// An ODM 1.3 root (prefix x bound to another namespace) around `body`.
std::string odm_root_around(std::string_view body, std::string_view root = "") {
  // `root` is pasted into the start tag, so it carries further attributes such as
  // "FileType='Archive'". `body` is pasted unescaped, which lets a case pass broken XML on
  // purpose. With no ODMVersion given, the version in the table comes from the namespace.
  return "<ODM xmlns='http://www.cdisc.org/ns/odm/v1.3' xmlns:x='urn:x' " + std::string(root) +
         ">" + std::string(body) + "</ODM>";
}

// The items inside metadata, one subject, event, form and item group.
std::string in_form(std::string_view items,
                    std::string_view group = "<ItemGroupData ItemGroupOID='G'>") {
  // The end tag of the group is fixed below, so `group` has to be the start tag of one
  // ItemGroupData. The items are pasted as they are and may leave the document malformed when a
  // case wants that.
  return odm_root_around(
      std::string(kMetadata) +
      "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData SubjectKey='1'>"
      "<StudyEventData StudyEventOID='E'><FormData FormOID='F'>" +
      std::string(group) + std::string(items) +
      "</ItemGroupData></FormData></StudyEventData></SubjectData></ClinicalData>");
}

// The message of the failure, or each row's cells in the given columns
// (null as "-"), rows separated by "; ".
std::string walk_outcome(const std::string& document,
                         std::vector<std::size_t> columns = {24, 26, 27, 28}) {
  auto table = read_odm_clinical_items(document);
  if (!table) {
    // "d.xml" stands in for a file name, since the document comes from memory; the expected
    // messages rely on it.
    return diagnostic_message(
        odm_read_error_diagnostic(OdmReadFailure{table.error(), "d.xml", {}}));
  }
  std::string out;
  for (std::uint64_t row = 0; row < table->rows(); ++row) {
    if (row > 0) out += "; ";
    for (std::size_t index = 0; index < columns.size(); ++index) {
      // An empty text writes nothing between its separators, so it shows as two spaces in a row:
      // "I  true false" is a value that is present and empty, while "-" in that place is a null.
      if (index > 0) out += ' ';
      const CellRef cell = read_table_cell(*table, row, columns[index]).value();
      if (const auto* text = std::get_if<std::string_view>(&cell)) {
        out += *text;
      } else if (const auto* number = std::get_if<std::int64_t>(&cell)) {
        out += std::to_string(*number);
      } else {
        out += '-';
      }
    }
  }
  // A row of two or more columns leaves at least one space, so an empty result means that there
  // was no row. A single column would not keep that apart: one row with an empty text would also
  // read "no rows".
  return out.empty() ? "no rows" : out;
}

// `document` and `expected` are strings rather than literals because most documents are put
// together by the helpers. `name` is printed when the case fails.
struct WalkCase {
  const char* name;
  std::string document;
  std::string expected;
};

void expect_cases(const std::vector<WalkCase>& cases) {
  // EXPECT lets the remaining cases run after a mismatch, so one run shows every case of the list
  // that fails.
  for (const WalkCase& c : cases) EXPECT_EQ(walk_outcome(c.document), c.expected) << c.name;
}

// The namespace decides the ODM line and ODMVersion has to agree with it: 2.0.1 passes under the
// 2.0 namespace, 1.3 does not, and "1.3." is refused because of its trailing dot. FileType has two
// different failures, one for Transactional, which is a known type but no snapshot, and one for a
// value that is not supported at all.
TEST(OdmWalk, RootAdmission) {
  // An empty ClinicalData is enough for a document to read, giving a table with no rows. The last
  // case lacks it and fails instead, so "no rows" and "holds no ClinicalData" are separate
  // outcomes.
  const std::string clinical = "<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>";
  expect_cases({
      {"no namespace", "<ODM><ClinicalData StudyOID='S' MetaDataVersionOID='M'/></ODM>",
       "d.xml is not a supported ODM 1.3 or 2.0 document: unsupported ODM namespace (none)"},
      {"other root", "<Odm xmlns='http://www.cdisc.org/ns/odm/v1.3'/>",
       "d.xml is not a supported ODM 1.3 or 2.0 document: document root must be ODM"},
      {"2.0 with 2.0.1",
       "<ODM xmlns='http://www.cdisc.org/ns/odm/v2.0' ODMVersion='2.0.1'>" + clinical + "</ODM>",
       "no rows"},
      {"2.0 with 1.3", "<ODM xmlns='http://www.cdisc.org/ns/odm/v2.0' ODMVersion='1.3'/>",
       "d.xml is not a supported ODM 1.3 or 2.0 document: ODMVersion \"1.3\" conflicts with "
       "namespace"},
      {"trailing dot", odm_root_around(clinical, "ODMVersion='1.3.'"),
       "d.xml is not a supported ODM 1.3 or 2.0 document: ODMVersion \"1.3.\" conflicts with "
       "namespace"},
      {"transactional", odm_root_around(clinical, "FileType='Transactional'"),
       "d.xml is not a snapshot: ODM declares FileType Transactional"},
      {"other file type", odm_root_around(clinical, "FileType='Archive'"),
       "ODM in d.xml has the unsupported FileType value 'Archive'"},
      {"nested ODM", odm_root_around("<ODM/>"),
       "d.xml is not a supported ODM 1.3 or 2.0 document: document contains a nested ODM element"},
      {"metadata only", odm_root_around(kMetadata), "d.xml holds no ClinicalData"},
  });
}

// A TransactionType counts on ODM elements in clinical data and is matched by case, so "insert" is
// unsupported. The whole content of an AuditRecord is passed over, including a Remove and an
// ItemData without an OID. A foreign element is passed over too, with its attributes, but the
// ItemData inside it still gives a row. Typed elements such as ItemDataString are refused inside
// ClinicalData and ignored outside it.
TEST(OdmWalk, TransactionTypesAndPassedOverElements) {
  expect_cases({
      {"Remove", in_form("<ItemData ItemOID='I' Value='1' TransactionType='Remove'/>"),
       "d.xml is not a snapshot: ItemData declares TransactionType Remove"},
      {"lower-case insert", in_form("<ItemData ItemOID='I' Value='1' TransactionType='insert'/>"),
       "ItemData in d.xml has the unsupported TransactionType value 'insert'"},
      {"inside AuditRecord",
       in_form("<ItemData ItemOID='I' Value='1'><AuditRecord TransactionType='Remove'>"
               "<ItemData/></AuditRecord></ItemData>"),
       "I 1 true false"},
      {"foreign element",
       in_form("<x:Wrap TransactionType='Remove'><ItemData ItemOID='I' Value='2'/></x:Wrap>"),
       "I 2 true false"},
      {"typed ItemData", in_form("<ItemDataString ItemOID='I'>a</ItemDataString>"),
       "d.xml holds clinical data the item table cannot represent: typed ItemData element "
       "ItemDataString is not supported; use ItemData"},
      {"typed ItemData outside ClinicalData",
       odm_root_around(std::string(kMetadata) +
                       "<ItemDataString/>"
                       "<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>"),
       "no rows"},
  });
}

// A definition is keyed by its kind, study, metadata version and OID. Repeating one with the same
// name is accepted; a second name, or a name once and none the other time, is a conflict. An empty
// OID counts as a missing one.
TEST(OdmWalk, MetadataPlacementAndConflicts) {
  // It is appended to the one document here that is meant to read. The others have no ClinicalData
  // and still report their own fault, so these faults come up while the metadata is read, before
  // the absence of ClinicalData is noticed.
  const std::string clinical = "<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>";
  expect_cases({
      {"definition outside MetaDataVersion",
       odm_root_around("<Study OID='S'><ItemGroupDef OID='G'/></Study>"),
       "d.xml holds clinical data the item table cannot represent: ItemGroupDef appears outside "
       "MetaDataVersion"},
      {"MetaDataVersion outside Study", odm_root_around("<MetaDataVersion OID='M'/>"),
       "d.xml holds clinical data the item table cannot represent: MetaDataVersion appears "
       "outside Study"},
      {"nested Study", odm_root_around("<Study OID='S'><Study OID='T'/></Study>"),
       "d.xml holds clinical data the item table cannot represent: nested Study is not supported"},
      {"same name twice",
       odm_root_around("<Study OID='S'><MetaDataVersion OID='M'><ItemDef OID='I' Name='A'/>"
                       "<ItemDef OID='I' Name='A'/></MetaDataVersion></Study>" +
                       clinical),
       "no rows"},
      {"different names",
       odm_root_around("<Study OID='S'><MetaDataVersion OID='M'><ItemDef OID='I' Name='A'/>"
                       "<ItemDef OID='I' Name='B'/></MetaDataVersion></Study>"),
       "d.xml gives the item I of S/M different names"},
      {"a name and none",
       odm_root_around("<Study OID='S'><MetaDataVersion OID='M'><FormDef OID='F' Name='A'/>"
                       "<FormDef OID='F'/></MetaDataVersion></Study>"),
       "d.xml gives the form F of S/M different names"},
      {"missing OID", odm_root_around("<Study OID=''/>"),
       "Study in d.xml requires a non-empty OID"},
  });
}

// A foreign wrapper does not count in the nesting: SubjectData inside x:W gives its row as if it
// stood directly in ClinicalData. The ambiguous status uses the xml prefix because it is bound
// without a declaration, which gives two namespaced attributes with the local name Status.
// FormData inside ItemData has two messages: where a form is already open, the nested form is
// reported first.
TEST(OdmWalk, ClinicalNesting) {
  const std::string meta(kMetadata);
  expect_cases({
      {"SubjectData in SubjectData",
       odm_root_around(meta +
                       "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData "
                       "SubjectKey='1'><SubjectData SubjectKey='2'/></SubjectData></ClinicalData>"),
       "d.xml holds clinical data the item table cannot represent: nested SubjectData is not "
       "supported"},
      {"SubjectData inside a foreign element",
       odm_root_around(meta +
                       "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><x:W><SubjectData "
                       "SubjectKey='1'><StudyEventData StudyEventOID='E'><FormData FormOID='F'>"
                       "<ItemGroupData ItemGroupOID='G'><ItemData ItemOID='I' Value='v'/>"
                       "</ItemGroupData></FormData></StudyEventData></SubjectData></x:W>"
                       "</ClinicalData>"),
       "I v true false"},
      {"ClinicalData without StudyOID", odm_root_around("<ClinicalData MetaDataVersionOID='M'/>"),
       "ClinicalData in d.xml requires a non-empty StudyOID"},
      {"ambiguous status",
       odm_root_around(meta + "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData "
                              "SubjectKey='1' x:Status='a' xml:Status='b'/></ClinicalData>"),
       "d.xml has more than one namespaced attribute named Status"},
      {"FormData inside ItemData without FormData",
       odm_root_around(meta +
                       "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData "
                       "SubjectKey='1'><StudyEventData StudyEventOID='E'><ItemGroupData "
                       "ItemGroupOID='H'><ItemGroupData ItemGroupOID='G'><ItemData ItemOID='I'>"
                       "<FormData FormOID='F'/></ItemData></ItemGroupData></ItemGroupData>"
                       "</StudyEventData></SubjectData></ClinicalData>"),
       "d.xml holds clinical data the item table cannot represent: FormData inside ItemData is "
       "not supported"},
      {"FormData inside ItemData inside FormData",
       in_form("<ItemData ItemOID='I'><FormData FormOID='F'/></ItemData>"),
       "d.xml holds clinical data the item table cannot represent: nested FormData is not "
       "supported"},
      {"ClinicalData with no items",
       odm_root_around(meta + "<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>"), "no rows"},
  });
}

// The checks of an ItemData's end run in a fixed order, so that an item
// breaking several rules reports the first.
TEST(OdmWalk, ItemValues) {
  // White space inside a Value is kept, while line ends around the Value element are not counted
  // as text. In the case of text in pieces, the blank, the letter a, the reference for B, the
  // CDATA section and the last blank join to " aB<c> ". For the order of checks, two cases break
  // two rules each: a foreign Value child is reported before the clash of attribute and child, and
  // a bad IsNull before a doubled ItemName.
  expect_cases({
      {"empty Value attribute", in_form("<ItemData ItemOID='I' Value=''/>"), "I  true false"},
      {"no value", in_form("<ItemData ItemOID='I'/>"), "I - false false"},
      {"text in pieces",
       in_form("<ItemData ItemOID='I'>\n <Value> a&#x42;<![CDATA[<c>]]> </Value>\n</ItemData>"),
       "I  aB<c>  true false"},
      {"empty Value child", in_form("<ItemData ItemOID='I'><Value/></ItemData>"), "I  true false"},
      {"text outside the value", in_form("<ItemData ItemOID='I'>x<Value>a</Value></ItemData>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: contains text "
       "outside its value"},
      {"foreign Value child before the attribute rule",
       in_form("<ItemData ItemOID='I' Value='1'><x:Value>a</x:Value></ItemData>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: Value child is "
       "in an unsupported namespace"},
      {"prefixed Value attribute", in_form("<ItemData ItemOID='I' x:Value='1'/>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: Value attribute "
       "is in an unsupported namespace"},
      {"attribute and child",
       in_form("<ItemData ItemOID='I' Value='1'><Value>a</Value></ItemData>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: has attribute and "
       "child values"},
      {"two Value children",
       in_form("<ItemData ItemOID='I'><Value>a</Value><Value>b</Value></ItemData>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: has multiple "
       "Value children"},
      {"Value with an element", in_form("<ItemData ItemOID='I'><Value>a<b/></Value></ItemData>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: Value contains "
       "child elements"},
      {"other children passed over",
       in_form("<ItemData ItemOID='I'><Note>n</Note><Value>a</Value></ItemData>"),
       "I a true false"},
      {"IsNull Yes", in_form("<ItemData ItemOID='I' IsNull='Yes'/>"), "I - false true"},
      {"empty IsNull", in_form("<ItemData ItemOID='I' IsNull=''/>"),
       "ItemData in d.xml has the unsupported IsNull value ''"},
      {"null with a value", in_form("<ItemData ItemOID='I' IsNull='true' Value='1'/>"),
       "the ItemData I in d.xml holds a value the item table cannot represent: is null and "
       "contains a value"},
      {"missing ItemOID", in_form("<ItemData Value='1'/>"),
       "ItemData in d.xml requires a non-empty ItemOID"},
      {"nested ItemData", in_form("<ItemData ItemOID='I'><ItemData ItemOID='J'/></ItemData>"),
       "d.xml holds clinical data the item table cannot represent: nested ItemData is not "
       "supported"},
      {"ItemName twice after the value checks",
       in_form("<ItemData ItemOID='I' x:ItemName='a' xml:ItemName='b' IsNull='maybe'/>"),
       "ItemData in d.xml has the unsupported IsNull value 'maybe'"},
      {"ItemName twice", in_form("<ItemData ItemOID='I' x:ItemName='a' xml:ItemName='b'/>"),
       "d.xml has more than one namespaced attribute named ItemName"},
  });
}

// An item needs either a form with exactly one group around it, or no form and exactly two groups.
// One group too many inside a form fails just like one too few without a form.
TEST(OdmWalk, LayoutsOfFormsAndGroups) {
  const std::string meta(kMetadata);
  // Wraps a fragment in one subject and one event, leaving form and groups to the case, unlike
  // in_form, which fixes both.
  const auto in_event = [&meta](std::string_view body) {
    return odm_root_around(meta +
                           "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData "
                           "SubjectKey='1'><StudyEventData StudyEventOID='E'>" +
                           std::string(body) + "</StudyEventData></SubjectData></ClinicalData>");
  };
  const std::string shape_failure =
      "d.xml holds clinical data the item table cannot represent: ItemData requires FormData "
      "plus one ItemGroupData, or two ItemGroupData ancestors without FormData";
  // The last case lacks a subject, an event and the ItemOID at once. It reports the missing
  // context, so that check runs before the one on the OID.
  expect_cases({
      {"ItemData directly in FormData",
       in_event("<FormData FormOID='F'><ItemData ItemOID='I'/></FormData>"), shape_failure},
      {"FormData and two groups",
       in_event(
           "<FormData FormOID='F'><ItemGroupData ItemGroupOID='H'><ItemGroupData "
           "ItemGroupOID='G'><ItemData ItemOID='I'/></ItemGroupData></ItemGroupData></FormData>"),
       shape_failure},
      {"one group without FormData",
       in_event("<ItemGroupData ItemGroupOID='G'><ItemData ItemOID='I'/></ItemGroupData>"),
       shape_failure},
      {"no subject before the ItemOID rule",
       odm_root_around(meta + "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><ItemGroupData "
                              "ItemGroupOID='G'><ItemData/></ItemGroupData></ClinicalData>"),
       "d.xml holds clinical data the item table cannot represent: ItemData requires subject and "
       "event context"},
  });
  // Columns FormOID to ItemGroupName: the two-group layout takes the form
  // from the outer group, with no layout, status or queries.
  const std::vector<std::size_t> form_and_group = {13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  // The outer group H supplies FormOID, FormRepeatKey and FormName as "H 2 Outer". The four form
  // columns that a group cannot fill stay null, and the inner group G fills the last three as "G 3
  // Group".
  EXPECT_EQ(
      walk_outcome(in_event("<ItemGroupData ItemGroupOID='H' ItemGroupRepeatKey='2'><ItemGroupData "
                            "ItemGroupOID='G' ItemGroupRepeatKey='3'><ItemData ItemOID='I'/>"
                            "</ItemGroupData></ItemGroupData>"),
                   form_and_group),
      "H 2 Outer - - - - G 3 Group");
  // The form fills all seven of its columns here. The group's own x:ItemGroupName gives "named"
  // instead of "Group" from the metadata, and its absent repeat key stays null.
  EXPECT_EQ(
      walk_outcome(in_event("<FormData FormOID='F' FormRepeatKey='1' x:FormLayoutOID='L' "
                            "x:Status='s' x:WorkflowStatus='w' x:OpenQueries='0'><ItemGroupData "
                            "ItemGroupOID='G' x:ItemGroupName='named'><ItemData ItemOID='I'/>"
                            "</ItemGroupData></FormData>"),
                   form_and_group),
      "F 1 Form L s w 0 G - named");
}

// Names come from the definitions registered before the row, under the
// ClinicalData's study and metadata version; an explicit name wins.
TEST(OdmWalk, NamesAndContextColumns) {
  // The first MetaDataVersion is empty and the item's name arrives after the ClinicalData. The row
  // is built before that, so the event, form, group and item names are all null and "Late" does
  // not reach back. Opening S and M a second time is accepted.
  const std::string later_definition = odm_root_around(
      "<Study OID='S'><MetaDataVersion OID='M'/></Study>"
      "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData SubjectKey='1'>"
      "<StudyEventData StudyEventOID='E'><FormData FormOID='F'><ItemGroupData "
      "ItemGroupOID='G'><ItemData ItemOID='I'/></ItemGroupData></FormData>"
      "</StudyEventData></SubjectData></ClinicalData>"
      "<Study OID='S'><MetaDataVersion OID='M'><ItemDef OID='I' Name='Late'/>"
      "</MetaDataVersion></Study>");
  EXPECT_EQ(walk_outcome(later_definition, {9, 15, 22, 25}), "- - - -");
  const std::string document = odm_root_around(
      std::string(kMetadata) +
          "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData SubjectKey='K' "
          "x:StudySubjectID='ID' x:Status='on'><StudyEventData StudyEventOID='E' "
          "StudyEventRepeatKey='2' x:EventName='Named' x:StartDate='2020' x:Status='done' "
          "x:WorkflowStatus='wf'><FormData FormOID='F'><ItemGroupData ItemGroupOID='G' "
          "TransactionType='Upsert'><ItemData ItemOID='I' Value='1'/><ItemData ItemOID='I' "
          "x:ItemName='Own'/></ItemGroupData></FormData></StudyEventData></SubjectData>"
          "</ClinicalData>",
      "FileOID='' ODMVersion='1.3.2'");
  // The empty FileOID shows as two spaces after the version, so an empty attribute is kept as a
  // text and not turned into null. Both items share the whole context; just the item name differs,
  // "Item" from the metadata and "Own" from the attribute, next to the ordinals 1 and 2.
  EXPECT_EQ(walk_outcome(document, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 23, 25, 29}),
            "1.3.2  S M K ID on E 2 Named 2020 done wf Upsert Item 1; "
            "1.3.2  S M K ID on E 2 Named 2020 done wf Upsert Own 2");
  // Without the root attributes, the version falls back to "1.3" from the namespace and FileOID is
  // null, in contrast to the empty one above.
  EXPECT_EQ(walk_outcome(in_form("<ItemData ItemOID='I'/>"), {0, 1, 9, 15, 22}),
            "1.3 - Visit Form Group");
}

// Rows under a group, its sibling, a two-group layout in the next event
// and a second subject: each row's context columns are those open around
// it, however many rows share them.
TEST(OdmWalk, ContextColumnsFollowEveryChangeOfContext) {
  // The four changes each catch a different leftover. The second group alters just its repeat key.
  // The next event has no FormData, so F must give way to the outer group H. The second subject
  // has no repeat keys, so the values of earlier events, forms and groups must turn back to null.
  const std::string document = odm_root_around(
      std::string(kMetadata) +
      "<ClinicalData StudyOID='S' MetaDataVersionOID='M'><SubjectData SubjectKey='1'>"
      "<StudyEventData StudyEventOID='E'><FormData FormOID='F' FormRepeatKey='1'>"
      "<ItemGroupData ItemGroupOID='G' ItemGroupRepeatKey='1'><ItemData ItemOID='I' Value='a'/>"
      "<ItemData ItemOID='I' Value='b'/></ItemGroupData>"
      "<ItemGroupData ItemGroupOID='G' ItemGroupRepeatKey='2'><ItemData ItemOID='I' Value='c'/>"
      "</ItemGroupData></FormData></StudyEventData>"
      "<StudyEventData StudyEventOID='E' StudyEventRepeatKey='2'><ItemGroupData "
      "ItemGroupOID='H' ItemGroupRepeatKey='1'><ItemGroupData ItemGroupOID='G'><ItemData "
      "ItemOID='I' Value='d'/></ItemGroupData></ItemGroupData></StudyEventData></SubjectData>"
      "<SubjectData SubjectKey='2'><StudyEventData StudyEventOID='E'><FormData FormOID='F'>"
      "<ItemGroupData ItemGroupOID='G'><ItemData ItemOID='I' Value='e'/></ItemGroupData>"
      "</FormData></StudyEventData></SubjectData></ClinicalData>");
  EXPECT_EQ(walk_outcome(document, {4, 8, 13, 14, 15, 20, 21, 26}),
            "1 - F 1 Form G 1 a; 1 - F 1 Form G 1 b; 1 - F 1 Form G 2 c; "
            "1 2 H 1 Outer G - d; 2 - F - Form G - e");
}

// The root is level 1, so the loops start at 2 and nested(64) holds 63 elements inside it. The
// ClinicalData beside them keeps the accepted document from failing for want of clinical data.
TEST(OdmWalk, DepthLimitOfTheInMemoryRead) {
  const auto nested = [](int depth) {
    std::string body;
    for (int level = 2; level <= depth; ++level) body += "<a>";
    for (int level = 2; level <= depth; ++level) body += "</a>";
    return odm_root_around("<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>" + body);
  };
  EXPECT_EQ(walk_outcome(nested(64)), "no rows");
  EXPECT_EQ(walk_outcome(nested(65)), "d.xml exceeds a read limit: XML depth exceeds 64");
}

TEST(OdmWalk, InMemoryReadsAtMost256MiB) {
  std::string document = odm_root_around("<ClinicalData StudyOID='S' MetaDataVersionOID='M'/>");
  // Blanks after the root's end tag are legal XML, so the document can be filled up to the exact
  // limit of 268435456 bytes without changing its content. One more blank is then refused for size
  // alone.
  document.resize(kOdmItemsDocumentBytes, ' ');
  EXPECT_EQ(walk_outcome(document), "no rows");
  document.push_back(' ');
  EXPECT_EQ(walk_outcome(document), "d.xml exceeds a read limit: ODM XML exceeds 268435456 bytes");
}

// The walk over a reader of its own, as read_odm uses it, with limits
// handed to the table: a failed append ends the read.
TEST(OdmWalk, TableLimitsEndTheRead) {
  // The second item is the one that does not fit: the first row is admitted, the next append
  // fails, and that error comes back from the read in place of a table with one row.
  ClinicalItemLimits limits;
  limits.rows = 1;
  const std::string document = in_form("<ItemData ItemOID='I'/><ItemData ItemOID='I'/>");
  auto table = read_odm_clinical_data(new_odm_xml_reader(document, std::nullopt, 64), limits);
  ASSERT_FALSE(table.has_value());
  // odm_read_error_text gives the error's own words without a file name, so there is no "d.xml" in
  // this message.
  EXPECT_EQ(odm_read_error_text(table.error()), "ODM items exceed 1 table rows");
}

// The walk has the reader leave white space outside a Value uncopied: it
// must still count in its text node and place every later fault as the
// events pulled with all their text do, over a small input and over one the
// tokenizer parses on a thread of its own.
TEST(OdmWalk, WhiteSpacePassedOverCountsAndPlacesLikeText) {
  // Pulls events until the first error or the end of the document and applies no ODM rule on the
  // way. The cases compared with it must therefore fail as XML, not by their ODM content, or the
  // two functions would report different faults.
  const auto pulled_failure = [](const std::string& document) -> std::string {
    OdmXmlReader reader = new_odm_xml_reader(document, std::nullopt, 64);
    for (;;) {
      auto event = next_xml_event(reader);
      if (!event) return odm_read_error_text(event.error());
      if (event->kind == XmlEventKind::Eof) return "none";
    }
  };
  // The same document through the whole walk, with its error rendered by the same function, so the
  // two texts can be compared directly.
  const auto walk_failure = [](const std::string& document) -> std::string {
    auto table = read_odm_clinical_items(document);
    return table ? "none" : odm_read_error_text(table.error());
  };
  // White space of `bytes` raw bytes, line ends of both kinds among spaces.
  const auto blanks = [](std::size_t bytes) {
    std::string out;
    while (out.size() + 12 <= bytes) out += "\r\n  \t \n      ";
    // Brings the result to exactly `bytes`, whatever length the repeated pattern stopped at. The
    // token limit below is tested to the byte and depends on this.
    out.resize(bytes, ' ');
    return out;
  };
  // 5 << 19 is 2,621,440 bytes. One case uses it twice, as separate text nodes on either side of
  // an item, and each stays well below the limit of 9,999,999 for one node.
  const std::string large = blanks(5u << 19);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"']]>' after white space", in_form(blanks(40) + "a]]>b<ItemData ItemOID='I'/>")},
      {"bad tag after white space", in_form(blanks(40) + "<1x/>")},
      {"bad tag after much white space",
       in_form(large + "<ItemData ItemOID='I'/>" + large + "<1x/>")},
      {"unclosed tag after white space", in_form(blanks(40) + "<ItemData ItemOID='I'")},
      {"wrong end tag after white space", in_form(blanks(40) + "</FormData>")},
      {"bad reference after white space", in_form(blanks(40) + "&bad;")},
  };
  for (const auto& [name, document] : cases) {
    // The expected text is the plain pull's own error rather than a literal, so the check holds
    // the walk to the same fault as the reader reports when no text is passed over.
    EXPECT_EQ(walk_failure(document), pulled_failure(document)) << name;
  }
  // "&amp;" is five raw bytes, so the node is exactly kXmlTokenLimit bytes long. It would be
  // shorter if references or line ends were counted after they are resolved, and the extra "x"
  // below would then still fit.
  const std::string at_limit = blanks(kXmlTokenLimit - 5) + "&amp;";
  // The node stands in the group outside an ItemData, where even text that is not blank, such as
  // this "&", is no fault.
  EXPECT_EQ(walk_failure(in_form(at_limit)), "none");
  EXPECT_EQ(walk_failure(in_form(at_limit + "x")), "XML text node exceeds 9999999 bytes");
  // A Value's white space is its text, also under a prefix of the ODM
  // namespace.
  expect_cases({
      {"white space of a Value",
       in_form("<ItemData ItemOID='I'>" + blanks(13) + "<Value>\n \r\n</Value>" + blanks(13) +
               "</ItemData><ItemData ItemOID='I' xmlns:o='http://www.cdisc.org/ns/odm/v1.3'>"
               "<o:Value>\t \n</o:Value></ItemData>"),
       "I \n \n true false; I \t \n true false"},
  });
}

}  // namespace
}  // namespace quelt
