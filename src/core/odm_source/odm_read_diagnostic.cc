/*
 * Turns a failed ODM read into the message a person reads and the diagnostic record a program
 * reads. Both start from the same error variant: odm_read_error_diagnostic picks a kind by the
 * variant's index, sends resource, table, unreadable-source and option failures down their own
 * early returns, and fills the rest through add_entries. The text functions are shared, since
 * add_entries stores the nested problem texts as the "reason" entry and odm_read_error_text
 * returns the same texts as messages. Each visitor ends in a compile-time failure, so a new
 * alternative cannot go without a branch. The functions keep no state between calls; the lookup
 * tables are constants indexed by enumerator value or variant index.
 */
#include "core/odm_source/odm_read_diagnostic.h"

#include <array>
#include <type_traits>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/diagnostic/record_text.h"
#include "core/internal_error.h"
#include "core/json/json_value.h"
#include "core/resource/resource_diagnostic.h"
#include "core/resource/resource_path.h"

namespace quelt {
namespace {

// False for every type, yet dependent on the template parameter, so static_assert(kUnhandled<E>)
// is evaluated only when a visitor's last else is instantiated for some alternative. A plain
// static_assert(false) there could be rejected even with all alternatives handled.
template <typename>
[[maybe_unused]] inline constexpr bool kUnhandled = false;

// The kind of each OdmReadError variant, in variant order. An unreadable
// source is the engine refusal ApplicationRejected.
constexpr DiagnosticKind kOdmReadErrorKinds[] = {
    DiagnosticKind::OdmSourceOptionInvalid,      DiagnosticKind::ApplicationRejected,
    DiagnosticKind::OdmSourceArchiveInvalid,     DiagnosticKind::OdmSourceCompressionUnsupported,
    DiagnosticKind::OdmSourceArchiveMember,      DiagnosticKind::OdmSourceLimitExceeded,
    DiagnosticKind::OdmSourceXmlMalformed,       DiagnosticKind::OdmSourceXmlUnsupported,
    DiagnosticKind::OdmSourceXmlUnsupported,     DiagnosticKind::OdmSourceDocumentUnsupported,
    DiagnosticKind::OdmSourceLayoutUnsupported,  DiagnosticKind::OdmSourceAttributeMissing,
    DiagnosticKind::OdmSourceAttributeAmbiguous, DiagnosticKind::OdmSourceAttributeInvalid,
    DiagnosticKind::OdmSourceMetadataConflict,   DiagnosticKind::OdmSourceValueUnsupported,
    DiagnosticKind::OdmSourceTransactional,      DiagnosticKind::OdmSourceNoClinicalData,
    DiagnosticKind::ApplicationRejected,         DiagnosticKind::ApplicationRejected,
};
// The array takes its size from its initializers, so this catches an alternative added without a
// kind. It compares counts only: two swapped entries still compile and give the wrong kind, so a
// new entry must stand at the same position as its alternative in OdmReadError.
static_assert(std::size(kOdmReadErrorKinds) == std::variant_size_v<OdmReadError>);

// Indexed by the value of OdmValueProblem, so the order must follow the enumerators. Too many
// texts fail to compile, but too few leave empty strings at the end. The wording has to work both
// alone, as a "reason" entry, and after "ItemData" and the item's name in odm_read_error_text.
constexpr std::array<std::string_view, kOdmValueProblemCount> kValueProblemTexts = {
    "Value child is in an unsupported namespace",
    "Value attribute is in an unsupported namespace",
    "contains text outside its value",
    "has attribute and child values",
    "has multiple Value children",
    "Value contains child elements",
    "is null and contains a value",
};

// Indexed by OdmDefinitionKind, from Event at 0 to Item at 3. The size is written out here, so a
// new enumerator needs both a larger size and a word.
constexpr std::array<std::string_view, 4> kDefinitionWords = {"event", "form", "group", "item"};

// Taking 64 bits lets the limits, byte positions, member counts and enumerator values of this file
// share one conversion without narrowing.
std::string decimal(std::uint64_t value) { return std::to_string(value); }

// The entries of a variant besides "path".
void add_entries(Diagnostic& d, const OdmReadError& error) {
  namespace r = odm_read_error;
  // OdmReadError derives from std::variant, and std::visit dispatches on that base. The lambda
  // captures the whole error beside the alternative because one branch needs it to call
  // odm_read_error_text.
  std::visit(
      [&d, &error](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, r::ArchiveInvalid>) {
          d.with("reason", json_string_value(e.reason));
        } else if constexpr (std::is_same_v<E, r::CompressionUnsupported>) {
          d.with("format", json_string_value(e.format));
        } else if constexpr (std::is_same_v<E, r::ArchiveMemberUnavailable>) {
          // The nested problem is itself a variant; its entry holds only the finished sentence, so
          // which alternative it was cannot be read from a separate field.
          d.with("reason", json_string_value(odm_archive_member_problem_text(e.problem)));
        } else if constexpr (std::is_same_v<E, r::ReadLimitExceeded>) {
          d.with("reason", json_string_value(odm_read_limit_text(e.limit)));
        } else if constexpr (std::is_same_v<E, r::XmlMalformed>) {
          d.with("position", JsonValue::number(Number::from_uint(e.position)));
          d.with("reason", json_string_value(e.reason));
        } else if constexpr (std::is_same_v<E, r::DoctypeUnsupported> ||
                             std::is_same_v<E, r::EncodingUnsupported>) {
          // These two share one diagnostic kind, so the sentence in "reason" is what tells them
          // apart. For an encoding named UTF-16 it reads "ODM XML must be encoded as UTF-8, not
          // UTF-16".
          d.with("reason", json_string_value(odm_read_error_text(error)));
        } else if constexpr (std::is_same_v<E, r::DocumentUnsupported>) {
          d.with("reason", json_string_value(odm_document_problem_text(e.problem)));
        } else if constexpr (std::is_same_v<E, r::LayoutUnsupported>) {
          d.with("reason", json_string_value(odm_layout_problem_text(e.problem)));
        } else if constexpr (std::is_same_v<E, r::AttributeMissing>) {
          d.with("element", json_string_value(e.element))
              .with("attribute", json_string_value(e.attribute));
        } else if constexpr (std::is_same_v<E, r::AttributeAmbiguous>) {
          d.with("attribute", json_string_value(e.attribute));
        } else if constexpr (std::is_same_v<E, r::AttributeInvalid> ||
                             std::is_same_v<E, r::NotSnapshot>) {
          d.with("element", json_string_value(e.element))
              .with("attribute", json_string_value(e.attribute))
              .with("value", json_string_value(e.value));
        } else if constexpr (std::is_same_v<E, r::MetadataConflict>) {
          d.with("definition", json_string_value(odm_definition_word(e.definition)))
              .with("study", json_string_value(e.study))
              .with("metadata_version", json_string_value(e.metadata_version))
              .with("oid", json_string_value(e.oid));
        } else if constexpr (std::is_same_v<E, r::ValueUnsupported>) {
          d.with("item", json_string_value(e.item))
              .with("reason", json_string_value(odm_value_problem_text(e.problem)));
        } else if constexpr (std::is_same_v<E, r::NoClinicalData>) {
          // "path" alone.
        } else if constexpr (std::is_same_v<E, r::OptionInvalid> ||
                             std::is_same_v<E, r::SourceUnreadable> ||
                             std::is_same_v<E, r::SourceResourceFailed> ||
                             std::is_same_v<E, r::TableFailed>) {
          // odm_read_error_diagnostic returns for these four before it calls add_entries, so
          // reaching this branch means that order was broken. They are listed by name so that the
          // final else still rejects an alternative nobody has considered.
          internal_error("option, resource, table and unreadable-source failures carry no source entries");
        } else {
          static_assert(kUnhandled<E>);
        }
      },
      error);
}


// The resource problem a declared-path refusal carries, when it is one.
std::optional<ResourceProblem> declared_path_problem(const FileResolveError& failure) {
  // The verdict is read only when the port reported a resolution failure. Without port details, or
  // with another port failure kind, there is no spelling problem to name and the caller falls back
  // to its general path refusal.
  if (!failure.port || failure.port->kind != ResourceFailureKind::Resolution) return std::nullopt;
  switch (failure.port->verdict) {
    case ResourcePathVerdict::UriScheme:
      return ResourceProblem::UriScheme;
    case ResourcePathVerdict::Backslash:
      return ResourceProblem::Backslash;
    case ResourcePathVerdict::EmptySegment:
      return ResourceProblem::EmptySegment;
    // An accepted path has no spelling problem, so it joins the empty result below. The switch has
    // no default, which lets a compiler warn when a verdict is added but not handled.
    case ResourcePathVerdict::Accepted:
      break;
  }
  return std::nullopt;
}

// Refusals made here report step Prepare and carry no path. An r::SourceUnreadable error has the
// same ResourceUnreadable code but reports step Ingest, because odm_read_error_diagnostic builds
// that one itself.
Diagnostic prepare_refusal(FailureCode code) {
  return new_failure_diagnostic(FailureStep::Prepare, code);
}

}  // namespace

// Splits the kinds into two shapes: a resource problem, which is given the path, and an engine
// refusal, which has just a step and a code. Resolution and Limit can take either shape, depending
// on the detail the failure carries.
Diagnostic odm_source_resource_diagnostic(const FileResolveError& failure, std::string_view path) {
  switch (failure.kind) {
    case FileResolveErrorKind::HostFailure:
      return prepare_refusal(FailureCode::HostResourceFailure);
    case FileResolveErrorKind::Missing:
      return resource_error_diagnostic(ResourceProblem::Missing, path);
    case FileResolveErrorKind::Unreadable:
      return prepare_refusal(FailureCode::ResourceUnreadable);
    case FileResolveErrorKind::NotRegular:
      return resource_error_diagnostic(ResourceProblem::NotRegularFile, path);
    case FileResolveErrorKind::Root:
      return prepare_refusal(FailureCode::ResourceRoot);
    case FileResolveErrorKind::Base:
      return prepare_refusal(FailureCode::ResourceBase);
    case FileResolveErrorKind::InvalidPath:
      return prepare_refusal(FailureCode::ResourcePath);
    case FileResolveErrorKind::Resolution:
      // A path refused for a URI scheme, a backslash or an empty segment becomes a resource
      // problem naming that cause. Any other resolution failure ends in the same ResourcePath
      // refusal as InvalidPath.
      if (const auto problem = declared_path_problem(failure)) {
        return resource_error_diagnostic(*problem, path);
      }
      return prepare_refusal(FailureCode::ResourcePath);
    case FileResolveErrorKind::OutsideRoots:
      return prepare_refusal(FailureCode::ResourceOutsideRoots);
    case FileResolveErrorKind::Link:
      return resource_error_diagnostic(ResourceProblem::Symlink, path);
    case FileResolveErrorKind::Changed:
      return resource_error_diagnostic(ResourceProblem::ContentChanged, path);
    case FileResolveErrorKind::Limit:
      // When the failure says which limit was hit, that problem is reported with the path;
      // otherwise only the general limit code remains.
      if (failure.limit) return resource_error_diagnostic(*failure.limit, path);
      return prepare_refusal(FailureCode::ResourceLimit);
  }
  // Every case above returns, so control gets here only for a kind value outside the handled
  // enumerators.
  internal_error("a resource failure has one of twelve kinds");
}

std::vector<Diagnostic> odm_read_failure_diagnostics(const OdmReadError& error,
                                                     std::string_view path) {
  // The empty list does not mean success: the caller must report a table failure itself, or it
  // goes unreported.
  if (std::holds_alternative<odm_read_error::TableFailed>(error)) return {};
  // A direct read belongs to no declared input, so dataset is left empty and the diagnostic gets
  // neither a "dataset" entry nor an "input." spec path.
  return {odm_read_error_diagnostic(OdmReadFailure{error, std::string(path), std::nullopt})};
}

// The early returns must stay ahead of the general part at the end, since add_entries treats their
// four alternatives as internal errors. Of those four, only the option failure uses the kind
// looked up first; the others get theirs from the function that builds their diagnostic.
Diagnostic odm_read_error_diagnostic(const OdmReadFailure& failure) {
  namespace r = odm_read_error;
  const DiagnosticKind kind = kOdmReadErrorKinds[failure.error.index()];
  if (const auto* resource = std::get_if<r::SourceResourceFailed>(&failure.error)) {
    return odm_source_resource_diagnostic(resource->failure, failure.path);
  }
  // Only the exact code "limit" maps to TableLimit; "representation", "invalid_table" and any
  // unknown code become Internal. The table's message is not carried into the diagnostic, but
  // odm_read_error_text still shows it.
  if (const auto* table = std::get_if<r::TableFailed>(&failure.error)) {
    return new_failure_diagnostic(FailureStep::Ingest, table->code == "limit"
                                                           ? FailureCode::TableLimit
                                                           : FailureCode::Internal);
  }
  if (std::holds_alternative<r::SourceUnreadable>(failure.error)) {
    return new_failure_diagnostic(FailureStep::Ingest, FailureCode::ResourceUnreadable);
  }
  // The fault lies in the caller's option and not in the source, so failure.path and
  // failure.dataset are left out. With minimum 1 and value 0, both numbers are recorded and the
  // option's name serves as the path.
  if (const auto* option = std::get_if<r::OptionInvalid>(&failure.error)) {
    Diagnostic d = new_diagnostic_at_path(kind, option->option);
    d.with("minimum", JsonValue::number(Number::from_uint(option->minimum)));
    d.with("value", JsonValue::number(Number::from_uint(option->value)));
    return d;
  }
  Diagnostic d;
  d.code = kind;
  d.with("path", json_string_value(failure.path));
  add_entries(d, failure.error);
  // For dataset "ae" this adds the entry "ae" and the spec path "input.ae.path", which points at
  // the declaration of the source. The "path" entry set above holds the source path itself.
  if (failure.dataset) {
    d.with("dataset", json_string_value(*failure.dataset));
    d.spec_paths.push_back("input." + *failure.dataset + ".path");
  }
  return d;
}

// Gives one sentence for every alternative, including those whose diagnostic is built without
// add_entries. Neither the source path nor the dataset appears, because they belong to
// OdmReadFailure and not to the error.
std::string odm_read_error_text(const OdmReadError& error) {
  namespace r = odm_read_error;
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, r::OptionInvalid>) {
          return e.option + " must be at least " + decimal(e.minimum);
        } else if constexpr (std::is_same_v<E, r::SourceUnreadable>) {
          return "cannot read ODM source: " + e.reason;
        } else if constexpr (std::is_same_v<E, r::ArchiveInvalid>) {
          return "cannot read ODM archive: " + e.reason;
        } else if constexpr (std::is_same_v<E, r::CompressionUnsupported>) {
          return "ODM archive uses " + e.format +
                 " compression; only plain and gzip TAR archives are supported";
        } else if constexpr (std::is_same_v<E, r::ArchiveMemberUnavailable>) {
          return odm_archive_member_problem_text(e.problem);
        } else if constexpr (std::is_same_v<E, r::ReadLimitExceeded>) {
          return odm_read_limit_text(e.limit);
        } else if constexpr (std::is_same_v<E, r::XmlMalformed>) {
          // The position is a byte offset, not a line or a character count. Reason "unexpected
          // end" at position 120 gives "malformed ODM XML: unexpected end at byte 120".
          return "malformed ODM XML: " + e.reason + " at byte " + decimal(e.position);
        } else if constexpr (std::is_same_v<E, r::DoctypeUnsupported>) {
          return "DOCTYPE declarations are not supported";
        } else if constexpr (std::is_same_v<E, r::EncodingUnsupported>) {
          return "ODM XML must be encoded as UTF-8, not " + e.encoding;
        } else if constexpr (std::is_same_v<E, r::DocumentUnsupported>) {
          return odm_document_problem_text(e.problem);
        } else if constexpr (std::is_same_v<E, r::LayoutUnsupported>) {
          return odm_layout_problem_text(e.problem);
        } else if constexpr (std::is_same_v<E, r::AttributeMissing>) {
          return e.element + " requires non-empty @" + e.attribute;
        } else if constexpr (std::is_same_v<E, r::AttributeAmbiguous>) {
          return "multiple namespaced attributes have local name " +
                 quoted_record_text(e.attribute);
        } else if constexpr (std::is_same_v<E, r::AttributeInvalid>) {
          return "unsupported " + e.attribute + " value " + quoted_record_text(e.value) + " on " +
                 e.element;
        } else if constexpr (std::is_same_v<E, r::MetadataConflict>) {
          // The three identifiers are joined by slashes from the outermost to the innermost. An
          // item "IT.AGE" in version "V1" of study "S1" gives "conflicting item definition for
          // S1/V1/IT.AGE".
          return "conflicting " + std::string(odm_definition_word(e.definition)) +
                 " definition for " + e.study + "/" + e.metadata_version + "/" + e.oid;
        } else if constexpr (std::is_same_v<E, r::ValueUnsupported>) {
          return "ItemData " + quoted_record_text(e.item) + " " +
                 std::string(odm_value_problem_text(e.problem));
        } else if constexpr (std::is_same_v<E, r::NotSnapshot>) {
          return e.element + " declares " + e.attribute + " " + e.value +
                 ", so the document is not a snapshot";
        } else if constexpr (std::is_same_v<E, r::NoClinicalData>) {
          return "the document has no ClinicalData";
        } else if constexpr (std::is_same_v<E, r::SourceResourceFailed>) {
          // The kind is printed as its enumerator number, so the text changes if
          // FileResolveErrorKind is reordered. The named cause is found in the diagnostic from
          // odm_source_resource_diagnostic.
          return "cannot open ODM source (resource failure " +
                 decimal(static_cast<std::uint64_t>(e.failure.kind)) + ")";
        } else if constexpr (std::is_same_v<E, r::TableFailed>) {
          return "ODM item table: " + e.message;
        } else {
          static_assert(kUnhandled<E>);
        }
      },
      error);
}

// The number shown is the allowed maximum, not the amount that was reached: a Depth limit of 64
// reads "XML depth exceeds 64". The name is used for Token and TextColumn alone.
std::string odm_read_limit_text(const OdmReadLimit& limit) {
  const std::string n = decimal(limit.limit);
  switch (limit.resource) {
    case OdmLimitResource::ArchiveMembers:
      return "TAR input contains more than " + n + " members";
    case OdmLimitResource::MemberBytes:
      return "TAR member exceeds " + n + " bytes";
    case OdmLimitResource::ExpandedBytes:
      return "compressed TAR input expands beyond " + n + " bytes";
    case OdmLimitResource::XmlBytes:
      return "ODM XML exceeds " + n + " bytes";
    case OdmLimitResource::SourceBytes:
      return "ODM source exceeds " + n + " bytes";
    case OdmLimitResource::Depth:
      return "XML depth exceeds " + n;
    case OdmLimitResource::Token:
      return "XML " + limit.name + " exceeds " + n + " bytes";
    case OdmLimitResource::Namespaces:
      return "XML namespace declarations in scope exceed " + n;
    case OdmLimitResource::Rows:
      return "ODM items exceed " + n + " table rows";
    case OdmLimitResource::TextColumn:
      return "ODM column " + limit.name + " exceeds " + n + " bytes in one table batch";
    case OdmLimitResource::ItemText:
      return "ODM items exceed " + n + " bytes of text";
  }
  internal_error("an ODM read limit names one of eleven resources");
}

std::string odm_read_limit_debug_form(const OdmReadLimit& limit) {
  // Must list the enumerators of OdmLimitResource in their declared order. A missing name would
  // compile and leave an empty string in the last slot, because the array's size comes from the
  // separate count constant.
  static constexpr std::array<std::string_view, kOdmLimitResourceCount> kVariantNames = {
      "ArchiveMembers", "MemberBytes", "ExpandedBytes", "XmlBytes", "SourceBytes",
      "Depth",          "Token",       "Namespaces",    "Rows",     "TextColumn",
      "ItemText"};
  const auto code = static_cast<std::size_t>(limit.resource);
  // Array operator[] does no range check, so the value is tested before it is used as an index.
  QUELT_CHECK_LT(code, kVariantNames.size(), "an ODM read limit names one of eleven resources");
  const std::string variant(kVariantNames[code]);
  const std::string n = decimal(limit.limit);
  switch (limit.resource) {
    case OdmLimitResource::Token:
      return variant + " { token: \"" + limit.name + "\", limit: " + n + " }";
    case OdmLimitResource::TextColumn:
      return variant + " { column: \"" + limit.name + "\", limit: " + n + " }";
    // The nine resources without a name share the short form. A TextColumn limit of 100 on column
    // "value" takes the branch above and gives TextColumn { column: "value", limit: 100 }.
    default:
      return variant + "(" + n + ")";
  }
}

// The result serves unchanged as the message of an unavailable member and as the "reason" of its
// diagnostic, so a change of wording shows in both places.
std::string odm_archive_member_problem_text(const OdmArchiveMemberProblem& problem) {
  namespace a = odm_archive_member;
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, a::MemberWithoutTar>) {
          return "archive_member requires a TAR input";
        } else if constexpr (std::is_same_v<P, a::NoSingleXmlMember>) {
          return "TAR input must contain exactly one XML member or receive archive_member";
        } else if constexpr (std::is_same_v<P, a::RepeatedMember>) {
          return "TAR input contains " + decimal(p.count) + " entries named " +
                 quoted_record_text(p.name);
        } else if constexpr (std::is_same_v<P, a::UnsafeMemberPath>) {
          return "unsafe TAR member path " + quoted_record_text(p.path);
        } else if constexpr (std::is_same_v<P, a::NotRegularFile>) {
          return "TAR member " + quoted_record_text(p.name) + " is not a regular file";
        } else if constexpr (std::is_same_v<P, a::SparseMember>) {
          return "TAR member " + quoted_record_text(p.name) +
                 " is a sparse file, which is not supported";
        } else {
          static_assert(kUnhandled<P>);
        }
      },
      problem);
}

std::string odm_document_problem_text(const OdmDocumentProblem& problem) {
  namespace d = odm_document;
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, d::RootNotOdm>) {
          return "document root must be ODM";
        } else if constexpr (std::is_same_v<P, d::UnsupportedNamespace>) {
          // A missing namespace is written as (none) without going through quoted_record_text,
          // while a namespace that is present, even an empty one, does go through it.
          if (!p.name_space) return "unsupported ODM namespace (none)";
          return "unsupported ODM namespace " + quoted_record_text(*p.name_space);
        } else if constexpr (std::is_same_v<P, d::VersionConflict>) {
          return "ODMVersion " + quoted_record_text(p.version) + " conflicts with namespace";
        } else if constexpr (std::is_same_v<P, d::NestedOdm>) {
          return "document contains a nested ODM element";
        } else {
          static_assert(kUnhandled<P>);
        }
      },
      problem);
}

// Names are inserted without quoting here, unlike the member names and namespaces in the two
// functions above.
std::string odm_layout_problem_text(const OdmLayoutProblem& problem) {
  namespace l = odm_layout;
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, l::NestedElement>) {
          return "nested " + p.name + " is not supported";
        } else if constexpr (std::is_same_v<P, l::MetaDataVersionOutsideStudy>) {
          return "MetaDataVersion appears outside Study";
        } else if constexpr (std::is_same_v<P, l::OutsideMetaDataVersion>) {
          return p.name + " appears outside MetaDataVersion";
        } else if constexpr (std::is_same_v<P, l::ItemDataWithoutSubject>) {
          return "ItemData requires subject and event context";
        } else if constexpr (std::is_same_v<P, l::ItemDataWithoutGroup>) {
          return "ItemData requires FormData plus one ItemGroupData, or two ItemGroupData "
                 "ancestors without FormData";
        } else if constexpr (std::is_same_v<P, l::InsideItemData>) {
          return p.name + " inside ItemData is not supported";
        } else if constexpr (std::is_same_v<P, l::TypedItemData>) {
          return "typed ItemData element " + p.name + " is not supported; use ItemData";
        } else {
          static_assert(kUnhandled<P>);
        }
      },
      problem);
}

// The view refers to a string literal and stays valid for the whole run. at() throws
// std::out_of_range for a value past the table instead of reading beyond it; NullWithValue, at 6,
// is the last valid index.
std::string_view odm_value_problem_text(OdmValueProblem problem) {
  return kValueProblemTexts.at(static_cast<std::size_t>(problem));
}

// Uses the same checked lookup. Callers that concatenate the word first copy it into a
// std::string.
std::string_view odm_definition_word(OdmDefinitionKind definition) {
  return kDefinitionWords.at(static_cast<std::size_t>(definition));
}

}  // namespace quelt
