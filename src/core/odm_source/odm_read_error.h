// Why the ODM XML reader could not read a source. The reader stops at the
// first thing it cannot read; the failure names the source path and, when
// the source is a declared input, the input's dataset name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/resource/file_resolve_error.h"

namespace quelt {

// The read budgets of the ODM reader.
enum class OdmLimitResource : std::uint8_t {
  ArchiveMembers,
  MemberBytes,
  ExpandedBytes,
  XmlBytes,
  SourceBytes,
  Depth,
  Token,
  Namespaces,
  Rows,
  TextColumn,
  // The bytes of text of the whole item table.
  ItemText,
};
inline constexpr std::uint8_t kOdmLimitResourceCount = 11;

struct OdmReadLimit {
  OdmLimitResource resource{};
  std::uint64_t limit = 0;
  // The token's name (Token) or the column's name (TextColumn).
  std::string name;
};

namespace odm_archive_member {
struct MemberWithoutTar {};
struct NoSingleXmlMember {};
struct RepeatedMember {
  std::uint64_t count = 0;
  std::string name;
};
struct UnsafeMemberPath {
  std::string path;
};
struct NotRegularFile {
  std::string name;
};
struct SparseMember {
  std::string name;
};
}  // namespace odm_archive_member

using OdmArchiveMemberProblem =
    std::variant<odm_archive_member::MemberWithoutTar, odm_archive_member::NoSingleXmlMember,
                 odm_archive_member::RepeatedMember, odm_archive_member::UnsafeMemberPath,
                 odm_archive_member::NotRegularFile, odm_archive_member::SparseMember>;

namespace odm_document {
struct RootNotOdm {};
struct UnsupportedNamespace {
  std::optional<std::string> name_space;
};
struct VersionConflict {
  std::string version;
};
struct NestedOdm {};
}  // namespace odm_document

using OdmDocumentProblem =
    std::variant<odm_document::RootNotOdm, odm_document::UnsupportedNamespace,
                 odm_document::VersionConflict, odm_document::NestedOdm>;

namespace odm_layout {
struct NestedElement {
  std::string name;
};
struct MetaDataVersionOutsideStudy {};
struct OutsideMetaDataVersion {
  std::string name;
};
struct ItemDataWithoutSubject {};
struct ItemDataWithoutGroup {};
struct InsideItemData {
  std::string name;
};
struct TypedItemData {
  std::string name;
};
}  // namespace odm_layout

using OdmLayoutProblem =
    std::variant<odm_layout::NestedElement, odm_layout::MetaDataVersionOutsideStudy,
                 odm_layout::OutsideMetaDataVersion, odm_layout::ItemDataWithoutSubject,
                 odm_layout::ItemDataWithoutGroup, odm_layout::InsideItemData,
                 odm_layout::TypedItemData>;

enum class OdmValueProblem : std::uint8_t {
  ValueChildNamespace,
  ValueAttributeNamespace,
  TextOutsideValue,
  AttributeAndChildValues,
  MultipleValueChildren,
  ValueChildElements,
  NullWithValue,
};
inline constexpr std::uint8_t kOdmValueProblemCount = 7;

enum class OdmDefinitionKind : std::uint8_t { Event, Form, Group, Item };

namespace odm_read_error {
struct OptionInvalid {
  std::string option;
  std::uint64_t minimum = 0;
  std::uint64_t value = 0;
};
struct SourceUnreadable {
  std::string reason;
};
struct ArchiveInvalid {
  std::string reason;
};
struct CompressionUnsupported {
  std::string format;
};
struct ArchiveMemberUnavailable {
  OdmArchiveMemberProblem problem;
};
struct ReadLimitExceeded {
  OdmReadLimit limit;
};
struct XmlMalformed {
  std::string reason;
  std::uint64_t position = 0;  // byte offset
};
struct DoctypeUnsupported {};
struct EncodingUnsupported {
  std::string encoding;
};
struct DocumentUnsupported {
  OdmDocumentProblem problem;
};
struct LayoutUnsupported {
  OdmLayoutProblem problem;
};
struct AttributeMissing {
  std::string element;
  std::string attribute;
};
struct AttributeAmbiguous {
  std::string attribute;  // the local name
};
struct AttributeInvalid {
  std::string element;
  std::string attribute;
  std::string value;
};
struct MetadataConflict {
  OdmDefinitionKind definition{};
  std::string study;
  std::string metadata_version;
  std::string oid;
};
struct ValueUnsupported {
  std::string item;  // the ItemOID
  OdmValueProblem problem{};
};
struct NotSnapshot {
  std::string element;
  std::string attribute;
  std::string value;
};
struct NoClinicalData {};
// The source could not be resolved, opened or read through the resource
// port; the failure's kind says why.
struct SourceResourceFailed {
  FileResolveError failure;
};
// The finished columns could not become a table: the table failure's code
// ("limit", "representation", "invalid_table", "internal") and message.
struct TableFailed {
  std::string code;
  std::string message;
};
}  // namespace odm_read_error

// The special members are defined out of line, so that a translation unit that
// copies errors does not instantiate them over every alternative.
struct OdmReadError
    : std::variant<odm_read_error::OptionInvalid, odm_read_error::SourceUnreadable,
                   odm_read_error::ArchiveInvalid, odm_read_error::CompressionUnsupported,
                   odm_read_error::ArchiveMemberUnavailable, odm_read_error::ReadLimitExceeded,
                   odm_read_error::XmlMalformed, odm_read_error::DoctypeUnsupported,
                   odm_read_error::EncodingUnsupported, odm_read_error::DocumentUnsupported,
                   odm_read_error::LayoutUnsupported, odm_read_error::AttributeMissing,
                   odm_read_error::AttributeAmbiguous, odm_read_error::AttributeInvalid,
                   odm_read_error::MetadataConflict, odm_read_error::ValueUnsupported,
                   odm_read_error::NotSnapshot, odm_read_error::NoClinicalData,
                   odm_read_error::SourceResourceFailed, odm_read_error::TableFailed> {
  using variant::variant;
  using variant::operator=;
  OdmReadError();
  OdmReadError(const OdmReadError&);
  OdmReadError(OdmReadError&&) noexcept;
  OdmReadError& operator=(const OdmReadError&);
  OdmReadError& operator=(OdmReadError&&) noexcept;
  ~OdmReadError();
};

struct OdmReadFailure {
  OdmReadError error;
  std::string path;  // the source path as the caller names it
  // The input that reads the source; absent for a direct read.
  std::optional<std::string> dataset;
};

}  // namespace quelt

// The number of alternatives, as for the variant itself.
template <>
struct std::variant_size<quelt::OdmReadError> : std::variant_size<quelt::OdmReadError::variant> {};
