// The public ODM examples: each file's outcome, and the rows of every file
// that reads compared cell by cell with an extraction written apart from the
// reader, over Python's ElementTree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/odm_xml/items/clinical_items.h"
#include "core/diagnostic/message_template.h"
#include "core/odm_source/odm_read_diagnostic.h"
#include "support/python_oracle.h"

namespace quelt {
namespace {

// Prints one line per ItemData row: the 29 texts of the item table in
// column order, each as the hex of its UTF-8 bytes or "-" for null, then
// the row's ordinal; tab-separated.
constexpr char kElementTreeRows[] = R"PY(
import sys
import xml.etree.ElementTree as ET

path = open(sys.argv[1], encoding="utf-8").read().strip()
VERSIONS = {"http://www.cdisc.org/ns/odm/v1.3": "1.3", "http://www.cdisc.org/ns/odm/v2.0": "2.0"}
SKIPPED = {"Signature", "AdminData", "Annotation", "AuditRecord", "ReferenceData"}
KINDS = {"StudyEventDef": "event", "FormDef": "form", "ItemGroupDef": "group", "ItemDef": "item"}

def split(tag):
    if tag.startswith("{"):
        uri, local = tag[1:].split("}", 1)
        return uri, local
    return None, tag

def prefixed(element, name):
    values = [v for k, v in element.attrib.items() if k.startswith("{") and split(k)[1] == name]
    return values[0] if values else None

root_ns = None
version = file_oid = None
study = mdv = clinical = subject = event = form = None
groups = []
definitions = {}
skip_depth = 0
rows = []

def name_of(explicit, kind, oid):
    if explicit is not None:
        return explicit
    return definitions.get((kind, clinical[0], clinical[1], oid))

def row_of(item):
    values = [c for c in item if c.tag == "{%s}Value" % root_ns]
    value = item.get("Value")
    if value is None and len(values) == 1:
        value = values[0].text or ""
    is_null = (item.get("IsNull") or "false").lower() in ("1", "true", "yes")
    g = groups[-1]
    if form is not None:
        f = (form.get("FormOID"), form.get("FormRepeatKey"),
             name_of(prefixed(form, "FormName"), "form", form.get("FormOID")),
             prefixed(form, "FormLayoutOID"), prefixed(form, "Status"),
             prefixed(form, "WorkflowStatus"), prefixed(form, "OpenQueries"))
    else:
        o = groups[0]
        f = (o.get("ItemGroupOID"), o.get("ItemGroupRepeatKey"),
             name_of(prefixed(o, "ItemGroupName"), "group", o.get("ItemGroupOID")),
             None, None, None, None)
    return [version, file_oid, clinical[0], clinical[1],
            subject.get("SubjectKey"), prefixed(subject, "StudySubjectID"), prefixed(subject, "Status"),
            event.get("StudyEventOID"), event.get("StudyEventRepeatKey"),
            name_of(prefixed(event, "EventName"), "event", event.get("StudyEventOID")),
            prefixed(event, "StartDate"), prefixed(event, "Status"), prefixed(event, "WorkflowStatus"),
            *f,
            g.get("ItemGroupOID"), g.get("ItemGroupRepeatKey"),
            name_of(prefixed(g, "ItemGroupName"), "group", g.get("ItemGroupOID")),
            g.get("TransactionType"), item.get("ItemOID"),
            name_of(prefixed(item, "ItemName"), "item", item.get("ItemOID")),
            value, "true" if value is not None else "false", "true" if is_null else "false"]

for action, element in ET.iterparse(path, events=("start", "end")):
    uri, local = split(element.tag)
    if root_ns is None:
        root_ns = uri
        version = element.get("ODMVersion") or VERSIONS[uri]
        file_oid = element.get("FileOID")
        continue
    if skip_depth:
        skip_depth += 1 if action == "start" else -1
        continue
    if uri != root_ns:
        continue
    if local in SKIPPED:
        skip_depth = 1
        continue
    if action == "start":
        if local == "Study" and clinical is None:
            study = element.get("OID")
        elif local == "MetaDataVersion" and clinical is None:
            mdv = element.get("OID")
        elif local in KINDS and clinical is None:
            definitions.setdefault((KINDS[local], study, mdv, element.get("OID")), element.get("Name"))
        elif local == "ClinicalData":
            clinical = (element.get("StudyOID"), element.get("MetaDataVersionOID"))
        elif local == "SubjectData":
            subject = element
        elif local == "StudyEventData":
            event = element
        elif local == "FormData":
            form = element
        elif local == "ItemGroupData":
            groups.append(element)
    else:
        if local == "ItemData" and clinical is not None:
            rows.append(row_of(element))
        elif local == "ClinicalData":
            clinical = None
        elif local == "SubjectData":
            subject = None
        elif local == "StudyEventData":
            event = None
        elif local == "FormData":
            form = None
        elif local == "ItemGroupData":
            groups.pop()
        elif local == "Study" and clinical is None:
            study = None
        elif local == "MetaDataVersion" and clinical is None:
            mdv = None

for ordinal, row in enumerate(rows, 1):
    cells = ["-" if v is None else v.encode("utf-8").hex() for v in row]
    print("\t".join(cells + [str(ordinal)]))
)PY";

// `name` is a path below the odm folder, such as "examples-2.0/Atlas_QS_ODMv2.xml", without a
// leading slash. The view is copied into a std::string so that + can join it to the rest.
std::string testdata_path(std::string_view name) {
  return std::string(QUELT_TESTDATA) + "/odm/" + std::string(name);
}

// Binary mode keeps line ends as they are stored, so the reader gets the same bytes that the
// Python script parses from the same path. A path that cannot be opened is not reported here:
// nothing is copied from the stream and the result is an empty string.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Hex keeps tabs and line ends inside a value from being taken for the separators of the row
// format. The digits are lower case because Python's bytes.hex() writes them so, and the two texts
// are compared byte for byte.
std::string hex_of(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    // The cast comes before the shift because char may be signed: the byte 0xC3 would otherwise be
    // negative and index before the digits. With it, 0xC3 >> 4 is 12 and 0xC3 & 15 is 3, which
    // gives "c3".
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// The table in the oracle's form.
std::string oracle_rows_text(const ColumnTable& table) {
  std::string out;
  // Each row ends with a line end, the last one too, as Python's print leaves it. A table without
  // rows gives an empty string, which is also what the script prints when it finds no ItemData.
  for (std::uint64_t row = 0; row < table.rows(); ++row) {
    // Columns 0 to 28 are the texts, in the order of the list that row_of returns in the script;
    // column 29 is the ordinal, written apart below. A column added or moved in the table has to
    // be moved in both places.
    for (std::size_t column = 0; column < 29; ++column) {
      const CellRef cell = read_table_cell(table, row, column).value();
      const auto* text = std::get_if<std::string_view>(&cell);
      // A null cell holds no string_view, so get_if returns a null pointer and the cell becomes
      // "-". Hex has no "-", so null cannot be confused with a text, and an empty text stays apart
      // from both as an empty field between two tabs.
      out += text ? hex_of(*text) : "-";
      out += '\t';
    }
    // The ordinal is written as a plain decimal number, as str(ordinal) does in the script.
    // std::get throws if the cell holds something other than an int64, so a null ordinal ends the
    // test instead of being printed as a value.
    out += std::to_string(std::get<std::int64_t>(read_table_cell(table, row, 29).value()));
    out += '\n';
  }
  return out;
}

// One expected result per file. The two forms of `outcome` share a field because a file either
// reads or fails, and the test builds the matching text for whichever happened.
struct RealFile {
  const char* name;
  // "rows N", or the message of the failure.
  const char* outcome;
};

TEST(OdmRealFiles, OutcomesAndRowsAgainstElementTree) {
  // Without the data folder the test is skipped rather than failed. A folder that exists but lacks
  // one of the files is not skipped: that file then goes through the loop as empty input.
  if (!std::filesystem::is_directory(std::string(QUELT_TESTDATA) + "/odm")) {
    GTEST_SKIP() << "no shared test data";
  }
  const RealFile files[] = {
      {"examples-1.3.2/odmlib-odm-data-snapshot.xml", "rows 165"},
      {"examples-1.3.2/odmlib_examples-cdash-odm-source.xml", "rows 27"},
      {"examples-1.3.2/odmlib-test_clinical_data_01.xml", "rows 10"},
      // Metadata only, but first of all a transactional document.
      {"examples-1.3.2/cdisc-MetaData_1_3_2_extra_languages.xml",
       "d.xml is not a snapshot: ODM declares FileType Transactional"},
      {"examples-1.3.2/odmlib-cdash-odm-test-metadata.xml", "d.xml holds no ClinicalData"},
      {"examples-1.3.2/cdisc-Hypercholesterolemia_CV_Risk_factors_FH_CRF_1_3_2.xml", "rows 28"},
      {"dataset-xml-1.0/ae.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires subject and "
       "event context"},
      {"dataset-xml-1.0/dm.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires subject and "
       "event context"},
      {"dataset-xml-1.0/lb.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires subject and "
       "event context"},
      {"examples-2.0/Atlas_QS_ODMv2.xml", "rows 6"},
      {"examples-2.0/CDASH_1-1_MH_Example_Stroke_LungDisease_IBD_CancerHistory.xml", "rows 16"},
      {"examples-2.0/Chronic_Low_Back_Pain_example.xml", "rows 8"},
      // Four ItemGroupData around an item; one without FormData.
      {"examples-2.0/Columbia-Suicide_Severity_Scale_ODMv2.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires FormData plus "
       "one ItemGroupData, or two ItemGroupData ancestors without FormData"},
      {"examples-2.0/Data_Retrieval_From_FHIR_in_ODM.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires FormData plus "
       "one ItemGroupData, or two ItemGroupData ancestors without FormData"},
      {"examples-2.0/Demographics_RACE_check_all_that_apply.xml",
       "d.xml holds clinical data the item table cannot represent: ItemData requires FormData plus "
       "one ItemGroupData, or two ItemGroupData ancestors without FormData"},
      {"examples-2.0/Hypercholesterolemia_CV_Risk_factors_FH_CRF_alternative_ValueLists.xml",
       "rows 72"},
      {"examples-2.0/RepeatingIG-UC-D-Example.xml", "rows 13"},
  };
  for (const RealFile& file : files) {
    const std::string path = testdata_path(file.name);
    // The bytes are a temporary that is gone after this statement, while the table is still read
    // further down, so its cells must not depend on them.
    auto table = read_odm_clinical_items(file_bytes(path));
    if (!table) {
      // The failure is rendered under the fixed name "d.xml", not under the real one, which is why
      // the expected messages name d.xml for every file. A file expected to give "rows N" that
      // fails instead shows its message here against that count.
      EXPECT_EQ(
          diagnostic_message(odm_read_error_diagnostic(OdmReadFailure{table.error(), "d.xml", {}})),
          file.outcome)
          << file.name;
      // A failed read has no rows to set against the script, so only the message is checked for
      // such a file.
      continue;
    }
    // A file that was expected to fail but reads is caught here, because "rows N" then meets a
    // failure message. The check does not stop the test, so the cells are still compared below and
    // show which rows differ.
    EXPECT_EQ("rows " + std::to_string(table->rows()), file.outcome) << file.name;
    // The script opens the file named by its first argument and takes the document's path from
    // that file's text. It then parses the document itself, so none of its rows pass through the
    // reader under test.
    const std::optional<std::string> oracle = testing::run_python(kElementTreeRows, path);
    // This has to be an ASSERT because the next line dereferences the result. It ends the whole
    // test, so the files after this one are not checked when Python gives no output.
    ASSERT_TRUE(oracle.has_value()) << file.name;
    EXPECT_EQ(oracle_rows_text(*table), *oracle) << file.name;
  }
}

}  // namespace
}  // namespace quelt
