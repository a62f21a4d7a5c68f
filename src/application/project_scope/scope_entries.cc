/*
 * Turns the paths a project lists into scope records by resolving, reading and loading each file
 * in turn. The sections are first flattened into one list, and each entry of it then passes
 * through the same steps until one fails. A failure is kept as diagnostics in the record, beside a
 * null loaded pointer, so the lists keep one place for each listed path. All entries share the
 * resource reader of the project source, and a record's output and input paths are filled in only
 * after its file has loaded.
 */
#include "application/project_scope/scope_entries.h"

#include <optional>
#include <utility>

#include "adapters/document_reading/loaded_producer_contracts.h"
#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/lint/input_path.h"
#include "adapters/source_reference/document_resolver.h"
#include "adapters/specification_source/specification_source.h"
#include "application/file_entry/issues/entry_issues.h"
#include "application/project_environment/environment_files.h"
#include "core/document/language.h"
#include "core/inheritance/document_loader.h"
#include "core/json/json_value.h"
#include "core/resource/resource_path.h"
#include "core/specification_run/define_failure.h"

namespace quelt {
namespace {

// An output field's path, resolved as the declared input paths are.
std::optional<ScopeTarget> resolve_scope_target(
    const ResourceReader& reader,
    const std::optional<SpecificationSource::DeclaredFileField>& field) {
  // A field that is not declared and one that does not resolve both end as nullopt, and no
  // diagnostic is added here. The field brings its own base, so the path is not taken relative to
  // the project file.
  if (!field) return std::nullopt;
  auto resolved = resolve_relative_resource(reader, field->base, field->value);
  if (!resolved) return std::nullopt;
  return ScopeTarget{*std::move(resolved), std::string(field->value)};
}

// A producing specification is named by where it resolves; where the
// reader cannot resolve it (a file not there yet), by the plain join.
std::optional<std::string> resolve_schema_path(
    const ResourceReader& reader,
    const std::optional<SpecificationSource::DeclaredFileField>& field) {
  if (!field) return std::nullopt;
  if (auto resolved = resolve_relative_resource(reader, field->base, field->value)) {
    return *std::move(resolved);
  }
  // Keeping a path here lets an input still name its producer when that file cannot be resolved,
  // whereas an output path in the same state is dropped.
  return join_resource_path(field->base, field->value);
}

// Copies into the record what the scope checks compare. It needs a loaded document, so a record
// whose file failed earlier keeps no name, no inputs and no output targets.
void fill_from_loaded(ScopeSpecification& record, const LoadedSpecification& loaded,
                      const ResourceReader& reader) {
  const SpecificationSource source(loaded);
  const InputPathContext input_paths{source, reader.resolver.get()};
  // Without a domain text the name stays unset, which keeps the record out of lookups by name.
  if (const auto domain = source.spec_domain_text()) record.name = std::string(*domain);
  for (const InputDeclaration& input : loaded.specification.inputs) {
    ScopeInput scope_input;
    scope_input.name = input.name.text;
    // The declared text travels beside the resolved path.
    if (auto resolved = resolve_input_path(input_paths, {input.name.text, input.path.text})) {
      scope_input.path = ScopeTarget{std::move(resolved->path), std::move(resolved->carried)};
    }
    // The schema is looked up through the source and not taken from the input declaration, because
    // resolving it needs the base that comes with the located field.
    scope_input.schema =
        resolve_schema_path(reader, source.locate_input_file_field(input.name.text, "schema"));
    // The input is added even when neither its path nor its schema gave a value, so the record
    // lists every declared input in document order.
    record.inputs.push_back(std::move(scope_input));
  }
  record.output_path = resolve_scope_target(reader, source.locate_output_file_field("path"));
  record.output_report = resolve_scope_target(reader, source.locate_output_file_field("report"));
}

// The failures of reading a listed file that are reported as what the
// file is; every other read failure is the engine's refusal.
bool is_listed_file_problem(const FileResolveError& failure) {
  // Only these three kinds describe the listed file itself. A limit or a host failure, for
  // example, falls outside them and takes the refusal branch of entry_failure_diagnostics.
  return failure.kind == FileResolveErrorKind::Missing ||
         failure.kind == FileResolveErrorKind::NotRegular ||
         failure.kind == FileResolveErrorKind::Link;
}

std::pair<ScopeSpecification, std::shared_ptr<const LoadedSpecification>>
prepare_scope_specification(ProjectSource& source, std::string_view base,
                            const DeclaredSpecification& declared,
                            const ShippedLayerSets& layer_sets) {
  ScopeSpecification record;
  record.declared_path = declared.path;
  // Starts as the declared text so that a record whose path cannot be resolved still has a path to
  // show and compare; it is replaced once resolution succeeds.
  record.resolved_path = declared.path;
  record.position = declared.position;
  record.section = declared.section;
  // The label is built from section and position, so both must be set first. Position 2 of the
  // adam section gives "adam.specs[2]", and both failure branches below report at that label.
  const std::string label = specification_label(record);
  ResourceReader& reader = source.resources;

  auto resolved = resolve_relative_resource(reader, base, declared.path);
  if (!resolved) {
    record.diagnostics = entry_failure_diagnostics(label, declared.path, resolved.error());
    return {std::move(record), nullptr};
  }
  record.resolved_path = *std::move(resolved);

  // The read starts again from the base and the declared path, as the resolution above did, so a
  // file that resolves can still fail here and gets its own diagnostics.
  auto read = read_document_bytes(reader, base, declared.path);
  if (!read) {
    record.diagnostics = entry_failure_diagnostics(label, declared.path, read.error());
    return {std::move(record), nullptr};
  }
  // Set before loading, so a file that was read but does not load is still displayed by the place
  // it was read from.
  record.source_path = read->location;

  ReaderDocumentResolver resolver(reader);
  DocumentLoader loader(resolver);
  const LoadedProducerContracts contracts;
  const SpecificationFileContext context{loader, layer_sets,
                                         LanguageVersion{kLanguageMinorVersion}, contracts};
  auto loaded =
      prepare_specification_file(DocumentSource{read->location, *read->content}, {}, context);
  if (!loaded) {
    // A listed file that does not load is reported, never dropped.
    record.diagnostics = specification_file_error_diagnostics(loaded.error());
    return {std::move(record), nullptr};
  }
  // The loaded specification becomes shared and const here, and the record is filled from it
  // before both are moved into the result.
  auto entry = std::make_shared<const LoadedSpecification>(*std::move(loaded));
  fill_from_loaded(record, *entry, reader);
  return {std::move(record), std::move(entry)};
}

}  // namespace

// Gives exactly one diagnostic for any failure, since the refusal below also catches a listed file
// problem for which no resource diagnostic could be made.
std::vector<Diagnostic> entry_failure_diagnostics(std::string_view label,
                                                  std::string_view declared_path,
                                                  const FileResolveError& failure) {
  if (is_listed_file_problem(failure)) {
    if (auto diagnostic = file_problem_diagnostic(failure, label, declared_path)) {
      return {*std::move(diagnostic)};
    }
  }
  Diagnostic refusal = resource_failure_diagnostic(FailureStep::Prepare, label, declared_path, failure);
  // Replaces whatever spec paths the refusal came with, so that it points only at the project
  // entry that lists the file.
  refusal.spec_paths = {std::string(label)};
  refusal.with("path", json_string_value(declared_path));
  return {std::move(refusal)};
}

std::vector<DeclaredSpecification> declared_project_specifications(const ProjectSource& source) {
  std::vector<DeclaredSpecification> declared;
  if (!source.body.project) return declared;
  for (const SubmissionSection& section : source.body.project->environment.sections.sections) {
    // Positions restart at zero in each section. One sdtm path followed by two adam paths gives
    // sdtm 0, adam 0 and adam 1, so only section and position together identify an entry.
    for (std::uint64_t position = 0; position < section.specs.size(); ++position) {
      declared.push_back(DeclaredSpecification{
          position, section.model, section.specs[position].text});
    }
  }
  return declared;
}

ScopeSpecifications prepare_scope_specifications(std::span<const DeclaredSpecification> declared,
                                                 ProjectSource& source, std::string_view base,
                                                 const ShippedLayerSets& layer_sets) {
  ScopeSpecifications prepared;
  prepared.specifications.reserve(declared.size());
  prepared.loaded.reserve(declared.size());
  // Both lists grow by one element per turn, also when preparation failed, so index i means the
  // same specification in `declared`, `specifications` and `loaded`.
  for (const DeclaredSpecification& each : declared) {
    auto [record, loaded] = prepare_scope_specification(source, base, each, layer_sets);
    prepared.specifications.push_back(std::move(record));
    prepared.loaded.push_back(std::move(loaded));
  }
  return prepared;
}

ScopeProject prepare_scope_project(ProjectSource& source, const ShippedLayerSets& layer_sets) {
  ScopeProject project;
  // This path is also the base for the listed paths below; without a project path the entry path
  // takes both roles.
  project.path = source.body.project_path.value_or(source.entry_path);
  const std::vector<DeclaredSpecification> declared = declared_project_specifications(source);
  // Only the records are kept. The loaded documents are released here, so a caller that needs them
  // has to use prepare_scope_specifications directly.
  project.specifications =
      prepare_scope_specifications(declared, source, project.path, layer_sets).specifications;
  return project;
}

}  // namespace quelt
