/*
 * Projects the findings of an incomplete project into diagnostics, in two stages.
 * function_file_diagnostics describes a finding in terms of the prepared members, and
 * locate_project_finding then adds the file it belongs to and its list position in the project
 * file. project_environment_findings first checks that the index lists, the member files and the
 * project document agree, and tries every finding once without keeping the result.
 * project_finding_diagnostics repeats the projection and keeps owned diagnostics. Pending records
 * borrow from the project, which has to outlive them, and the first refusal abandons the whole
 * list.
 */
#include "core/project_environment_diagnostics/projection.h"

#include <set>
#include <string>
#include <utility>

#include "core/codelist_source/codelist_binding.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/project_environment_diagnostics/lock_issues.h"
#include "core/result.h"

namespace quelt {
namespace {

using Pending = std::expected<PendingDiagnostic, ProjectionFailure>;

// Target missing means that a number or optional field in the finding has no counterpart in the
// member data. Unlisted member means that the index, the member files and the project document do
// not fit together.
constexpr auto kTargetMissing = ProjectionFailure::TargetMissing;
constexpr auto kUnlistedMember = ProjectionFailure::UnlistedMember;

std::string_view host_language_word(HostLanguage language) {
  return language == HostLanguage::R ? "r" : "python";
}

// Appends the segments in order; a full path refuses with capacity.
PendingResult push_segments(PendingPath& path, std::initializer_list<PathSegment> segments) {
  // Segments pushed before a refusal stay in the path. The callers return the error at once, so a
  // half-built path is never rendered.
  for (const PathSegment& segment : segments)
    QUELT_RETURN_IF_ERROR(push_path_segment(path, segment));
  return {};
}

// The path and context of one function file fault, "reason" last.
Pending function_fault_pending(const FunctionDefinition& definition,
                               const FunctionFileFault& fault) {
  PendingDiagnostic pending;
  pending.kind = DiagnosticKind::FunctionFileInvalid;
  PendingPath& path = pending.path;
  // The empty key stands for the document root and renders as nothing, but it takes slot 0, so the
  // first visible key is in slot 1.
  QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view()));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "function", definition.name.text));

  // fault.first is a parameter number or a test case number depending on the kind of fault. These
  // two lookups apply the matching bound and give null when the number is out of range.
  const auto parameter = [&]() -> const FunctionParameter* {
    return fault.first < definition.parameters.size() ? &definition.parameters[fault.first]
                                                      : nullptr;
  };
  const auto test_case = [&]() -> const FunctionTestCase* {
    return fault.first < definition.tests.size() ? &definition.tests[fault.first] : nullptr;
  };
  using Kind = FunctionFileFaultKind;
  switch (fault.kind) {
    case Kind::InvalidFunctionName:
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view("name")));
      break;
    case Kind::MissingImplementation:
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view("implementations")));
      break;
    case Kind::InvalidCallable:
      // The dotted key is one segment; rendering appends it unchanged, so the result is the same
      // as with separate keys.
      QUELT_RETURN_IF_ERROR(push_path_segment(
          path, std::string_view(fault.language == HostLanguage::R ? "implementations.r"
                                                                   : "implementations.python")));
      QUELT_RETURN_IF_ERROR(
          put_pending_text(pending, "language", host_language_word(fault.language)));
      break;
    case Kind::EmptyDescription:
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view("description")));
      break;
    case Kind::NegativeComparisonDecimals:
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view("comparison_decimals")));
      break;
    case Kind::InvalidParameterName:
    case Kind::DuplicateParameter:
    case Kind::RequiredParameterDefault:
    case Kind::MissingParameterDefault:
    case Kind::InvalidParameterDefault: {
      // These five kinds share one shape: the parameter must exist, and the path ends at its name
      // or its default. With first equal to 2, a duplicate parameter gives params[2].name and an
      // invalid default gives params[2].default.
      const FunctionParameter* declared = parameter();
      if (declared == nullptr) return std::unexpected(kTargetMissing);
      const bool name =
          fault.kind == Kind::InvalidParameterName || fault.kind == Kind::DuplicateParameter;
      QUELT_RETURN_IF_ERROR(push_segments(path, {std::string_view("params"), fault.first,
                                                 std::string_view(name ? ".name" : ".default")}));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "parameter", declared->name.text));
      break;
    }
    case Kind::MissingCoverageObligation:
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view("tests")));
      // The obligation is the text carried by the fault itself, as no test case exists to point
      // at; the path stops at the whole tests list.
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "obligation", fault.obligation));
      break;
    default: {
      // The faults of one test case.
      const FunctionTestCase* tested = test_case();
      // The test case is resolved before the inner switch, so the cases below can use tested
      // freely. A kind that neither switch names also ends as a missing target.
      if (tested == nullptr) return std::unexpected(kTargetMissing);
      QUELT_RETURN_IF_ERROR(push_segments(path, {std::string_view("tests"), fault.first}));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "case", tested->id.text));
      switch (fault.kind) {
        case Kind::InvalidCaseId:
        case Kind::DuplicateCaseId:
          QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".id")));
          break;
        case Kind::EmptyCoverage:
          QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".covers")));
          break;
        case Kind::DuplicateCoverage:
        case Kind::InvalidCoverage:
        case Kind::UnsupportedCoverageEvidence: {
          // fault.second is a position in this case's covers. With first 1 and second 3 the path
          // becomes tests[1].covers[3], and the tag is read from that same element.
          if (fault.second >= tested->covers.size()) return std::unexpected(kTargetMissing);
          QUELT_RETURN_IF_ERROR(push_segments(path, {std::string_view(".covers"), fault.second}));
          QUELT_RETURN_IF_ERROR(put_pending_text(pending, "tag", tested->covers[fault.second].tag));
          break;
        }
        case Kind::DuplicateCaseArgument:
        case Kind::UnknownCaseArgument:
        case Kind::InvalidCaseArgumentType: {
          // Here fault.second numbers the arguments written in the case. The path uses the
          // argument's name rather than its number, so for a duplicate argument both occurrences
          // render alike.
          if (fault.second >= tested->args.size()) return std::unexpected(kTargetMissing);
          const CaseArgument& argument = tested->args[fault.second];
          // The name is appended unquoted, whatever characters it holds.
          QUELT_RETURN_IF_ERROR(
              push_segments(path, {std::string_view(".args."), std::string_view(argument.name)}));
          QUELT_RETURN_IF_ERROR(put_pending_text(pending, "argument", argument.name));
          // The record keeps a pointer to the cell inside the definition, which therefore must not
          // move before the diagnostic is finished.
          QUELT_RETURN_IF_ERROR(put_pending_value(pending, "value", argument.value));
          break;
        }
        case Kind::MissingRequiredCaseArgument: {
          // The argument is absent from the case, so fault.second numbers the function's declared
          // parameters instead. The path names the place where the argument would stand: for a
          // parameter x in case 0 it is tests[0].args.x.
          if (fault.second >= definition.parameters.size()) return std::unexpected(kTargetMissing);
          const std::string_view name = definition.parameters[fault.second].name.text;
          QUELT_RETURN_IF_ERROR(push_segments(path, {std::string_view(".args."), name}));
          QUELT_RETURN_IF_ERROR(put_pending_text(pending, "argument", name));
          break;
        }
        case Kind::InvalidCaseResult:
          QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".result")));
          QUELT_RETURN_IF_ERROR(put_pending_value(pending, "value", tested->result));
          break;
        default:
          return std::unexpected(kTargetMissing);
      }
      break;
    }
  }
  // The first key after the root has its "." removed, so the path is
  // relative to the function file.
  if (auto* first = std::get_if<std::string_view>(&path.segments[1]);
      first != nullptr && first->starts_with('.')) {
    first->remove_prefix(1);
  }
  // Kinds that name an argument and its value fill five context entries: function, case, argument,
  // value and reason. The three added by add_member_context bring the record to exactly eight, its
  // capacity, so one more key would make these findings refuse.
  QUELT_RETURN_IF_ERROR(
      put_pending_text(pending, "reason", function_file_fault_reason(fault.kind)));
  return pending;
}

// Reads nothing but the finding, which lets a caller project it without any prepared members.
Pending lock_kind_pending(const project_finding::LockKindMismatch& finding) {
  PendingDiagnostic pending;
  pending.kind = DiagnosticKind::FunctionFileInvalid;
  QUELT_RETURN_IF_ERROR(push_path_segment(pending.path, environment_lock_key(finding.language)));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "reason", "lock_kind_mismatch"));
  QUELT_RETURN_IF_ERROR(
      put_pending_text(pending, "language", host_language_word(finding.language)));
  // Names the kind of lock that was found, while language above is the one whose key declares it.
  QUELT_RETURN_IF_ERROR(put_pending_text(
      pending, "actual_lock_kind", finding.lock_kind == HostLanguage::Python ? "uv" : "renv"));
  return pending;
}

// Builds a provisional path that starts with the number of the source among the prepared ones.
// Source 1 and codelist 4 give codelists[1].codelists[4]; locate_terminology_finding later
// replaces the first two segments.
Pending terminology_pending(const ProjectMembers& members, const TerminologyIssue& issue) {
  if (issue.source >= members.codelist_sources.size()) return std::unexpected(kTargetMissing);
  const CodelistSource& source = members.codelist_sources[issue.source];
  if (issue.codelist >= source.codelists.size()) return std::unexpected(kTargetMissing);
  const Codelist& codelist = source.codelists[issue.codelist];

  PendingDiagnostic pending;
  PendingPath& path = pending.path;
  QUELT_RETURN_IF_ERROR(push_segments(path, {std::string_view("codelists"), issue.source,
                                             std::string_view(".codelists"), issue.codelist}));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "codelist", codelist.id.text));

  // Null covers three situations: the codelist lists no items, the issue names no item, or the
  // number is past the end.
  const auto item = [&]() -> const CodelistItem* {
    if (!codelist.items || !issue.item || *issue.item >= codelist.items->items.size())
      return nullptr;
    return &codelist.items->items[*issue.item];
  };
  // Dereferences issue.item without a check, so it may be called only after item() has returned an
  // item.
  const auto item_path = [&](std::string_view field) -> PendingResult {
    return push_segments(path, {std::string_view(".items"), *issue.item, field});
  };
  // The value of an item is optional. A finding about a value that is not there can't be shown and
  // is refused as a missing target.
  const auto item_value = [&](const CodelistItem& listed) -> PendingResult {
    if (!listed.value) return std::unexpected(kTargetMissing);
    return put_pending_value(pending, "value", *listed.value);
  };

  using Problem = TerminologyProblem;
  // Each case sets pending.kind itself, because terminology findings have no common diagnostic
  // kind. A new problem has to set it too, or the record keeps the value-initialized kind.
  switch (issue.problem) {
    case Problem::DuplicateId:
      pending.kind = DiagnosticKind::CodelistDuplicateIdentifier;
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".id")));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "field", "id"));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "identifier", codelist.id.text));
      break;
    case Problem::DuplicateName:
      pending.kind = DiagnosticKind::CodelistDuplicateIdentifier;
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".name")));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "field", "name"));
      // The repeated name is given under its own key and again as identifier, the key that
      // duplicate ids use as well, so both forms of the diagnostic can be read through identifier.
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "name", codelist.name.text));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "identifier", codelist.name.text));
      break;
    case Problem::FormatNameMismatch:
      // The format name is optional in a codelist, so it is checked before its text is borrowed.
      if (!codelist.format_name) return std::unexpected(kTargetMissing);
      pending.kind = DiagnosticKind::CodelistFormatNamePrefix;
      QUELT_RETURN_IF_ERROR(push_path_segment(path, std::string_view(".format_name")));
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "value", codelist.format_name->text));
      QUELT_RETURN_IF_ERROR(
          put_pending_text(pending, "data_type", codelist_data_type_text(codelist.data_type)));
      break;
    case Problem::ItemsAndExternal:
      // The conflict is between two parts of the codelist, so no segment is added and the path
      // stays at the codelist itself.
      pending.kind = DiagnosticKind::CodelistInvalidShape;
      break;
    case Problem::ItemValueType:
    case Problem::DuplicateItemValue: {
      // Both problems point at the item's value and differ only in kind. Item 2 of codelist 4 adds
      // .items[2].value to the path.
      const CodelistItem* listed = item();
      if (listed == nullptr) return std::unexpected(kTargetMissing);
      pending.kind = issue.problem == Problem::ItemValueType
                         ? DiagnosticKind::CodelistInvalidValue
                         : DiagnosticKind::CodelistDuplicateValue;
      QUELT_RETURN_IF_ERROR(item_path(".value"));
      QUELT_RETURN_IF_ERROR(item_value(*listed));
      break;
    }
    case Problem::PartialDecodes:
    case Problem::PartialRanks:
      pending.kind = DiagnosticKind::CodelistPartialItemField;
      // The problem concerns the items together, so the path stays at the codelist and the field
      // entry tells decode from rank.
      QUELT_RETURN_IF_ERROR(put_pending_text(
          pending, "field", issue.problem == Problem::PartialDecodes ? "decode" : "rank"));
      break;
    case Problem::ExtensionNotAllowed:
      // Only the existence of the item matters here; the check also makes the dereference in
      // item_path valid.
      if (item() == nullptr) return std::unexpected(kTargetMissing);
      pending.kind = DiagnosticKind::CodelistExtensionNotAdmitted;
      QUELT_RETURN_IF_ERROR(item_path(".extended"));
      break;
    case Problem::ExtendedAlias: {
      const CodelistItem* listed = item();
      if (listed == nullptr) return std::unexpected(kTargetMissing);
      pending.kind = DiagnosticKind::CodelistExtendedAlias;
      QUELT_RETURN_IF_ERROR(item_path(".alias"));
      QUELT_RETURN_IF_ERROR(item_value(*listed));
      // The alias is checked after the path and value were added. That is harmless, since a
      // refusal discards the whole pending record.
      if (!listed->alias) return std::unexpected(kTargetMissing);
      QUELT_RETURN_IF_ERROR(put_pending_text(pending, "alias", *listed->alias));
      break;
    }
  }
  return pending;
}

// Returns the first match, which is also the sole one once project_environment_findings has
// refused repeated pairs of kind and position. The pointer refers into the given span and is valid
// only as long as its storage.
const MemberEntry* find_member(std::span<const MemberEntry> members, ProjectFileKind kind,
                               std::uint64_t position) {
  for (const MemberEntry& member : members) {
    if (member.kind == kind && member.position == position) return &member;
  }
  return nullptr;
}

// An entry holding a string is the path of a codelist file; the other alternative is an inline
// source. A position past the list counts as no file, so callers need no bounds check of their
// own.
bool is_codelist_file(const ProjectDocument& environment, std::uint64_t position) {
  return position < environment.codelists.size() &&
         std::holds_alternative<std::string>(environment.codelists[position].source);
}

// Renders as the list name and the position, for example functions[3].
PendingShortPath list_entry_path(std::string_view list, std::uint64_t position) {
  PendingShortPath path;
  path.segments[0] = list;
  path.segments[1] = position;
  path.count = 2;
  return path;
}

// Translates a number among the prepared functions into a position in the project file's list.
// With function_positions 0 and 2, function 1 is the entry functions[2], and its member supplies
// the source name.
Pending locate_function_finding(const EnvironmentProjection& projection, std::uint64_t function,
                                PendingDiagnostic pending) {
  if (function >= projection.function_positions.size()) return std::unexpected(kUnlistedMember);
  const std::uint64_t position = projection.function_positions[function];
  const MemberEntry* member = find_member(projection.members, ProjectFileKind::Function, position);
  if (member == nullptr) return std::unexpected(kUnlistedMember);
  QUELT_RETURN_IF_ERROR(add_member_context(pending, member->source, projection.environment_source,
                                           list_entry_path("functions", position)));
  return pending;
}

Pending locate_terminology_finding(const EnvironmentProjection& projection,
                                   const TerminologyIssue& issue, PendingDiagnostic pending) {
  if (issue.source >= projection.codelist_positions.size()) return std::unexpected(kUnlistedMember);
  const std::uint64_t position = projection.codelist_positions[issue.source];
  // Drops the provisional codelists key and source number. From codelists[1].codelists[4].id this
  // leaves .codelists[4].id.
  PendingPath relative = trailing_path_segments(pending.path, 2);
  // The rest has to begin with a dotted key, because remove_prefix below takes off one character.
  // A different shape is refused before that happens.
  auto* first = relative.count > 0 ? std::get_if<std::string_view>(&relative.segments[0]) : nullptr;
  if (first == nullptr || !first->starts_with('.'))
    return std::unexpected(ProjectionFailure::Capacity);
  first->remove_prefix(1);

  std::string_view source = projection.environment_source;
  // A codelist file has a member entry, so the finding belongs to that file and the path is
  // relative to it: codelists[4].id.
  if (const MemberEntry* member =
          find_member(projection.members, ProjectFileKind::Codelist, position)) {
    source = member->source;
    pending.path = relative;
  } else {
    // An inline source: the path stays in the project file's terms.
    PendingPath inline_path;
    // The dot removed above is put back as its own segment. An inline source at position 3 gives
    // codelists[3].codelists[4].id.
    QUELT_RETURN_IF_ERROR(push_segments(
        inline_path, {std::string_view("codelists"), position, std::string_view(".")}));
    // The longest path built here has three segments of prefix and five after it, such as
    // .codelists, 4, .items, 2 and .value, well within the sixteen slots.
    for (std::size_t segment_idx = 0; segment_idx < relative.count; ++segment_idx) {
      QUELT_RETURN_IF_ERROR(push_path_segment(inline_path, relative.segments[segment_idx]));
    }
    pending.path = inline_path;
  }
  // For an inline source, source and entry are both the project file. For a codelist file they
  // differ, and environment_path tells which list entry named it.
  QUELT_RETURN_IF_ERROR(add_member_context(pending, source, projection.environment_source,
                                           list_entry_path("codelists", position)));
  return pending;
}

}  // namespace

// One entry per source document, in the same order. A source without a document keeps its kind and
// position and gets an empty name, so the later position checks still see it.
std::vector<MemberEntry> collect_member_entries(const PreparedProject& project) {
  std::vector<MemberEntry> members;
  members.reserve(project.sources.size());
  for (const ProjectSourceDocument& source : project.sources) {
    members.push_back(MemberEntry{
        source.kind, source.position,
        source.document ? std::string_view(source.document->path()) : std::string_view()});
  }
  return members;
}

// Describes a finding without saying which file it is in. Lock and terminology findings return
// early; what remains is about a function and needs a valid function number.
Pending function_file_diagnostics(const ProjectMembers& members, const ProjectFinding& finding) {
  if (const auto* lock = std::get_if<project_finding::LockKindMismatch>(&finding)) {
    return lock_kind_pending(*lock);
  }
  if (const auto* terminology = std::get_if<project_finding::Terminology>(&finding)) {
    return terminology_pending(members, terminology->issue);
  }
  // Picks the function number out of whichever alternative has one. The zero exists so that the
  // visitor compiles for the other alternatives, which have already returned above.
  const std::uint64_t function = std::visit(
      [](const auto& found) -> std::uint64_t {
        if constexpr (requires { found.function; }) {
          return found.function;
        } else {
          return 0;
        }
      },
      finding);
  // An absent function list is refused in the same way as a number past its end.
  if (!members.functions || function >= members.functions->size()) {
    return std::unexpected(kTargetMissing);
  }
  const FunctionDefinition& definition = (*members.functions)[function];
  if (const auto* issue = std::get_if<project_finding::FunctionIssue>(&finding)) {
    return function_fault_pending(definition, issue->issue);
  }
  // A finding that is not a function issue is reported as a duplicate function at this point, so
  // another kind of function finding would need its own branch above.
  PendingDiagnostic pending;
  pending.kind = DiagnosticKind::FunctionFileInvalid;
  QUELT_RETURN_IF_ERROR(
      push_segments(pending.path, {std::string_view(), std::string_view("name")}));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "function", definition.name.text));
  QUELT_RETURN_IF_ERROR(put_pending_text(pending, "reason", "duplicate_function"));
  return pending;
}

// Projects first and adds the location afterwards, so source, entry and environment_path follow
// the finding's own context entries. The projection's pointers to the members and the project
// document must still be valid.
Pending locate_project_finding(const EnvironmentProjection& projection,
                               const ProjectFinding& finding) {
  QUELT_ASSIGN_OR_RETURN(PendingDiagnostic pending,
                         function_file_diagnostics(*projection.project_members, finding));
  // The lock is declared in the project file itself, so no member is looked up and that file is
  // both source and entry.
  if (const auto* lock = std::get_if<project_finding::LockKindMismatch>(&finding)) {
    PendingShortPath path;
    path.segments[0] = environment_lock_key(lock->language);
    path.count = 1;
    QUELT_RETURN_IF_ERROR(add_member_context(pending, projection.environment_source,
                                             projection.environment_source, path));
    return pending;
  }
  if (const auto* terminology = std::get_if<project_finding::Terminology>(&finding)) {
    return locate_terminology_finding(projection, terminology->issue, std::move(pending));
  }
  if (const auto* duplicate = std::get_if<project_finding::DuplicateFunction>(&finding)) {
    return locate_function_finding(projection, duplicate->function, std::move(pending));
  }
  return locate_function_finding(
      projection, std::get<project_finding::FunctionIssue>(finding).function, std::move(pending));
}

// Compares the index's codelist positions with the project document and the member files, and
// refuses at the first disagreement.
std::expected<void, ProjectionFailure> check_codelist_positions(
    const EnvironmentProjection& projection) {
  const ProjectDocument& environment = *projection.environment;
  std::set<std::uint64_t> listed;
  for (std::size_t index = 0; index < projection.codelist_positions.size(); ++index) {
    const std::uint64_t position = projection.codelist_positions[index];
    // Positions have to rise strictly, which rules out repeats as well as disorder: 1, 1 and 2, 1
    // are both refused.
    if (index > 0 && position <= projection.codelist_positions[index - 1]) {
      return std::unexpected(kUnlistedMember);
    }
    if (position >= environment.codelists.size()) return std::unexpected(kUnlistedMember);
    const bool member =
        find_member(projection.members, ProjectFileKind::Codelist, position) != nullptr;
    // The two have to agree in both directions: a codelist file needs a member and an inline
    // source must not have one. locate_terminology_finding relies on this when it takes a missing
    // member to mean an inline source.
    if (member != is_codelist_file(environment, position)) return std::unexpected(kUnlistedMember);
  }
  return {};
}

// Checks the numbered conditions in order and returns the projection only when all hold and every
// finding can be placed. The projection points into the given project and findings, so both must
// outlive it.
std::expected<EnvironmentProjection, ProjectionFailure> project_environment_findings(
    const IncompleteProject& incomplete, std::span<const ProjectFinding> findings) {
  const PreparedProject& project = incomplete.project;
  // Without the project document there is no source name to report against, so nothing can be
  // placed.
  if (!project.document) return std::unexpected(kUnlistedMember);
  EnvironmentProjection projection;
  projection.members = collect_member_entries(project);
  projection.environment_source = project.document->path();
  projection.environment = &project.environment;
  projection.project_members = &project.members;
  projection.function_positions = project.index.function_positions;
  projection.codelist_positions = project.index.codelist_positions;
  projection.findings = findings;

  const ProjectMemberIndex& index = project.index;
  const ProjectMembers& members = project.members;
  // An absent function list counts as zero definitions, and the index then has to list no function
  // names either.
  const std::size_t definitions = members.functions ? members.functions->size() : 0;
  // 1 to 3: the index lists describe the prepared members.
  if (index.function_names.size() != definitions ||
      index.codelist_positions.size() != members.codelist_sources.size()) {
    return std::unexpected(kUnlistedMember);
  }
  for (std::size_t function_idx = 0; function_idx < definitions; ++function_idx) {
    // Names are compared slot by slot, so the same number means the same function in the index and
    // in the members. Equal counts alone would let a reordered list through.
    if (index.function_names[function_idx] != (*members.functions)[function_idx].name.text) {
      return std::unexpected(kUnlistedMember);
    }
  }
  // Positions run parallel to names, which is what lets a finding's function number be used on
  // function_positions.
  if (index.function_positions.size() != index.function_names.size()) {
    return std::unexpected(kUnlistedMember);
  }
  // 4: every member is listed once, where the project file names it.
  const ProjectDocument& environment = project.environment;
  // Holds the pairs of kind and position met so far; emplace reports a repeat through its second
  // value. A function and a codelist may share a position, since their lists are separate.
  std::set<std::pair<ProjectFileKind, std::uint64_t>> seen;
  const auto listed = [](std::span<const std::uint64_t> positions, std::uint64_t position) {
    for (std::uint64_t listed_position : positions) {
      if (listed_position == position) return true;
    }
    return false;
  };
  for (const MemberEntry& member : projection.members) {
    if (!seen.emplace(member.kind, member.position).second) return std::unexpected(kUnlistedMember);
    if (member.kind == ProjectFileKind::Codelist) {
      // A codelist member has to match an entry written as a file path, and the index has to list
      // that position. A member standing for an inline entry is refused.
      if (!is_codelist_file(environment, member.position) ||
          !listed(index.codelist_positions, member.position)) {
        return std::unexpected(kUnlistedMember);
      }
    } else if (member.kind == ProjectFileKind::Function) {
      // The optional list is tested before its size is read. A position within the list but
      // unknown to the index is refused too.
      if (!environment.functions || member.position >= environment.functions->size() ||
          !listed(index.function_positions, member.position)) {
        return std::unexpected(kUnlistedMember);
      }
    } else {
      // Functions and codelists are the two kinds a member may have; any other is refused.
      return std::unexpected(kUnlistedMember);
    }
  }
  if (projection.members.empty() && !index.function_positions.empty()) {
    return std::unexpected(kUnlistedMember);
  }
  // 5: function positions ascend, each with its member.
  for (std::size_t function_idx = 0; function_idx < index.function_positions.size();
       ++function_idx) {
    const std::uint64_t position = index.function_positions[function_idx];
    // As with the codelists, strict order excludes repeated positions, so two functions can't
    // claim the same entry.
    if (function_idx > 0 && position <= index.function_positions[function_idx - 1]) {
      return std::unexpected(kUnlistedMember);
    }
    // The loop over the members showed that each function member is in the index; this shows the
    // reverse, so locate_function_finding finds a member for every function number in range.
    if (find_member(projection.members, ProjectFileKind::Function, position) == nullptr) {
      return std::unexpected(kUnlistedMember);
    }
  }
  // 6 and 7.
  QUELT_RETURN_IF_ERROR(check_codelist_positions(projection));
  // A trial run: the records are dropped and only a refusal counts. A finding that can't be placed
  // is thus discovered before the first diagnostic is built.
  for (const ProjectFinding& finding : findings) {
    QUELT_RETURN_IF_ERROR(locate_project_finding(projection, finding));
  }
  return projection;
}

// Gives one diagnostic per finding in the findings' order, or a failure with no diagnostics at
// all.
std::expected<std::vector<Diagnostic>, ProjectionFailure> project_finding_diagnostics(
    const IncompleteProject& project) {
  std::vector<Diagnostic> diagnostics;
  // A project without a findings list succeeds with an empty result, and its index is not checked
  // in that case.
  if (!project.findings) return diagnostics;
  QUELT_ASSIGN_OR_RETURN(const EnvironmentProjection projection,
                         project_environment_findings(project, *project.findings));
  diagnostics.reserve(project.findings->size());
  for (const ProjectFinding& finding : *project.findings) {
    // Repeats the work of the trial run, which kept no records. The refusal path stays because the
    // call still returns an expected value.
    QUELT_ASSIGN_OR_RETURN(const PendingDiagnostic pending,
                           locate_project_finding(projection, finding));
    // The pending record borrows from the project; finishing it here leaves a diagnostic with its
    // own rendered path and context.
    diagnostics.push_back(finish_pending_diagnostic(pending));
  }
  return diagnostics;
}

// The single diagnostic that stands in when a finding or a failure can't be projected. It is
// shared with the activation report, so both paths refuse in the same form.
Diagnostic issue_projection_refusal() {
  return new_failure_diagnostic(FailureStep::Environment, FailureCode::IssueProjection);
}

}  // namespace quelt
