#include "core/odm_source/odm_read_diagnostic.h"

#include <gtest/gtest.h>

#include "core/diagnostic/engine_refusal.h"

namespace quelt {
namespace {

namespace r = odm_read_error;

std::string odm_context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

Diagnostic read(OdmReadError error, std::optional<std::string> dataset = std::nullopt) {
  return odm_read_error_diagnostic(OdmReadFailure{std::move(error), "odm.xml", std::move(dataset)});
}

TEST(OdmReadDiagnostic, InputReadsCarryDatasetAndPath) {
  const r::MetadataConflict conflict{OdmDefinitionKind::Item, "S1", "V1", "IT.AGE"};
  const Diagnostic input = read(conflict, "DM");
  EXPECT_EQ(input.code, DiagnosticKind::OdmSourceMetadataConflict);
  EXPECT_EQ(input.spec_paths, std::vector<std::string>{"input.DM.path"});
  EXPECT_EQ(odm_context_json(input),
            R"({"dataset":"DM","definition":"item","metadata_version":"V1","oid":"IT.AGE",)"
            R"("path":"odm.xml","study":"S1"})");
  EXPECT_EQ(odm_read_error_text(conflict), "conflicting item definition for S1/V1/IT.AGE");

  const Diagnostic direct = read(conflict);
  EXPECT_TRUE(direct.spec_paths.empty());
  EXPECT_EQ(direct.context.find("dataset"), nullptr);
  EXPECT_FALSE(direct.source_span.has_value());
  EXPECT_FALSE(direct.operand_route.has_value());
}

TEST(OdmReadDiagnostic, UnreadableSourceAndInvalidOption) {
  const Diagnostic unreadable = read(r::SourceUnreadable{"denied"}, "DM");
  EXPECT_EQ(unreadable,
            new_failure_diagnostic(FailureStep::Ingest, FailureCode::ResourceUnreadable));
  EXPECT_EQ(odm_context_json(unreadable), R"({"code":"resource_unreadable","step":"ingest"})");

  const Diagnostic option = read(r::OptionInvalid{"max_xml_depth", 1, 0}, "DM");
  EXPECT_EQ(option.code, DiagnosticKind::OdmSourceOptionInvalid);
  EXPECT_EQ(option.spec_paths, std::vector<std::string>{"max_xml_depth"});
  EXPECT_EQ(odm_context_json(option), R"({"minimum":1,"value":0})");
  EXPECT_EQ(odm_read_error_text(r::OptionInvalid{"max_xml_depth", 1, 0}),
            "max_xml_depth must be at least 1");
}

TEST(OdmReadDiagnostic, ReasonsAreTheTextsOfNestedProblems) {
  EXPECT_EQ(odm_context_json(read(r::DoctypeUnsupported{})),
            R"({"path":"odm.xml","reason":"DOCTYPE declarations are not supported"})");
  EXPECT_EQ(read(r::EncodingUnsupported{"latin1"}).code, DiagnosticKind::OdmSourceXmlUnsupported);
  EXPECT_EQ(read(r::EncodingUnsupported{"latin1"}).context.find("reason")->as_string(),
            "ODM XML must be encoded as UTF-8, not latin1");

  const r::ValueUnsupported value{"IT.X", OdmValueProblem::NullWithValue};
  EXPECT_EQ(odm_context_json(read(value)),
            R"({"item":"IT.X","path":"odm.xml","reason":"is null and contains a value"})");
  EXPECT_EQ(odm_read_error_text(value), "ItemData \"IT.X\" is null and contains a value");

  EXPECT_EQ(odm_context_json(read(r::XmlMalformed{"unclosed tag", 120})),
            R"({"path":"odm.xml","position":120,"reason":"unclosed tag"})");
  EXPECT_EQ(odm_read_error_text(r::XmlMalformed{"unclosed tag", 120}),
            "malformed ODM XML: unclosed tag at byte 120");
  EXPECT_EQ(read(r::ReadLimitExceeded{{OdmLimitResource::Token, 1024, "attribute value"}})
                .context.find("reason")
                ->as_string(),
            "XML attribute value exceeds 1024 bytes");
  EXPECT_EQ(odm_context_json(read(r::NoClinicalData{})), R"({"path":"odm.xml"})");
  EXPECT_EQ(read(r::NotSnapshot{"ODM", "FileType", "Transactional"}).code,
            DiagnosticKind::OdmSourceTransactional);
}

TEST(OdmReadText, ErrorTexts) {
  EXPECT_EQ(odm_read_error_text(r::CompressionUnsupported{"xz"}),
            "ODM archive uses xz compression; only plain and gzip TAR archives are supported");
  EXPECT_EQ(odm_read_error_text(r::AttributeMissing{"ItemData", "ItemOID"}),
            "ItemData requires non-empty @ItemOID");
  EXPECT_EQ(odm_read_error_text(r::AttributeAmbiguous{"OID"}),
            "multiple namespaced attributes have local name \"OID\"");
  EXPECT_EQ(odm_read_error_text(r::AttributeInvalid{"ItemData", "IsNull", "Ja\"\n"}),
            "unsupported IsNull value \"Ja\\\"\\n\" on ItemData");
  EXPECT_EQ(odm_read_error_text(r::NotSnapshot{"ODM", "FileType", "Transactional"}),
            "ODM declares FileType Transactional, so the document is not a snapshot");
  EXPECT_EQ(odm_read_error_text(r::SourceUnreadable{"gone"}), "cannot read ODM source: gone");
  EXPECT_EQ(odm_read_error_text(r::ArchiveInvalid{"bad"}), "cannot read ODM archive: bad");
  EXPECT_EQ(odm_read_error_text(r::NoClinicalData{}), "the document has no ClinicalData");
}

TEST(OdmReadText, NestedProblemTexts) {
  namespace a = odm_archive_member;
  EXPECT_EQ(odm_archive_member_problem_text(a::MemberWithoutTar{}),
            "archive_member requires a TAR input");
  EXPECT_EQ(odm_archive_member_problem_text(a::NoSingleXmlMember{}),
            "TAR input must contain exactly one XML member or receive archive_member");
  EXPECT_EQ(odm_archive_member_problem_text(a::RepeatedMember{2, "odm.xml"}),
            "TAR input contains 2 entries named \"odm.xml\"");
  EXPECT_EQ(odm_archive_member_problem_text(a::UnsafeMemberPath{"../x"}),
            "unsafe TAR member path \"../x\"");
  EXPECT_EQ(odm_archive_member_problem_text(a::NotRegularFile{"d"}),
            "TAR member \"d\" is not a regular file");
  EXPECT_EQ(odm_archive_member_problem_text(a::SparseMember{"s\t"}),
            "TAR member \"s\\t\" is a sparse file, which is not supported");

  namespace d = odm_document;
  EXPECT_EQ(odm_document_problem_text(d::RootNotOdm{}), "document root must be ODM");
  EXPECT_EQ(odm_document_problem_text(d::UnsupportedNamespace{}),
            "unsupported ODM namespace (none)");
  EXPECT_EQ(odm_document_problem_text(d::UnsupportedNamespace{"urn:x"}),
            "unsupported ODM namespace \"urn:x\"");
  EXPECT_EQ(odm_document_problem_text(d::VersionConflict{"1.2"}),
            "ODMVersion \"1.2\" conflicts with namespace");
  EXPECT_EQ(odm_document_problem_text(d::NestedOdm{}), "document contains a nested ODM element");

  namespace l = odm_layout;
  EXPECT_EQ(odm_layout_problem_text(l::NestedElement{"Study"}), "nested Study is not supported");
  EXPECT_EQ(odm_layout_problem_text(l::MetaDataVersionOutsideStudy{}),
            "MetaDataVersion appears outside Study");
  EXPECT_EQ(odm_layout_problem_text(l::OutsideMetaDataVersion{"ItemDef"}),
            "ItemDef appears outside MetaDataVersion");
  EXPECT_EQ(odm_layout_problem_text(l::ItemDataWithoutSubject{}),
            "ItemData requires subject and event context");
  EXPECT_EQ(odm_layout_problem_text(l::ItemDataWithoutGroup{}),
            "ItemData requires FormData plus one ItemGroupData, or two ItemGroupData ancestors "
            "without FormData");
  EXPECT_EQ(odm_layout_problem_text(l::InsideItemData{"Foo"}),
            "Foo inside ItemData is not supported");
  EXPECT_EQ(odm_layout_problem_text(l::TypedItemData{"ItemDataString"}),
            "typed ItemData element ItemDataString is not supported; use ItemData");

  const char* limits[] = {
      "TAR input contains more than 7 members",
      "TAR member exceeds 7 bytes",
      "compressed TAR input expands beyond 7 bytes",
      "ODM XML exceeds 7 bytes",
      "ODM source exceeds 7 bytes",
      "XML depth exceeds 7",
      "XML name exceeds 7 bytes",
      "XML namespace declarations in scope exceed 7",
      "ODM items exceed 7 table rows",
      "ODM column name exceeds 7 bytes in one table batch",
      "ODM items exceed 7 bytes of text",
  };
  for (std::uint8_t resource = 0; resource < kOdmLimitResourceCount; ++resource) {
    EXPECT_EQ(odm_read_limit_text({static_cast<OdmLimitResource>(resource), 7, "name"}),
              limits[resource]);
  }
}

// Every variant reports its own kind.
TEST(OdmReadDiagnostic, KindOfEveryVariant) {
  const std::pair<OdmReadError, DiagnosticKind> cases[] = {
      {r::ArchiveInvalid{"x"}, DiagnosticKind::OdmSourceArchiveInvalid},
      {r::CompressionUnsupported{"xz"}, DiagnosticKind::OdmSourceCompressionUnsupported},
      {r::ArchiveMemberUnavailable{odm_archive_member::MemberWithoutTar{}},
       DiagnosticKind::OdmSourceArchiveMember},
      {r::ReadLimitExceeded{}, DiagnosticKind::OdmSourceLimitExceeded},
      {r::XmlMalformed{}, DiagnosticKind::OdmSourceXmlMalformed},
      {r::DoctypeUnsupported{}, DiagnosticKind::OdmSourceXmlUnsupported},
      {r::DocumentUnsupported{odm_document::RootNotOdm{}},
       DiagnosticKind::OdmSourceDocumentUnsupported},
      {r::LayoutUnsupported{odm_layout::ItemDataWithoutSubject{}},
       DiagnosticKind::OdmSourceLayoutUnsupported},
      {r::AttributeMissing{}, DiagnosticKind::OdmSourceAttributeMissing},
      {r::AttributeAmbiguous{}, DiagnosticKind::OdmSourceAttributeAmbiguous},
      {r::AttributeInvalid{}, DiagnosticKind::OdmSourceAttributeInvalid},
      {r::ValueUnsupported{}, DiagnosticKind::OdmSourceValueUnsupported},
  };
  for (const auto& [error, kind] : cases) {
    const Diagnostic d = read(error, "AE");
    EXPECT_EQ(d.code, kind) << error.index();
    EXPECT_EQ(d.context.find("path")->as_string(), "odm.xml");
    EXPECT_EQ(d.spec_paths, std::vector<std::string>{"input.AE.path"});
  }
}

}  // namespace
}  // namespace quelt
