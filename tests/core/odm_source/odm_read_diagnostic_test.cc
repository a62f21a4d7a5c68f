/*
 * Checks how ODM read errors become diagnostics and plain texts. odm_read_error_diagnostic takes
 * one error with its path and optional dataset, while odm_read_failure_diagnostics takes an error
 * and a path and returns a list that may be empty. The plain texts come from odm_read_error_text
 * and the functions for nested problems, whose wording reappears as the reason in a diagnostic's
 * context. Expected strings are compared whole, so a change of wording, key or rule shows up here.
 */
#include "core/odm_source/odm_read_diagnostic.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_json.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/diagnostic/message_template.h"
#include "core/resource/resource_path.h"

namespace quelt {
namespace {

namespace r = odm_read_error;

// Compares the context as one JSON string, so an extra or lost key fails as surely as a wrong
// value. The expected strings list their keys in alphabetical order.
std::string odm_context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// The path is always odm.xml. Leaving out the dataset stands for a read that does not belong to a
// named input.
Diagnostic read(OdmReadError error, std::optional<std::string> dataset = std::nullopt) {
  return odm_read_error_diagnostic(OdmReadFailure{std::move(error), "odm.xml", std::move(dataset)});
}

TEST(OdmReadDiagnostic, InputReadsCarryDatasetAndPath) {
  const r::MetadataConflict conflict{OdmDefinitionKind::Item, "S1", "V1", "IT.AGE"};
  const Diagnostic input = read(conflict, "DM");
  EXPECT_EQ(input.code, DiagnosticKind::OdmSourceMetadataConflict);
  // The dataset name becomes part of the spec path: DM gives input.DM.path.
  EXPECT_EQ(input.spec_paths, std::vector<std::string>{"input.DM.path"});
  EXPECT_EQ(odm_context_json(input),
            R"({"dataset":"DM","definition":"item","metadata_version":"V1","oid":"IT.AGE",)"
            R"("path":"odm.xml","study":"S1"})");
  // The text names the definition as study/version/oid and mentions neither path nor dataset,
  // since it is made from the error alone.
  EXPECT_EQ(odm_read_error_text(conflict), "conflicting item definition for S1/V1/IT.AGE");

  // Without a dataset there is no input to point at, so the spec paths are empty and the context
  // has no dataset key at all, rather than an empty one.
  const Diagnostic direct = read(conflict);
  EXPECT_TRUE(direct.spec_paths.empty());
  EXPECT_EQ(direct.context.find("dataset"), nullptr);
  EXPECT_FALSE(direct.source_span.has_value());
  EXPECT_FALSE(direct.operand_route.has_value());
}

TEST(OdmReadDiagnostic, UnreadableSourceAndInvalidOption) {
  const Diagnostic unreadable = read(r::SourceUnreadable{"denied"}, "DM");
  // An unreadable source becomes a general engine failure of the ingest step. The detail "denied",
  // the path and the dataset are all absent from it, even though the read was given a dataset.
  EXPECT_EQ(unreadable,
            new_failure_diagnostic(FailureStep::Ingest, FailureCode::ResourceUnreadable));
  EXPECT_EQ(odm_context_json(unreadable), R"({"code":"resource_unreadable","step":"ingest"})");

  // The fields are the option's name, its minimum and the refused value, in that order.
  const Diagnostic option = read(r::OptionInvalid{"max_xml_depth", 1, 0}, "DM");
  EXPECT_EQ(option.code, DiagnosticKind::OdmSourceOptionInvalid);
  // The spec path is the option itself and not input.DM.path, because the setting is at fault and
  // not the dataset's file.
  EXPECT_EQ(option.spec_paths, std::vector<std::string>{"max_xml_depth"});
  EXPECT_EQ(odm_context_json(option), R"({"minimum":1,"value":0})");
  // The text gives the minimum but not the refused value, which is found in the context alone.
  EXPECT_EQ(odm_read_error_text(r::OptionInvalid{"max_xml_depth", 1, 0}),
            "max_xml_depth must be at least 1");
}

TEST(OdmReadDiagnostic, ReasonsAreTheTextsOfNestedProblems) {
  EXPECT_EQ(odm_context_json(read(r::DoctypeUnsupported{})),
            R"({"path":"odm.xml","reason":"DOCTYPE declarations are not supported"})");
  // An unsupported encoding shares its kind with an unsupported DOCTYPE, so only the reason tells
  // the two apart.
  EXPECT_EQ(read(r::EncodingUnsupported{"latin1"}).code, DiagnosticKind::OdmSourceXmlUnsupported);
  EXPECT_EQ(read(r::EncodingUnsupported{"latin1"}).context.find("reason")->as_string(),
            "ODM XML must be encoded as UTF-8, not latin1");

  const r::ValueUnsupported value{"IT.X", OdmValueProblem::NullWithValue};
  // The reason is a bare predicate because the item has its own key; the full text below puts
  // ItemData and the quoted item in front of it.
  EXPECT_EQ(odm_context_json(read(value)),
            R"({"item":"IT.X","path":"odm.xml","reason":"is null and contains a value"})");
  EXPECT_EQ(odm_read_error_text(value), "ItemData \"IT.X\" is null and contains a value");

  // The byte position is a separate number in the context, so the reason leaves it out, while the
  // plain text appends it as "at byte 120".
  EXPECT_EQ(odm_context_json(read(r::XmlMalformed{"unclosed tag", 120})),
            R"({"path":"odm.xml","position":120,"reason":"unclosed tag"})");
  EXPECT_EQ(odm_read_error_text(r::XmlMalformed{"unclosed tag", 120}),
            "malformed ODM XML: unclosed tag at byte 120");
  // For a Token limit the third field names what was too long and is put into the sentence.
  EXPECT_EQ(read(r::ReadLimitExceeded{{OdmLimitResource::Token, 1024, "attribute value"}})
                .context.find("reason")
                ->as_string(),
            "XML attribute value exceeds 1024 bytes");
  // An error without fields of its own leaves just the path in the context.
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
  // The value holds a quote and a line break, and the text shows both as backslash escapes. A
  // value from the document therefore cannot end the quotation early or split the message over two
  // lines.
  EXPECT_EQ(odm_read_error_text(r::AttributeInvalid{"ItemData", "IsNull", "Ja\"\n"}),
            "unsupported IsNull value \"Ja\\\"\\n\" on ItemData");
  EXPECT_EQ(odm_read_error_text(r::NotSnapshot{"ODM", "FileType", "Transactional"}),
            "ODM declares FileType Transactional, so the document is not a snapshot");
  EXPECT_EQ(odm_read_error_text(r::SourceUnreadable{"gone"}), "cannot read ODM source: gone");
  EXPECT_EQ(odm_read_error_text(r::ArchiveInvalid{"bad"}), "cannot read ODM archive: bad");
  EXPECT_EQ(odm_read_error_text(r::NoClinicalData{}), "the document has no ClinicalData");
}

// Each nested problem type has its own text function, called here directly without an enclosing
// read error. Where a text includes a member name, it puts the name in double quotes.
TEST(OdmReadText, NestedProblemTexts) {
  namespace a = odm_archive_member;
  EXPECT_EQ(odm_archive_member_problem_text(a::MemberWithoutTar{}),
            "archive_member requires a TAR input");
  EXPECT_EQ(odm_archive_member_problem_text(a::NoSingleXmlMember{}),
            "TAR input must contain exactly one XML member or receive archive_member");
  // The count comes first and the name second.
  EXPECT_EQ(odm_archive_member_problem_text(a::RepeatedMember{2, "odm.xml"}),
            "TAR input contains 2 entries named \"odm.xml\"");
  EXPECT_EQ(odm_archive_member_problem_text(a::UnsafeMemberPath{"../x"}),
            "unsafe TAR member path \"../x\"");
  EXPECT_EQ(odm_archive_member_problem_text(a::NotRegularFile{"d"}),
            "TAR member \"d\" is not a regular file");
  // The tab in the name appears as the two characters \t, by the same kind of escaping as in the
  // attribute texts.
  EXPECT_EQ(odm_archive_member_problem_text(a::SparseMember{"s\t"}),
            "TAR member \"s\\t\" is a sparse file, which is not supported");

  namespace d = odm_document;
  EXPECT_EQ(odm_document_problem_text(d::RootNotOdm{}), "document root must be ODM");
  // A default UnsupportedNamespace means that no namespace was given. It prints (none) without
  // quotes, whereas a real namespace is quoted, so the two cannot be confused.
  EXPECT_EQ(odm_document_problem_text(d::UnsupportedNamespace{}),
            "unsupported ODM namespace (none)");
  EXPECT_EQ(odm_document_problem_text(d::UnsupportedNamespace{"urn:x"}),
            "unsupported ODM namespace \"urn:x\"");
  EXPECT_EQ(odm_document_problem_text(d::VersionConflict{"1.2"}),
            "ODMVersion \"1.2\" conflicts with namespace");
  EXPECT_EQ(odm_document_problem_text(d::NestedOdm{}), "document contains a nested ODM element");

  namespace l = odm_layout;
  // Element names go into the layout texts unquoted, unlike member names and namespaces.
  EXPECT_EQ(odm_layout_problem_text(l::NestedElement{"Study"}), "nested Study is not supported");
  EXPECT_EQ(odm_layout_problem_text(l::MetaDataVersionOutsideStudy{}),
            "MetaDataVersion appears outside Study");
  EXPECT_EQ(odm_layout_problem_text(l::OutsideMetaDataVersion{"ItemDef"}),
            "ItemDef appears outside MetaDataVersion");
  EXPECT_EQ(odm_layout_problem_text(l::ItemDataWithoutSubject{}),
            "ItemData requires subject and event context");
  // Two shapes are accepted: FormData with one ItemGroupData, or two nested ItemGroupData without
  // FormData. The text has to name both, as either would put the item right.
  EXPECT_EQ(odm_layout_problem_text(l::ItemDataWithoutGroup{}),
            "ItemData requires FormData plus one ItemGroupData, or two ItemGroupData ancestors "
            "without FormData");
  EXPECT_EQ(odm_layout_problem_text(l::InsideItemData{"Foo"}),
            "Foo inside ItemData is not supported");
  EXPECT_EQ(odm_layout_problem_text(l::TypedItemData{"ItemDataString"}),
            "typed ItemData element ItemDataString is not supported; use ItemData");

  // The entries stand in the numeric order of OdmLimitResource, because the loop below uses the
  // enum value as the index. A new resource needs its text at the matching position, since the
  // loop runs to kOdmLimitResourceCount and not to the array's size.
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
    // All resources get the limit 7 and the token name "name". Token uses that name, which gives
    // "XML name exceeds 7 bytes".
    EXPECT_EQ(odm_read_limit_text({static_cast<OdmLimitResource>(resource), 7, "name"}),
              limits[resource]);
  }
}

// Every variant reports its own kind.
TEST(OdmReadDiagnostic, KindOfEveryVariant) {
  // Many payloads are left at their defaults, since only the kind, path and spec path are
  // compared. MetadataConflict, OptionInvalid, EncodingUnsupported and NotSnapshot are not listed,
  // as their kinds are checked in the tests above.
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
    // The printed index is the position of the error's alternative in the variant, which
    // identifies the failing row.
    EXPECT_EQ(d.code, kind) << error.index();
    EXPECT_EQ(d.context.find("path")->as_string(), "odm.xml");
    // The listed errors all concern the input's file, so they share this spec path, unlike an
    // invalid option.
    EXPECT_EQ(d.spec_paths, std::vector<std::string>{"input.AE.path"});
  }
}

}  // namespace
}  // namespace quelt

namespace quelt {
namespace {

// A failure's diagnostics as JSON, each followed by its message.
std::string failure_json(const OdmReadError& error) {
  // Stays empty when the error yields no diagnostics, which is the result expected for
  // TableFailed.
  std::string out;
  for (const Diagnostic& d : odm_read_failure_diagnostics(error, "s.xml")) {
    // Each diagnostic takes one line: JSON, a space, the message and a line break. The message is
    // made from the diagnostic and not from the error, so it can use only what the diagnostic
    // carries.
    out += to_compact_json(diagnostic_to_json(d)) + " " + diagnostic_message(d) + "\n";
  }
  return out;
}

// Without a dataset, the spec paths are empty except for OptionInvalid, which names its option.
// That error belongs to the validation phase and SourceUnreadable to the engine phase with a null
// rule; the other rows that yield a diagnostic belong to ingest. SourceResourceFailed has a test
// of its own below.
TEST(OdmReadFailureDiagnostics, EveryKind) {
  namespace r = odm_read_error;
  // Each raw string ends with a real line break before its closing delimiter, matching the one
  // failure_json adds, so the closing line must not be indented. Quotes in a name are escaped
  // twice in the JSON: a"b.xml becomes a\"b.xml in the reason, and JSON escapes both characters
  // again. A position of 0 is still written out, not treated as absent.
  const std::pair<OdmReadError, const char*> cases[] = {
      {r::OptionInvalid{"max_archive_members", 1, 0},
       R"js({"condition":"value_not_permitted","context":{"minimum":1,"value":0},"phase":"validation","rule":"ODM-1","spec_paths":["max_archive_members"]} max_archive_members has the value 0, which is not permitted
)js"},
      {r::SourceUnreadable{"Input/output error"},
       R"js({"condition":"engine_rejected","context":{"code":"resource_unreadable","step":"ingest"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its ingest step: resource_unreadable
)js"},
      {r::ArchiveInvalid{"invalid gzip data"},
       R"js({"condition":"source_odm_archive_invalid","context":{"path":"s.xml","reason":"invalid gzip data"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} the archive s.xml cannot be read: invalid gzip data
)js"},
      {r::CompressionUnsupported{"zstd"},
       R"js({"condition":"source_odm_compression_unsupported","context":{"format":"zstd","path":"s.xml"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml uses zstd compression, but only plain and gzip TAR archives are read
)js"},
      {r::ArchiveMemberUnavailable{odm_archive_member::RepeatedMember{2, "a\"b.xml"}},
       R"js({"condition":"source_odm_archive_member","context":{"path":"s.xml","reason":"TAR input contains 2 entries named \"a\\\"b.xml\""},"phase":"ingest","rule":"ODM-1","spec_paths":[]} no member of s.xml can be read: TAR input contains 2 entries named "a\"b.xml"
)js"},
      {r::ReadLimitExceeded{{OdmLimitResource::Rows, 10'000'000, {}}},
       R"js({"condition":"source_odm_limit_exceeded","context":{"path":"s.xml","reason":"ODM items exceed 10000000 table rows"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml exceeds a read limit: ODM items exceed 10000000 table rows
)js"},
      {r::XmlMalformed{"invalid XML character U+001F", 0},
       R"js({"condition":"source_odm_xml_malformed","context":{"path":"s.xml","position":0,"reason":"invalid XML character U+001F"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml is not well-formed XML at byte 0: invalid XML character U+001F
)js"},
      {r::DoctypeUnsupported{},
       R"js({"condition":"source_odm_xml_unsupported","context":{"path":"s.xml","reason":"DOCTYPE declarations are not supported"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml uses XML the reader does not support: DOCTYPE declarations are not supported
)js"},
      {r::EncodingUnsupported{"UTF-16"},
       R"js({"condition":"source_odm_xml_unsupported","context":{"path":"s.xml","reason":"ODM XML must be encoded as UTF-8, not UTF-16"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml uses XML the reader does not support: ODM XML must be encoded as UTF-8, not UTF-16
)js"},
      {r::DocumentUnsupported{odm_document::UnsupportedNamespace{"urn:x"}},
       R"js({"condition":"source_odm_document_unsupported","context":{"path":"s.xml","reason":"unsupported ODM namespace \"urn:x\""},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml is not a supported ODM 1.3 or 2.0 document: unsupported ODM namespace "urn:x"
)js"},
      {r::LayoutUnsupported{odm_layout::ItemDataWithoutSubject{}},
       R"js({"condition":"source_odm_layout_unsupported","context":{"path":"s.xml","reason":"ItemData requires subject and event context"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml holds clinical data the item table cannot represent: ItemData requires subject and event context
)js"},
      {r::AttributeMissing{"ItemData", "ItemOID"},
       R"js({"condition":"source_odm_attribute_missing","context":{"attribute":"ItemOID","element":"ItemData","path":"s.xml"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} ItemData in s.xml requires a non-empty ItemOID
)js"},
      {r::AttributeAmbiguous{"ItemName"},
       R"js({"condition":"source_odm_attribute_ambiguous","context":{"attribute":"ItemName","path":"s.xml"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml has more than one namespaced attribute named ItemName
)js"},
      {r::AttributeInvalid{"ItemData", "IsNull", "maybe"},
       R"js({"condition":"source_odm_attribute_invalid","context":{"attribute":"IsNull","element":"ItemData","path":"s.xml","value":"maybe"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} ItemData in s.xml has the unsupported IsNull value 'maybe'
)js"},
      {r::MetadataConflict{OdmDefinitionKind::Group, "S", "M", "G"},
       R"js({"condition":"source_odm_metadata_conflict","context":{"definition":"group","metadata_version":"M","oid":"G","path":"s.xml","study":"S"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml gives the group G of S/M different names
)js"},
      {r::ValueUnsupported{"I", OdmValueProblem::MultipleValueChildren},
       R"js({"condition":"source_odm_value_unsupported","context":{"item":"I","path":"s.xml","reason":"has multiple Value children"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} the ItemData I in s.xml holds a value the item table cannot represent: has multiple Value children
)js"},
      {r::NotSnapshot{"ODM", "FileType", "Transactional"},
       R"js({"condition":"source_odm_transactional","context":{"attribute":"FileType","element":"ODM","path":"s.xml","value":"Transactional"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml is not a snapshot: ODM declares FileType Transactional
)js"},
      {r::NoClinicalData{},
       R"js({"condition":"source_odm_no_clinical_data","context":{"path":"s.xml"},"phase":"ingest","rule":"ODM-1","spec_paths":[]} s.xml holds no ClinicalData
)js"},
      {r::TableFailed{"limit", "the table exceeds 10000000 table_rows"}, ""},
  };
  // The index shown on failure is that of the error's alternative in the variant, which need not
  // equal the row's place in this table.
  for (const auto& [error, expected] : cases) EXPECT_EQ(failure_json(error), expected) << error.index();
}

// Failures to resolve the file split into two groups. Those about the file or its path as given,
// such as Missing or Link, name the path and a FILE rule. Those reported as engine refusals have a
// null rule, give a code and the prepare step, and leave the path out.
TEST(OdmReadFailureDiagnostics, ResourceKinds) {
  using K = FileResolveErrorKind;
  // For Resolution the nested ResourceFailure decides: a declared Backslash verdict gives
  // resource_path_not_normalized under FILE-5, while Rejected gives the engine code resource_path,
  // the same as InvalidPath. Unreadable differs from SourceUnreadable above only in its step,
  // prepare instead of ingest. Changed is the one row in the ingest phase, as its message speaks
  // of a change during reading.
  const std::pair<FileResolveError, const char*> cases[] = {
      {FileResolveError::of(K::HostFailure),
       R"js({"condition":"engine_rejected","context":{"code":"host_resource_failure","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: host_resource_failure
)js"},
      {FileResolveError::of(K::Missing),
       R"js({"condition":"resource_path_missing","context":{"path":"s.xml"},"phase":"validation","rule":"FILE-7","spec_paths":[]} s.xml does not exist
)js"},
      {FileResolveError::of(K::Unreadable),
       R"js({"condition":"engine_rejected","context":{"code":"resource_unreadable","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_unreadable
)js"},
      {FileResolveError::of(K::NotRegular),
       R"js({"condition":"resource_path_not_regular_file","context":{"path":"s.xml"},"phase":"validation","rule":"FILE-7","spec_paths":[]} s.xml is not a regular file
)js"},
      {FileResolveError::of(K::Root),
       R"js({"condition":"engine_rejected","context":{"code":"resource_root","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_root
)js"},
      {FileResolveError::of(K::Base),
       R"js({"condition":"engine_rejected","context":{"code":"resource_base","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_base
)js"},
      {FileResolveError::of(K::InvalidPath),
       R"js({"condition":"engine_rejected","context":{"code":"resource_path","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_path
)js"},
      {FileResolveError{K::Resolution, ResourceFailure::declared(ResourcePathVerdict::Backslash), {}},
       R"js({"condition":"resource_path_not_normalized","context":{"path":"s.xml"},"phase":"validation","rule":"FILE-5","spec_paths":[]} s.xml is not a normalized relative path
)js"},
      {FileResolveError{K::Resolution, ResourceFailure::of(ResourceFailureKind::Rejected), {}},
       R"js({"condition":"engine_rejected","context":{"code":"resource_path","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_path
)js"},
      {FileResolveError::of(K::OutsideRoots),
       R"js({"condition":"engine_rejected","context":{"code":"resource_outside_roots","step":"prepare"},"phase":"engine","rule":null,"spec_paths":[]} the engine refused the operation in its prepare step: resource_outside_roots
)js"},
      {FileResolveError::of(K::Link),
       R"js({"condition":"resource_path_symlink","context":{"path":"s.xml"},"phase":"validation","rule":"FILE-8","spec_paths":[]} s.xml is a symbolic link
)js"},
      {FileResolveError::of(K::Changed),
       R"js({"condition":"resource_path_content_changed","context":{"path":"s.xml"},"phase":"ingest","rule":"FILE-10","spec_paths":[]} s.xml changed while it was being read
)js"},
  };
  for (const auto& [failure, expected] : cases) {
    // Both Resolution rows print the same kind number on failure, so tell them apart by the
    // expected text.
    EXPECT_EQ(failure_json(odm_read_error::SourceResourceFailed{failure}), expected)
        << static_cast<int>(failure.kind);
  }
}

}  // namespace
}  // namespace quelt
