#include "application/file_entry/preparation/entry_capture.h"

#include <algorithm>
#include <span>
#include <utility>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/loaded_producer_contracts.h"
#include "adapters/document_reading/specification_file.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/source_reference/document_resolver.h"
#include "adapters/specification_source/specification_source.h"
#include "application/file_entry/preparation/project_resource_location.h"
#include "application/project_scope/host_resource_changes.h"
#include "core/ast/spec_path.h"
#include "core/diagnostic/engine_refusal.h"
#include "core/document/language.h"
#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/project_preparation/prepared_project.h"
#include "core/specification_run/define_failure.h"
#include "core/submission_inventory/submission_inventory.h"

namespace quelt {
namespace {

// The reader failures that are a problem of the named resource itself, and
// so are reported at the declaration that named it.
bool is_resource_problem(const FileResolveError& error) {
  switch (error.kind) {
    case FileResolveErrorKind::Missing:
    case FileResolveErrorKind::NotRegular:
    case FileResolveErrorKind::Link:
    case FileResolveErrorKind::Changed:
      return true;
    default:
      return false;
  }
}

// A failure to resolve or read the resource declared at `spec_path` as
// `text`: located when it is a problem of the resource, else plain.
CaptureFault resource_failure_at_path(const FileResolveError& error, std::string_view spec_path,
                                      std::string_view text) {
  if (is_resource_problem(error)) {
    return capture_failure::Located{
        resource_failure_diagnostic(FailureStep::Capture, spec_path, text, error)};
  }
  return capture_failure::Resource{error, std::string(text)};
}

Diagnostic content_changed_at(std::string_view spec_path, std::string_view resource) {
  return resource_failure_diagnostic(FailureStep::Capture, spec_path, resource,
                                     FileResolveError::of(FileResolveErrorKind::Changed));
}

std::string input_field_path(std::string_view input, std::string_view field) {
  return "input." + std::string(input) + "." + std::string(field);
}

struct CaptureState {
  ProjectSource& source;
  const std::string& entry_name;
  // Where the entry was read from, resolved.
  std::string entry_location;
  SpecificationFileContext context;
  std::optional<std::string> current_input;
};

// A specification the entry or the project names at `spec_path`, loaded
// from what was read of it; a failure is reported there and in that file.
std::expected<std::shared_ptr<const LoadedSpecification>, CaptureFault> load_named_specification(
    const CaptureState& state, const ResourceRead& read, const std::string& spec_path) {
  auto loaded = prepare_specification_file(DocumentSource{read.location, *read.content}, {},
                                           state.context);
  if (!loaded) {
    return std::unexpected(capture_failure::Load{
        std::make_shared<const SpecificationFileError>(std::move(loaded).error()), spec_path,
        read.location});
  }
  return std::make_shared<const LoadedSpecification>(*std::move(loaded));
}

std::expected<std::vector<InputProducer>, CaptureFault> load_input_producers(
    CaptureState& state, const LoadedSpecification& entry) {
  std::vector<InputProducer> producers;
  bool chain_loaded = false;
  ResourceReader& reader = state.source.resources;
  for (const InputDeclaration& input : entry.specification.inputs) {
    if (!input.schema) continue;
    const std::string& name = input.name.text;
    const std::string& declared = input.schema->text;
    state.current_input = name;
    const std::string spec_path = input_field_path(name, "schema");
    // Composition re-expresses the paths a parent layer declares relative
    // to the entry, so every declared path resolves beside the entry.
    const std::string& base = state.entry_name;
    auto resolved = resolve_relative_resource(reader, base, declared);
    if (!resolved) return std::unexpected(resource_failure_at_path(resolved.error(), spec_path, declared));

    InputProducer producer{name, *resolved, nullptr};
    if (*resolved == state.entry_location || *resolved == state.entry_name) {
      producers.push_back(std::move(producer));
      continue;
    }
    const InputProducer* earlier = nullptr;
    for (const InputProducer& loaded : producers) {
      if (loaded.producer != nullptr && loaded.resolved_path == *resolved) earlier = &loaded;
    }
    if (earlier != nullptr) {
      // Read once more so that this reference's read is recorded too.
      producer.producer = earlier->producer;
      if (auto read = read_document_bytes(reader, base, declared); !read) {
        return std::unexpected(resource_failure_at_path(read.error(), spec_path, declared));
      }
      producers.push_back(std::move(producer));
      continue;
    }

    // A producer that is missing, no regular file, a link or changed is
    // reported where the input names it.
    auto read = read_document_bytes(reader, base, declared);
    if (!read) return std::unexpected(resource_failure_at_path(read.error(), spec_path, declared));
    // A file read under another name than it resolved to changed between
    // the two.
    if (read->location != *resolved) {
      return std::unexpected(capture_failure::Located{content_changed_at(spec_path, declared)});
    }
    auto loaded = load_named_specification(state, *read, spec_path);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    producer.producer = *std::move(loaded);
    chain_loaded = true;
    producers.push_back(std::move(producer));
  }
  state.current_input.reset();
  if (chain_loaded) set_resource_entry_path(reader, state.entry_name);
  return producers;
}

// Where the project file lists one of its submission specifications:
// "adam.specs[2]" for the third of the adam section.
std::string listed_specification_path(const PreparedProject& project,
                                      const LocatedText& listed) {
  return render_spec_path(project.environment.paths, listed.path);
}

// Each specification the project's submission sections list, section by
// section in the project file's order, list order within a section.
std::vector<const LocatedText*> listed_specifications(const PreparedProject& project) {
  std::vector<const LocatedText*> listed;
  for (const SubmissionSection& section : project.environment.sections.sections) {
    for (const LocatedText& specification : section.specs) listed.push_back(&specification);
  }
  return listed;
}

// The dataset names of the project's submission, for an entry one of whose
// columns takes its values from them: every listed specification loaded
// beside the project file and its `domain` collected. Installed in the
// project source, where the contract build and the run binding read it.
std::expected<void, CaptureFault> capture_submission_inventory(CaptureState& state,
                                                               const LoadedSpecification& entry) {
  ProjectSourceBody& body = state.source.body;
  if (!body.project || body.submission_inventory) return {};
  if (!declares_inventory_vocabulary(entry.prepared.composition.document)) return {};
  const PreparedProject& project = *body.project;
  if (project.environment.sections.sections.empty()) {
    return std::unexpected(capture_failure::Inventory{});
  }
  ResourceReader& reader = state.source.resources;
  const std::string base = body.project_path.value_or(state.source.entry_path);
  const std::vector<const LocatedText*> listed = listed_specifications(project);
  SubmissionInventory inventory;
  std::vector<const Document*> documents;
  for (const LocatedText* declared : listed) {
    const std::string spec_path = listed_specification_path(project, *declared);
    auto read = read_document_bytes(reader, base, declared->text);
    if (!read) {
      return std::unexpected(resource_failure_at_path(read.error(), spec_path, declared->text));
    }
    auto loaded = load_named_specification(state, *read, spec_path);
    if (!loaded) return std::unexpected(std::move(loaded).error());
    inventory.specifications.push_back(*std::move(loaded));
    documents.push_back(&inventory.specifications.back()->prepared.composition.document);
  }
  set_resource_entry_path(reader, state.entry_name);
  // A listed specification loads only with a `domain` identifier, so the
  // collection fails only where the two disagree.
  auto names = collect_submission_inventory(documents);
  if (!names) return std::unexpected(capture_failure::Inventory{});
  inventory.dataset_names = *std::move(names);
  body.submission_inventory = std::move(inventory);
  return {};
}

// The declaration that named a resource the host reported missing or
// changed: the entry or one of its layers, an input's producer or one of
// its layers, a specification the project's submission sections list or
// one of its layers, or a file of the project's environment.
std::optional<Diagnostic> locate_resource_failure(const CaptureState& state,
                                                  std::span<const InputProducer> producers,
                                                  const LoadedSpecification* entry,
                                                  std::string_view name,
                                                  const FileResolveError& error) {
  const auto at = [&](std::string_view spec_path, std::string_view text) {
    return resource_failure_diagnostic(FailureStep::Capture, spec_path, text, error);
  };
  // A parent or fragment the loader located for one of `loaded`'s layers.
  const ReferenceFault fault{error.kind == FileResolveErrorKind::Changed
                                 ? ReferenceFaultKind::ContentChanged
                                 : ReferenceFaultKind::Missing,
                             std::nullopt};
  const auto in_layers = [&](const LoadedSpecification& loaded) {
    return SpecificationSource(loaded, state.context.loader.references())
        .resolve_named_resource(name, fault);
  };
  if (name == state.entry_name || name == state.entry_location) {
    return at("specification", state.entry_name);
  }
  if (entry != nullptr) {
    if (auto layer = in_layers(*entry)) return layer;
    for (const InputDeclaration& input : entry->specification.inputs) {
      if (!input.schema) continue;
      for (const InputProducer& producer : producers) {
        if (producer.producer == nullptr || producer.input_name != input.name.text) continue;
        if (producer.resolved_path == name) {
          return at(input_field_path(input.name.text, "schema"), input.schema->text);
        }
        if (auto layer = in_layers(*producer.producer)) return layer;
      }
    }
  }
  const ProjectSourceBody& body = state.source.body;
  if (!body.project) return std::nullopt;
  const PreparedProject& project = *body.project;
  if (body.submission_inventory) {
    const std::vector<const LocatedText*> listed = listed_specifications(project);
    const auto& loaded = body.submission_inventory->specifications;
    for (std::size_t position = 0; position < std::min(listed.size(), loaded.size()); ++position) {
      if (loaded[position]->entry_source.name == name) {
        return at(listed_specification_path(project, *listed[position]), listed[position]->text);
      }
      if (auto layer = in_layers(*loaded[position])) return layer;
    }
  }
  if (!body.project_path) return std::nullopt;
  const auto declaration =
      locate_project_resource_failure(capture_environment(project, *body.project_path), name);
  if (!declaration) return std::nullopt;
  return at(declaration->spec_path, declaration->declared);
}

}  // namespace

std::optional<DocumentReadError> layer_decode_read_error(
    const inheritance_fault::Undecodable& fault) {
  const auto* yaml = dynamic_cast<const YamlLayerDecodeFault*>(fault.fault.get());
  if (yaml == nullptr) return std::nullopt;
  DocumentReadError error;
  error.reason = DocumentReadError::Yaml{fault.name, yaml->failure};
  return error;
}

std::optional<std::string> loaded_specification_domain(const LoadedSpecification* loaded) {
  if (loaded == nullptr) return std::nullopt;
  const std::optional<std::string_view> domain = SpecificationSource(*loaded).spec_domain_text();
  return domain ? std::optional<std::string>(*domain) : std::nullopt;
}

std::expected<CapturedEntry, std::unique_ptr<CaptureFailure>> capture_file_entry(
    ProjectSource source, std::string_view specification_path, std::string entry_name,
    const ShippedLayerSets& layer_sets, const std::optional<SuppliedParent>& parent) {
  ReaderDocumentResolver resolver(source.resources);
  DocumentLoader loader(resolver);
  LoadedProducerContracts contracts;
  CaptureState state{source, entry_name, std::string(),
                     SpecificationFileContext{loader, layer_sets,
                                              LanguageVersion{kLanguageMinorVersion}, contracts},
                     std::nullopt};
  std::shared_ptr<const LoadedSpecification> specification;
  std::vector<InputProducer> producers;

  const auto fail = [&](CaptureFault fault) {
    return std::unexpected(std::make_unique<CaptureFailure>(
        CaptureFailure{std::move(fault), entry_name, std::move(source), std::move(specification),
                       std::move(state.current_input)}));
  };

  auto read = read_document_bytes(source.resources, std::nullopt, entry_name);
  if (!read) {
    if (read.error().kind == FileResolveErrorKind::Changed) {
      return fail(capture_failure::Located{content_changed_at("specification", entry_name)});
    }
    return fail(capture_failure::EntryUnavailable{std::string(specification_path), read.error()});
  }
  state.entry_location = read->location;
  // The specification's layers are named where they were read from, so
  // that the paths they declare rebase between directories.
  auto loaded = prepare_specification_file(DocumentSource{read->location, *read->content}, {},
                                           state.context, parent);
  if (!loaded) {
    return fail(capture_failure::Load{
        std::make_shared<const SpecificationFileError>(std::move(loaded).error()), std::nullopt,
        std::nullopt});
  }
  specification = std::make_shared<const LoadedSpecification>(*std::move(loaded));
  set_resource_entry_path(source.resources, entry_name);

  if (auto inventory = capture_submission_inventory(state, *specification); !inventory) {
    return fail(std::move(inventory).error());
  }

  auto loaded_producers = load_input_producers(state, *specification);
  if (!loaded_producers) return fail(std::move(loaded_producers).error());
  producers = *std::move(loaded_producers);

  // Every resource read so far, verified once more: a file the host
  // changed or removed meanwhile is reported at its declaration.
  if (std::optional<std::vector<Diagnostic>> changed = host_resource_change_diagnostics(
          source.resources.resources,
          [&](std::string_view name, const FileResolveError& error) {
            return locate_resource_failure(state, producers, specification.get(), name, error);
          })) {
    return fail(capture_failure::HostResourceChange{*std::move(changed)});
  }
  return CapturedEntry{std::move(entry_name), std::move(source), std::move(specification),
                       std::move(producers), loader.references()};
}

}  // namespace quelt
