#include "odm/odm_snapshot.h"

#include <fmt/format.h>

namespace quelt::bench {

std::string odm_snapshot(std::uint64_t target_bytes) {
  std::string out;
  out.reserve(target_bytes + 4096);
  out +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<ODM xmlns=\"http://www.cdisc.org/ns/odm/v1.3\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "FileType=\"Snapshot\" FileOID=\"BENCH\" CreationDateTime=\"2024-01-01T00:00:00\" "
      "ODMVersion=\"1.3.2\">\n"
      "  <Study OID=\"ST1\"><GlobalVariables><StudyName>Bench</StudyName>"
      "<StudyDescription>Synthetic</StudyDescription><ProtocolName>B</ProtocolName></GlobalVariables>\n"
      "  <MetaDataVersion OID=\"MDV1\" Name=\"v1\">\n";
  for (int item = 0; item < 40; ++item) {
    out += fmt::format(
        "    <ItemDef OID=\"IT.{0}\" Name=\"ITEM{0}\" DataType=\"text\" Length=\"20\">"
        "<Question><TranslatedText xml:lang=\"en\">Question {0} &amp; more</TranslatedText></Question>"
        "</ItemDef>\n",
        item);
  }
  out += "  </MetaDataVersion></Study>\n  <ClinicalData StudyOID=\"ST1\" MetaDataVersionOID=\"MDV1\">\n";
  std::uint64_t subject = 0;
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
          out += fmt::format(
              "          <ItemData ItemOID=\"IT.{}\" Value=\"{}.{}\"/>\n", item, subject * 7 + item,
              visit * group);
        }
        out += "          <ItemData ItemOID=\"IT.9\">text &lt;5&gt; with a\r\nline end</ItemData>\n";
        out += "        </ItemGroupData>\n";
      }
      out += "      </FormData></StudyEventData>\n";
    }
    out += "    </SubjectData>\n";
  }
  out += "  </ClinicalData>\n</ODM>\n";
  return out;
}

}  // namespace quelt::bench
