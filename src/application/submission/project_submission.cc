/*
 * Turns a submission section of a project into the set of files it publishes, held in memory with
 * their targets until a later save. open_project_submission runs compose_project_submission, whose
 * numbered steps pass a UseCaseState along: creation time, project, section, Define path, members,
 * composition, published data, then targets. The order matters, because later steps rely on
 * pointers, resolved paths and checks left by earlier ones, and the first failure ends the run.
 * Loaded members are stored in the submission's context, which keeps the specifications alive that
 * the composition points to. The result is a Submission on success and on failure alike, and
 * index_submission_locations reads the context of either.
 */
#include "application/submission/project_submission.h"

#include <utility>

#include "adapters/csv_source/csv_source.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/file_resolver/file_resolver.h"
#include "adapters/parquet_source/parquet_entry.h"
#include "adapters/project_source/project_source.h"
#include "adapters/specification_source/specification_source.h"
#include "adapters/submission_output/byte_sink.h"
#include "adapters/submission_xml/define_writer.h"
#include "application/submission/declared_locations.h"
#include "application/submission/published_datasets.h"
#include "application/submission/resource_owner.h"
#include "application/submission/resource_recheck.h"
#include "application/submission/submission_recording.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/file_entry/report/entry_report.h"
#include "application/file_entry/preparation/file_entry.h"
#include "application/issue_location/project_location.h"
#include "application/project_environment/project_failure.h"
#include "application/project_report/record_conversions.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/file/file_format.h"
#include "core/internal_error.h"
#include "core/overloaded.h"
#include "core/resource/resource_diagnostic.h"
#include "core/specification_run/source_decoder_port.h"
#include "core/specification_run/specification_binding.h"
#include "core/submission_composition/define_composition.h"
#include "core/submission_transport/held_artifact.h"
#include "core/submission_transport/transport_check.h"
#include "core/submission_transport/transport_lengths.h"

namespace quelt {
namespace {

using Step = std::expected<void, SubmissionFailure>;

// The returned std::unexpected converts to any std::expected whose error is a SubmissionFailure,
// so one helper ends steps with different value types.
std::unexpected<SubmissionFailure> stop(SubmissionFailure failure) {
  return std::unexpected(std::move(failure));
}

// Wraps a whole list, for checks that report several problems at once; a single diagnostic goes
// through path_diagnostic_failure instead.
std::unexpected<SubmissionFailure> stop_with(std::vector<PathDiagnostic> diagnostics) {
  return std::unexpected(SubmissionFailure(submission_failure::PathDiagnostics{std::move(diagnostics)}));
}

// One section member as the member loop leaves it.
struct SectionMember {
  // Filled by member_step in stages, and copied for the overlap check, so it must be complete
  // before that check runs.
  MemberLocation location;
  // Owns the loaded specification; the pointers handed to composition and to the report check
  // point into it.
  std::shared_ptr<const PreparedEntry> entry;
  // Its output is present in each member that reaches UseCaseState::members, since member_step
  // refuses a specification without one. Step 15 dereferences it on that ground.
  DeclaredFilePaths declared;
  // The transport target's resolved path; none without a transport file.
  std::optional<std::string> transport_target;
};

// What the steps hand on to each other beyond the context.
struct UseCaseState {
  // The text from submission_creation_time, computed once so that one value reaches the
  // composition.
  std::string created;
  // The project source, read and prepared; shared with the context at the
  // end of the project step.
  std::shared_ptr<ProjectSource> source;
  // Points into source->body, as section points into this project's environment. Both stay valid
  // only while source holds the ProjectSource, so source must not be replaced after they are set.
  const PreparedProject* project = nullptr;
  const SubmissionSection* section = nullptr;
  std::string section_name;
  std::string define_text;
  std::string define_path;
  // The resolved Define path comes first, then one resolved transport target per member with data,
  // in member order. A new transport target is compared with the entries already here, so the
  // Define path has to be added before the first member is handled.
  std::vector<std::string> define_targets;
  std::vector<SectionMember> members;
  // Empty when the section declares no transport; the members' own published files are then
  // referenced from the Define document and no transport file is written.
  std::optional<TransportFormat> transport;
  std::optional<DefineDeclarations> declarations;
};

std::optional<TransportFormat> transport_format_of_kind(std::optional<TransportKind> kind) {
  if (!kind) return std::nullopt;
  switch (*kind) {
    case TransportKind::Xpt: return TransportFormat::Xpt;
    case TransportKind::DatasetJson: return TransportFormat::Json;
    case TransportKind::DatasetNdjson: return TransportFormat::Ndjson;
  }
  // Reached only by a value outside the three enumerators, which then counts as no transport.
  return std::nullopt;
}

// Steps 3 and 4: the shipped schemas and the project, read through the
// project file's own source, unless the caller hands the project over.
Step prepare_project_step(const SubmissionRequest& request, UseCaseState& state) {
  // A project handed over by the caller is used as it is, without opening anything from the
  // project path. It must already hold a prepared project: an empty body is an internal error, not
  // a diagnostic for the user.
  if (request.project != nullptr) {
    state.source = request.project;
    if (!state.source->body.project) internal_error("explicit project source");
    state.project = &*state.source->body.project;
    return {};
  }
  auto opened = open_explicit_project_source(request.project_path, request.host_language,
                                             request.host_resources);
  if (!opened) {
    // Each way of failing to open keeps its own form: a schema failure becomes a new prepare
    // diagnostic, a path failure names the requested project path, and a project failure passes on
    // its own list of diagnostics.
    return std::visit(
        Overloaded{
            [](const entry_preparation_failure::ShippedSchema&) -> Step {
              return stop(submission_failure::ProjectSource{
                  {new_failure_diagnostic(FailureStep::Prepare, FailureCode::ShippedSchema)}});
            },
            [&](const entry_preparation_failure::Path& path) -> Step {
              return stop(submission_failure::OneDiagnostic{
                  owner_failure_diagnostic(path.error, request.project_path)});
            },
            [](const std::unique_ptr<entry_preparation_failure::Project>& project) -> Step {
              return stop(submission_failure::ProjectSource{project_failure_diagnostics(*project)});
            },
        },
        opened.error());
  }
  // The source is moved to the heap before the pointer into it is taken. Taking the pointer from
  // opened first would leave it dangling once this function returns.
  state.source = std::make_shared<ProjectSource>(std::move(*opened));
  if (!state.source->body.project) internal_error("explicit project source");
  state.project = &*state.source->body.project;
  return {};
}

Step find_section_step(const SubmissionRequest& request, UseCaseState& state) {
  // The loop does not end at the match, because the refusal lists the names of the whole project.
  // When two sections share a name, the first is selected.
  std::vector<std::string> names;
  for (const SubmissionSection& section : state.project->environment.sections.sections) {
    // Section models and section codes share their numbering.
    const std::string_view name = submission_section_name(
        static_cast<SubmissionSectionCode>(static_cast<std::uint8_t>(section.model)));
    if (name == request.section && state.section == nullptr) state.section = &section;
    names.emplace_back(name);
  }
  if (state.section == nullptr) {
    return stop(submission_failure::OneDiagnostic{unknown_section_diagnostic(request.section, names)});
  }
  // Set only after the match, so later spec paths such as adam.specs[0] start with a name the
  // project really declares.
  state.section_name = request.section;
  state.transport = transport_format_of_kind(state.section->transport);
  return {};
}

// Maps the kinds that have a diagnostic of their own at the listing spec path. An empty result
// tells the caller to report the failure in its general form instead, so a new kind falls there by
// default.
std::optional<ResourceProblem> located_problem(FileResolveErrorKind kind) {
  switch (kind) {
    case FileResolveErrorKind::Missing: return ResourceProblem::Missing;
    case FileResolveErrorKind::NotRegular: return ResourceProblem::NotRegularFile;
    case FileResolveErrorKind::Link: return ResourceProblem::Symlink;
    default: return std::nullopt;
  }
}

// Resolves the declared path against the project file, prepares the specification as a file entry,
// and records it in the context. Section members and reference members both come through here, so
// context.members can be longer than UseCaseState::members and its indexes must not be used for
// the section's list.
std::expected<std::shared_ptr<const PreparedEntry>, SubmissionFailure> load_member_specification(
    const SubmissionRequest& request, SubmissionContext& context, std::string_view spec_path,
    std::string_view declared) {
  const ResourceOwner& owner = selected_resource_owner(context);
  auto resolved = resolve_declared_location(owner, owner_project_file(owner), declared);
  if (!resolved) {
    if (auto problem = located_problem(resolved.error().kind)) {
      return stop(submission_failure::OneDiagnostic{
          resource_error_diagnostic_at_path(*problem, spec_path, declared)});
    }
    return stop(submission_failure::Resource{std::string(spec_path), std::string(declared),
                                             resolved.error()});
  }
  // The entry gets the resolved path, but the same project path, host language and host resources
  // as the request, so a member is prepared under the settings of the submission itself.
  FileEntryRequest entry_request;
  entry_request.specification_path = *resolved;
  entry_request.project_path = request.project_path;
  entry_request.host_language = request.host_language;
  FileEntryPreparation prepared =
      prepare_entry_choosing_resources(entry_request, request.host_resources);
  // Resolving the path does not rule out a failure when the file is captured, so the same three
  // problems are looked for again here. Other preparation failures keep their own diagnostics, and
  // past this block the variant must hold a PreparedEntry.
  if (auto* failure = std::get_if<FileEntryFailure>(&prepared)) {
    // A member file that is missing, no regular file or a link is reported
    // where the section lists it.
    if (const auto* capture = std::get_if<std::unique_ptr<CaptureFailure>>(failure)) {
      const auto* unavailable =
          std::get_if<capture_failure::EntryUnavailable>(&(*capture)->failure);
      if (unavailable != nullptr) {
        if (auto problem = located_problem(unavailable->error.kind)) {
          return stop(submission_failure::OneDiagnostic{
              resource_error_diagnostic_at_path(*problem, spec_path, declared)});
        }
      }
    }
    return stop(submission_failure::Diagnostics{failure_diagnostics(*failure)});
  }
  auto entry = std::make_shared<const PreparedEntry>(std::move(std::get<PreparedEntry>(prepared)));
  // The context shares ownership of the entry. Raw pointers into the entry stay valid when this
  // vector grows, because only the shared pointers move.
  context.members.push_back(LoadedMember{std::string(spec_path), std::string(declared), entry});
  return entry;
}

// Step 9 for member `index` of the section.
Step member_step(const SubmissionRequest& request, SubmissionContext& context,
                 UseCaseState& state, std::size_t index) {
  // Indexes in spec paths start at zero: the first listed specification of section adam is
  // adam.specs[0].
  const LocatedText& listed = state.section->specs[index];
  const std::string spec_path = state.section_name + ".specs[" + std::to_string(index) + "]";
  auto entry = load_member_specification(request, context, spec_path, listed.text);
  if (!entry) return stop(std::move(entry.error()));
  const LoadedSpecification& loaded = *(*entry)->specification;
  SectionMember member;
  member.entry = *entry;
  member.declared = resolve_declared_file_paths(loaded);
  member.location.spec_path = spec_path;
  // Checked before the output is dereferenced below, and before paths are resolved, so a member
  // without an output is refused at its own spec path.
  if (!member.declared.output) return stop(path_diagnostic_failure(missing_output_path_diagnostic(spec_path)));
  const ResourceOwner& owner = selected_resource_owner(context);
  const DeclaredLocation& output = *member.declared.output;
  // The output is resolved from the base recorded with its declaration, not from the project file.
  // It is resolved as a target, while the inputs below are resolved as locations to read.
  auto published = resolve_declared_target(owner, output.base, output.path);
  if (!published) {
    return stop(submission_failure::Resource{spec_path + ".output.path", output.path,
                                             published.error()});
  }
  member.location.published_path = *published;
  member.location.declared_output = output.path;
  // Compares only with the Define path. Transport targets of later members are not known yet, so
  // published files are checked against the full target list in step 10.
  if (auto collision =
          output_define_collision(spec_path, *published, state.define_path, output.path)) {
    return stop(path_diagnostic_failure(std::move(*collision)));
  }
  for (const DeclaredInputPath& input : member.declared.inputs) {
    // For an input named dm of the third member of adam this gives adam.specs[2].input.dm.path,
    // the place where both a failed resolution and a later overlap are reported.
    const std::string input_spec_path = spec_path + ".input." + input.name + ".path";
    auto resolved = resolve_declared_location(owner, input.location.base, input.location.path);
    if (!resolved) {
      return stop(
          submission_failure::Resource{input_spec_path, input.location.path, resolved.error()});
    }
    member.location.inputs.push_back(MemberInput{input_spec_path, *resolved, input.location.path});
  }
  // An absent domain becomes empty text. That matters in a section with a transport, where a
  // member with data takes its file name from it and an empty name is refused.
  member.location.dataset_name = std::string(SpecificationSource(loaded).spec_domain_text().value_or(""));
  // Three cases follow. Without a transport the Define document refers to the published file
  // itself. With one, a member with data refers to its transport file. A member declared to have
  // no data leaves the reference, the transport path and the target empty.
  if (!state.transport) {
    auto reference = package_artifact_reference(spec_path, *published, state.define_path,
                                                member.location.dataset_name, output.path,
                                                state.define_text);
    if (!reference) return stop(path_diagnostic_failure(std::move(reference.error())));
    member.location.artifact_reference = std::move(*reference);
  } else if (!(loaded.specification.submission && loaded.specification.submission->has_no_data)) {
    auto name = transport_file_name(spec_path, member.location.dataset_name, *state.transport);
    if (!name) return stop(path_diagnostic_failure(std::move(name.error())));
    // With the Define text out/define.xml and the file name adsl.xpt this gives out/adsl.xpt. The
    // declared text is joined, not the resolved path, and is then resolved from the project file
    // just as the Define path was.
    const std::string transport_path = sibling_path(state.define_text, *name);
    auto target = resolve_declared_target(owner, owner_project_file(owner), transport_path);
    if (!target) {
      return stop(submission_failure::Resource{spec_path + ".transport", transport_path,
                                               target.error()});
    }
    if (auto collision =
            transport_target_collision(spec_path, *target, state.define_targets, transport_path)) {
      return stop(path_diagnostic_failure(std::move(*collision)));
    }
    // Added only after the collision check, or the target would collide with itself. The copy has
    // to be taken before the move into transport_target below.
    state.define_targets.push_back(*target);
    member.location.artifact_reference = std::move(*name);
    member.location.transport_path = transport_path;
    member.transport_target = std::move(*target);
  }
  state.members.push_back(std::move(member));
  return {};
}

// Whether a member's columns read another section's metadata: a column or
// value-level entry that uses an inventory vocabulary or declares a
// Predecessor origin.
bool needs_reference_members(const Specification& specification) {
  // An unset vocabulary flag counts as false. One Predecessor origin among several is enough.
  const auto reads_elsewhere = [](const ColumnSubmissionMetadata& metadata) {
    if (metadata.inventory_vocabulary.value_or(false)) return true;
    for (const OriginDeclaration& origin : metadata.origins) {
      if (origin.type.text == "Predecessor") return true;
    }
    return false;
  };
  // Columns without submission metadata cannot ask for references and are skipped. The search ends
  // at the first hit, since one reading column is enough to load the other sections.
  for (const ColumnDeclaration& column : specification.columns) {
    if (!column.submission) continue;
    if (reads_elsewhere(column.submission->metadata)) return true;
    for (const ValueLevelEntry& entry : column.submission->value_level) {
      if (reads_elsewhere(entry.metadata)) return true;
    }
  }
  return false;
}

// Step 11: the composed document of every specification of every other
// section, loaded for composition only, section by section in the
// project's order. The context keeps each loaded member alive.
std::expected<std::vector<const Document*>, SubmissionFailure> load_reference_members(
    const SubmissionRequest& request, SubmissionContext& context, const UseCaseState& state) {
  std::vector<const Document*> references;
  bool needed = false;
  for (const SectionMember& member : state.members) {
    // Once one member needs references, the remaining members are not examined.
    needed = needed || needs_reference_members(member.entry->specification->specification);
  }
  if (!needed) return references;
  for (const SubmissionSection& section : state.project->environment.sections.sections) {
    // Sections are told apart by address. This works because state.section points into the very
    // list being walked.
    if (&section == state.section) continue;
    const std::string name(submission_section_name(
        static_cast<SubmissionSectionCode>(static_cast<std::uint8_t>(section.model))));
    for (std::size_t index = 0; index < section.specs.size(); ++index) {
      const std::string spec_path = name + ".specs[" + std::to_string(index) + "]";
      // A reference specification that fails to load refuses the submission, even though no file
      // is written for it. Its spec path carries the name of its own section, so the diagnostic
      // points to the right list.
      auto entry = load_member_specification(request, context, spec_path, section.specs[index].text);
      if (!entry) return std::unexpected(std::move(entry.error()));
      // The document belongs to the entry that load_member_specification has just put into the
      // context, so the pointer outlives the local entry.
      references.push_back(&(*entry)->specification->prepared.composition.document);
    }
  }
  return references;
}

// Runs once for a submission without transport files and twice for one with them, the second time
// after the column lengths have been measured.
std::expected<std::string, SubmissionFailure> render_define(const ComposedDefine& define) {
  MemorySink sink;
  auto written = write_define_xml(define, sink);
  if (!written) return stop(path_diagnostic_failure(std::move(written.error())));
  return sink.bytes();
}

PublishedFileReader published_reader(ProjectSource& source) {
  // The source is captured by reference, so the reader must not be used after the ProjectSource is
  // gone. Locations are read through the project's resources, with the base each declaration
  // carries.
  return [&source](const DeclaredLocation& location)
             -> std::expected<PublishedFile, FileResolveError> {
    auto read = read_source_bytes(source.resources, location.base, location.path);
    if (!read) return std::unexpected(read.error());
    return PublishedFile{std::move(read->content), read->digest};
  };
}

// An input is counted as the run that published the dataset counted it: a
// CSV file by the reader's own scan (the same records without building
// them), any other format the source decoder knows decoded whole as the
// member declares the input.
InputRecordCounter input_record_counter() {
  return [](const PublishedMember& member, const DeclaredInputPath& input,
            std::string_view bytes) -> std::optional<std::uint64_t> {
    // An empty count means that the records could not be counted. It is returned for an unknown
    // extension, content that does not scan or decode, a missing specification, and an input name
    // the specification does not declare. It is distinct from a count of zero.
    const FileFormat format = classify_file_extension(input.location.path);
    if (format == FileFormat::Unknown) return std::nullopt;
    if (format == FileFormat::Csv) {
      auto scanned = scan_csv_partitions(bytes, false, kTableRowsLimit);
      if (!scanned) return std::nullopt;
      return scanned->row_count;
    }
    if (member.specification == nullptr) return std::nullopt;
    for (const InputDeclaration& declared : member.specification->specification.inputs) {
      // Only the declaration with the input's own name is used, because its interpretation decides
      // how the bytes are decoded.
      if (declared.name.text != input.name) continue;
      auto table = engine_source_decoder().decode_tabular_source(declared_interpretation(declared),
                                                                 bytes, false);
      if (!table) return std::nullopt;
      return table->rows();
    }
    return std::nullopt;
  };
}

// The target a file will be published to, opened now so that admission
// can compare targets and a staged candidate can be written beside it.
std::expected<PublicationTarget, PublicationError> locate_publication_target(
    ProjectSource& source, std::string_view path_text, std::string_view resolved) {
  // A project read through a file resolver gets a file target and uses the resolved path. A
  // project read through host resources gets a host target, named from the path text, and does not
  // use the resolved path.
  ResourceReader& reader = source.resources;
  if (reader.resolver) {
    // Walked from the root the resolved path falls under, following no link.
    auto target = open_declared_file_target(*reader.resolver, source.entry_path, resolved);
    if (!target) return std::unexpected(target.error());
    // The target then carries the path as the project declares it, instead of the resolved one.
    // The resolver must have returned a FileTarget here, since std::get throws for another
    // alternative.
    std::get<FileTarget>(*target).path = std::string(path_text);
    return target;
  }
  HostResources& resources = reader.resources;
  auto name = resources.resolve_name(source.entry_path, path_text);
  if (!name) return std::unexpected(PublicationError::host_failed(name.error()));
  return open_publication_target(
      HostOutputLocation{resources.provider(), source.entry_path, std::string(path_text), *name},
      path_text);
}

// Renders one transport file into memory: nothing reaches the file system
// before the save stages the bytes beside their target.
std::expected<SubmissionFile, SubmissionFailure> write_transport_step(
    const ComposedDefine& define, const ComposedDataset& dataset, const ColumnTable& table,
    TransportFormat format, std::string_view define_file, SubmissionFile file) {
  // Takes the file with its path and target already set and adds only the content, so a writer
  // failure returns before the file is added to the list.
  MemorySink sink;
  auto written = write_submission_dataset(format, define, dataset, table, define_file, sink);
  if (!written) return stop(path_diagnostic_failure(std::move(written.error())));
  file.content = std::make_shared<const std::string>(sink.release());
  return file;
}

Step transport_steps(UseCaseState& state, ComposedDefine& define,
                     const std::vector<PublishedMember>& published,
                     std::vector<std::optional<ColumnTable>>& decoded,
                     const PublishedFileReader& read, std::vector<SubmissionFile>& files,
                     std::string& define_bytes) {
  // The caller enters only when the section has a transport. From here on define.datasets,
  // published, decoded, plan and state.members are read with the same index, so they must keep the
  // same order and length.
  const TransportFormat format = *state.transport;
  // 16.1: every dataset with data read once, under its output contract,
  // and checked against what its transport can carry.
  TransportPlan plan(define.datasets.size());
  for (std::size_t index = 0; index < define.datasets.size(); ++index) {
    const ComposedDataset& dataset = define.datasets[index];
    // A dataset without data leaves its slot empty, and the later loops skip it. With three
    // datasets of which the second has no data, plan[1] stays empty and files are written for 0
    // and 2 only.
    if (dataset.submission.has_no_data.value) continue;
    // Whatever table the report check left in this slot is moved in, so decoded[index] must not be
    // read again afterwards.
    auto table = read_published_dataset(dataset, published[index].published, read,
                                        std::move(decoded[index]));
    if (!table) return stop(std::move(table.error()));
    HeldArtifact held = hold_column_table(std::move(*table));
    if (auto checked = check_transport_artifact(define, dataset, held); !checked) {
      return stop(path_diagnostic_failure(std::move(checked.error())));
    }
    plan[index] = std::move(held);
  }
  // The transport writers need the widest value of every character column.
  if (auto lengths = measure_transport_lengths(define, plan); !lengths) {
    return stop(path_diagnostic_failure(std::move(lengths.error())));
  }
  // 16.3: the pre-write checks, before the Define document is rendered
  // with the measured lengths.
  for (std::size_t index = 0; index < plan.size(); ++index) {
    if (!plan[index]) continue;
    if (auto refused =
            check_transport_dataset(format, define, define.datasets[index], plan[index]->cells())) {
      return stop(path_diagnostic_failure(std::move(*refused)));
    }
  }
  auto rendered = render_define(define);
  if (!rendered) return stop(std::move(rendered.error()));
  // Replaces the rendering of step 13; the caller publishes these bytes as the Define file.
  define_bytes = std::move(*rendered);
  const std::string define_file = define_file_name(state.define_path);
  for (std::size_t index = 0; index < plan.size(); ++index) {
    if (!plan[index]) continue;
    const SectionMember& member = state.members[index];
    // Ties two decisions together: member_step prepared a target from the specification's no-data
    // flag, while the plan follows the flag of the composed dataset.
    QUELT_CHECK(member.transport_target && member.location.transport_path,
                "a dataset with data has its transport target");
    auto target =
        locate_publication_target(*state.source, *member.location.transport_path, *member.transport_target);
    if (!target) {
      // files.size() is the place the failing file would have taken: with two transport files
      // already finished, the failure carries 2.
      return stop(submission_failure::PublicationTargetFailure{
          std::move(target.error()), files.size(), *member.location.transport_path});
    }
    SubmissionFile file;
    file.path = *member.location.transport_path;
    file.target = std::move(*target);
    auto written = write_transport_step(define, define.datasets[index], plan[index]->cells(),
                                        format, define_file, std::move(file));
    if (!written) return stop(std::move(written.error()));
    files.push_back(std::move(*written));
    // The table is no longer needed once its file is written.
    plan[index].reset();
  }
  return {};
}

// The bytes each published file held when the composition read it, kept so
// that a save can tell a file republished since from the one composed.
class ReadArtifacts {
 public:
  // The returned reader records into this object through the captured this pointer. The object
  // must therefore stay where it is, and outlive the reader.
  PublishedFileReader reader(ProjectSource& source) {
    return [this, read = published_reader(source)](const DeclaredLocation& location)
               -> std::expected<PublishedFile, FileResolveError> {
      auto file = read(location);
      // Only successful reads are recorded; a failed one is passed on unchanged.
      if (file) held_.push_back(Held{location.base, location.path, file->content});
      return file;
    };
  }

  // Matches the base and the path as declared texts, without resolving them. The first record wins
  // when a location was read more than once, and null means it was not read.
  SharedBytes find(const DeclaredLocation& location) const {
    for (const Held& held : held_) {
      if (held.base == location.base && held.path == location.path) return held.content;
    }
    return nullptr;
  }

 private:
  struct Held {
    // Kept apart from path, because the same relative path can lie under different bases.
    std::string base;
    std::string path;
    SharedBytes content;
  };
  std::vector<Held> held_;
};

// Each dataset given a transport file, with the artifact bytes it was
// written from.
std::vector<ComposedArtifact> composed_artifacts(const UseCaseState& state,
                                                 const ComposedDefine& define,
                                                 const std::vector<PublishedMember>& published,
                                                 const ReadArtifacts& read) {
  std::vector<ComposedArtifact> artifacts;
  for (std::size_t index = 0; index < published.size(); ++index) {
    const ComposedDataset& dataset = define.datasets[index];
    // Skips the same datasets that transport_steps skips, so an artifact is listed only where a
    // transport file was written.
    if (dataset.submission.has_no_data.value) continue;
    const PublishedMember& member = published[index];
    SharedBytes content = read.find(member.published);
    if (content == nullptr) continue;
    ComposedArtifact artifact;
    artifact.dataset = dataset.name;
    // A member that declares a report is located at, for example, adam.specs[2].output.report, and
    // one without at adam.specs[2].output.path. The base and path below are those of the dataset
    // in both cases.
    artifact.spec_path = state.members[index].location.spec_path +
                         (member.declared.report ? ".output.report" : ".output.path");
    if (member.declared.report) artifact.report = member.declared.report->path;
    artifact.base = member.published.base;
    artifact.path = member.published.path;
    artifact.content = std::move(content);
    artifacts.push_back(std::move(artifact));
  }
  return artifacts;
}

// Step 14: every resource read through the host's registry is verified
// again, the project's reads first, then each member's. A file owner needs
// no second look: each of its reads already detects a change by reading
// twice.
Step recheck_host_resources(const SubmissionRequest& request, const SubmissionContext& context,
                            const UseCaseState& state) {
  if (!request.host_resources) return {};
  // The order decides what is reported when several resources changed, since the first failing
  // record ends the check. The context's members include the reference specifications, so these
  // are verified too.
  std::vector<const HostResources*> records = {&state.source->resources.resources};
  std::vector<MemberFile> member_files;
  for (const LoadedMember& member : context.members) {
    records.push_back(&member.entry->source().resources.resources);
    member_files.push_back(MemberFile{member.spec_path, member.declared_path,
                                      member.entry->entry_name, member.entry.get()});
  }
  for (const HostResources* record : records) {
    auto verified = check_new_host_resources(*record);
    if (verified) continue;
    // A changed resource is traced to the member or project part that read it. Another failure,
    // such as one of the host itself, has no such owner and is reported at the section's name with
    // the project path.
    if (verified.error().failure.kind == ResourceFailureKind::Changed) {
      return stop(attribute_changed_resource(verified.error().path, member_files,
                                             capture_environment(*state.project,
                                                                 request.project_path)));
    }
    return stop(submission_failure::Resource{state.section_name, request.project_path,
                                             file_resolve_error_of(verified.error().failure)});
  }
  return {};
}

// Fills its reference parameters as it goes, so after a failure they can hold a partial result,
// such as transport files finished before a later one failed. The caller has to treat them as
// incomplete unless the returned step succeeded.
Step compose_project_submission(const SubmissionRequest& request, const UtcClock& clock,
                                SubmissionContext& context, std::vector<SubmissionFile>& files,
                                std::vector<ComposedArtifact>& composed_from,
                                std::vector<UndigestedReport>& undigested,
                                SubmissionSectionCode& section_code) {
  UseCaseState state;
  // 1. The creation time every file carries.
  auto created = submission_creation_time(request.created, clock);
  if (!created) return stop_with(std::move(created.error()));
  state.created = std::move(*created);
  // 2. The owner every file is resolved through.
  if (auto refused = select_resource_owner(context, request.project_path)) {
    return stop(submission_failure::OneDiagnostic{std::move(*refused)});
  }
  // 3 and 4. The shipped schemas and the project. A project whose study or
  // submission sections do not decode is refused by its preparation, so a
  // prepared project always holds admitted submission declarations (5).
  if (auto prepared = prepare_project_step(request, state); !prepared) return prepared;
  // Stored as soon as the project is ready, so that a failure in a later step can still be located
  // in the project's sources.
  context.project = state.source;
  // 6. The section asked for.
  if (auto found = find_section_step(request, state); !found) return found;
  // The dereference relies on find_section_step having matched the name against
  // submission_section_name. A run that fails earlier leaves the caller's value untouched.
  section_code = *submission_section_of(state.section_name);
  // 7. The standards and the Define declaration.
  const std::optional<StudyDeclaration>& study = state.project->environment.sections.study;
  auto declared = check_define_declarations(study ? &*study : nullptr, *state.section);
  if (!declared) return stop_with(std::move(declared.error()));
  state.declarations = std::move(*declared);
  QUELT_CHECK(state.section->define.has_value(), "a checked section declares its Define path");
  // 8. The Define path, the first Define target.
  state.define_text = state.section->define->text;
  const std::string define_spec_path = state.section_name + ".define";
  const ResourceOwner& owner = selected_resource_owner(context);
  auto define_path = resolve_declared_target(owner, owner_project_file(owner), state.define_text);
  if (!define_path) {
    return stop(submission_failure::Resource{define_spec_path, state.define_text, define_path.error()});
  }
  state.define_path = *define_path;
  state.define_targets.push_back(state.define_path);
  // 9. The members, in list order.
  for (std::size_t index = 0; index < state.section->specs.size(); ++index) {
    if (auto member = member_step(request, context, state, index); !member) return member;
  }
  // 10. What the project publishes or reads against what is written.
  std::vector<MemberLocation> locations;
  for (const SectionMember& member : state.members) locations.push_back(member.location);
  // Has to wait for the last member. An early member may read a file that a later member's
  // transport would overwrite, and only the full target list shows it.
  if (auto overlap = check_define_target_overlaps(state.section_name, state.define_targets, locations)) {
    return stop(path_diagnostic_failure(std::move(*overlap)));
  }
  // 11. The other sections' specifications, when a member reads them.
  auto references = load_reference_members(request, context, state);
  if (!references) return stop(std::move(references.error()));
  // 12. Composition.
  std::vector<const LoadedSpecification*> specifications;
  std::vector<std::string> output_locations;
  std::vector<std::optional<std::string>> relative_locations;
  specifications.reserve(state.members.size());
  output_locations.reserve(state.members.size());
  relative_locations.reserve(state.members.size());
  // The three lists are filled together, so that the same index means the same member in each.
  for (const SectionMember& member : state.members) {
    specifications.push_back(member.entry->specification.get());
    output_locations.push_back(member.location.declared_output);
    relative_locations.push_back(member.location.artifact_reference);
  }
  const std::vector<SpecificationEntry> captured =
      collect_captured_datasets(specifications, output_locations, relative_locations);
  auto composed =
      compose_define_documents(*state.declarations, state.project->members.codelist_sources,
                               captured, *references, request.version, state.created);
  if (!composed) return stop_with(std::move(composed.error()));
  ComposedDefine& define = *composed;
  // The composed datasets are the members' own, one each in member order.
  QUELT_CHECK_EQ(define.datasets.size(), state.members.size(),
                 "composed datasets paired with section members");
  // 13. The first rendering.
  auto rendered = render_define(define);
  if (!rendered) return stop(std::move(rendered.error()));
  // The final Define bytes when there is no transport. Otherwise transport_steps replaces them,
  // and this rendering serves to refuse a document that cannot be written before published data is
  // read.
  std::string define_bytes = std::move(*rendered);
  // 14. Resources that changed while the submission ran.
  if (auto unchanged = recheck_host_resources(request, context, state); !unchanged) {
    return unchanged;
  }
  // 15. The published datasets against their reports.
  std::vector<PublishedMember> published;
  // One entry per member, including those without data, because the check and the transport steps
  // pair this list with define.datasets by index.
  for (const SectionMember& member : state.members) {
    std::vector<RecordedDocument> documents;
    for (RunDocument& document : run_documents(*member.entry)) {
      documents.push_back(RecordedDocument{std::move(document.path), document.digest});
    }
    published.push_back(PublishedMember{member.location.spec_path, member.declared,
                                        *member.declared.output,
                                        member.entry->specification.get(), std::move(documents)});
  }
  std::vector<std::optional<ColumnTable>> decoded;
  ReadArtifacts read_artifacts;
  // The recording reader serves both the report check and the transport steps, so
  // composed_artifacts can find the content read in either.
  const PublishedFileReader read = read_artifacts.reader(*state.source);
  if (auto fresh = check_published_reports(published, define.datasets, read,
                                           input_record_counter(), &decoded, &undigested);
      !fresh) {
    return fresh;
  }
  // 16. The transport files.
  if (state.transport) {
    if (auto written =
            transport_steps(state, define, published, decoded, read, files, define_bytes);
        !written) {
      return written;
    }
    composed_from = composed_artifacts(state, define, published, read_artifacts);
  }
  // 17. The Define file, last.
  auto target = locate_publication_target(*state.source, state.define_text, state.define_path);
  if (!target) {
    return stop(submission_failure::PublicationTargetFailure{std::move(target.error()),
                                                             files.size(), state.define_text});
  }
  SubmissionFile define_file;
  define_file.path = state.define_text;
  define_file.content = std::make_shared<const std::string>(std::move(define_bytes));
  define_file.target = std::move(*target);
  files.push_back(std::move(define_file));
  // 18. Every target admitted.
  return admit_publication_targets(files);
}

}  // namespace

// Works on a submission that failed as well: without a project the index is empty, and otherwise
// it covers the members loaded before the failure. Reference specifications of other sections are
// included, because they are in the context too.
IssueLocationIndex index_submission_locations(const Submission& submission) {
  if (submission.context.project == nullptr) return IssueLocationIndex{};
  std::vector<ListedSpecification> selected;
  for (const LoadedMember& member : submission.context.members) {
    selected.push_back(ListedSpecification{member.spec_path, member.entry->entry_name,
                                           member.entry->specification.get()});
  }
  return index_define_specifications(*submission.context.project, selected);
}

Submission open_project_submission(const SubmissionRequest& request, const UtcClock& clock) {
  Submission submission;
  // Both settings must be in the context before composition starts, because the resource owner is
  // selected from that context in step 2.
  submission.context.host_resources = request.host_resources;
  submission.context.prepare_environment = request.host_language.has_value();
  auto composed =
      compose_project_submission(request, clock, submission.context, submission.files,
                                 submission.composed_from, submission.undigested, submission.section);
  // A failure is recorded in the submission instead of being returned, so the caller gets a handle
  // in both cases and has to look there for the outcome.
  if (!composed) fail_opened_submission(submission, std::move(composed.error()));
  // The submission's handle keeps its targets until a save, holding no
  // folder open in between: the save opens them again.
  for (SubmissionFile& file : submission.files) release_publication_target(file.target);
  return submission;
}

}  // namespace quelt
