/*
 * Builds the whole document in one string: fixed metadata first, then subjects until the size is
 * reached. The size is tested only before a subject and before a visit, so a visit is written
 * whole and the result ends slightly above the target. The closing tags are written
 * unconditionally, which keeps the XML well formed wherever the loops stop. The same target gives
 * the same bytes and row count.
 */
#include "odm/odm_snapshot.h"

#include <fmt/format.h>

namespace quelt::bench {

OdmSnapshot odm_snapshot(std::uint64_t target_bytes) {
  OdmSnapshot snapshot;
  std::string& out = snapshot.document;
  // The extra 4096 bytes leave room for the last visit and the closing tags, which go past the
  // target.
  out.reserve(target_bytes + 4096);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ODM xmlns=\"http://www.cdisc.org/ns/odm/v1.3\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "FileType=\"Snapshot\" FileOID=\"BENCH\" CreationDateTime=\"2024-01-01T00:00:00\" "
      "ODMVersion=\"1.3.2\">\n"
      "  <Study OID=\"ST1\"><GlobalVariables><StudyName>Bench</StudyName>"
      "<StudyDescription>Synthetic</StudyDescription><ProtocolName>B</ProtocolName></GlobalVariables>\n"
      "  <MetaDataVersion OID=\"MDV1\" Name=\"v1\">\n";
  for (int visit = 1; visit <= 4; ++visit) {
    out += fmt::format(
        "    <StudyEventDef OID=\"SE.V{0}\" Name=\"Visit {0}\" Repeating=\"No\" Type=\"Scheduled\">"
        "<FormRef FormOID=\"F.LB\" Mandatory=\"Yes\"/></StudyEventDef>\n",
        visit);
  }
  out +=
      "    <FormDef OID=\"F.LB\" Name=\"Laboratory\" Repeating=\"Yes\">"
      "<ItemGroupRef ItemGroupOID=\"IG.LB\" Mandatory=\"Yes\"/></FormDef>\n"
      "    <ItemGroupDef OID=\"IG.LB\" Name=\"Lab results\" Repeating=\"Yes\">";
  for (int item = 0; item < 10; ++item) {
    out += fmt::format("<ItemRef ItemOID=\"IT.{}\" Mandatory=\"No\"/>", item);
  }
  out += "</ItemGroupDef>\n";
  // Forty items are defined, but the group refers only to IT.0 to IT.9.
  for (int item = 0; item < 40; ++item) {
    out += fmt::format(
        "    <ItemDef OID=\"IT.{0}\" Name=\"ITEM{0}\" DataType=\"text\" Length=\"20\">"
        "<Question><TranslatedText xml:lang=\"en\">Question {0} &amp; more</TranslatedText></Question>"
        "</ItemDef>\n",
        item);
  }
  out += "  </MetaDataVersion></Study>\n  <ClinicalData StudyOID=\"ST1\" MetaDataVersionOID=\"MDV1\">\n";
  std::uint64_t subject = 0;
  // A target smaller than the metadata leaves ClinicalData empty and the row count 0.
  while (out.size() < target_bytes) {
    out += fmt::format("    <SubjectData SubjectKey=\"SUBJ-{:06}\">\n", ++subject);
    for (int visit = 1; visit <= 4 && out.size() < target_bytes; ++visit) {
      out += fmt::format(
          "      <StudyEventData StudyEventOID=\"SE.V{0}\"><FormData FormOID=\"F.LB\" "
          "FormRepeatKey=\"{0}\">\n",
          visit);
      for (int group = 1; group <= 5; ++group) {
        out += fmt::format("        <ItemGroupData ItemGroupOID=\"IG.LB\" ItemGroupRepeatKey=\"{}\">\n",
                           group);
        for (int item = 0; item < 8; ++item) {
          // Subject 42, item 4, visit 1 and group 3 give "298.3".
          out += fmt::format(
              "          <ItemData ItemOID=\"IT.{}\" Value=\"{}.{}\"/>\n", item, subject * 7 + item,
              visit * group);
        }
        // The value is element text here, with references and a CRLF that an XML parser must turn
        // into a single LF.
        out += "          <ItemData ItemOID=\"IT.9\"><Value>text &lt;5&gt; with a\r\nline end</Value></ItemData>\n";
        out += "        </ItemGroupData>\n";
        // Eight attribute values plus the one element value; keep this in step with the rows
        // written above, as readers' row counts are checked against it.
        snapshot.items += 9;
      }
      out += "      </FormData></StudyEventData>\n";
    }
    out += "    </SubjectData>\n";
  }
  out += "  </ClinicalData>\n</ODM>\n";
  return snapshot;
}

}  // namespace quelt::bench
