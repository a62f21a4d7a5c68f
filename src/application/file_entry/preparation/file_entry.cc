/*
 * Turns a request for one specification into a prepared entry, or into a failure from the stage
 * that stopped it. With a host, names are used as given; without one, paths are first resolved as
 * files. Both routes open the project source and then share one capture, whose result feeds the
 * data links, the producer contract and the output target check, in that order. The captured
 * source and specification move on with the outcome, into the prepared entry or into the refusal.
 */
#include "application/file_entry/preparation/file_entry.h"

#include <utility>

#include "adapters/document_reading/document_read_error.h"
#include "adapters/document_reading/specification_loading.h"
#include "adapters/project_source/project_source.h"
#include "adapters/project_source/resource_reader.h"
#include "adapters/shipped_schema/shipped_layer_sets.h"
#include "application/file_entry/preparation/entry_capture.h"
#include "application/file_entry/preparation/entry_failure.h"
#include "application/file_entry/preparation/entry_project.h"
#include "application/file_entry/preparation/output_ownership.h"
#include "core/producer_contract/contract_build.h"
#include "core/producer_contract/producer_contract.h"
#include "core/specification/diagnostics/preflight_diagnostic.h"

namespace quelt {

// The contract and the source live on the heap, so moving the entry leaves their addresses
// unchanged. The parameters share names with members: each initializer moves from the parameter,
// which is empty afterwards.
PreparedEntry::PreparedEntry(std::shared_ptr<const LoadedSpecification> specification,
                             ProducerContract contract, ProjectSource source,
                             std::vector<InputDataLink> input_links, std::string entry_name,
                             std::vector<InputProducer> input_producers)
    : specification(std::move(specification)),
      input_links(std::move(input_links)),
      entry_name(std::move(entry_name)),
      input_producers(std::move(input_producers)),
      contract_(std::make_unique<ProducerContract>(std::move(contract))),
      source_(std::make_unique<ProjectSource>(std::move(source))) {}
// The moves and the destructor are defaulted here, where ProducerContract and ProjectSource are
// complete types, because deleting through a unique_ptr needs the full type.
PreparedEntry::PreparedEntry(PreparedEntry&&) noexcept = default;
PreparedEntry& PreparedEntry::operator=(PreparedEntry&&) noexcept = default;
PreparedEntry::~PreparedEntry() = default;

// Reads the built contract, so it tells of calls the entry makes, not of functions the project
// merely declares. A moved-from entry has a null contract_ and must not be asked.
bool PreparedEntry::calls_project_functions() const { return !contract_->project_calls.empty(); }

// An absent function list and an empty one both give false. True says nothing about whether the
// entry calls one of them.
bool PreparedEntry::has_project_functions() const {
  const auto& functions = source_->body.project_functions;
  return functions.has_value() && !functions->empty();
}

// The reference points into the heap-held contract, so it survives a move of the entry but not the
// destruction of whichever entry then owns the contract.
const std::vector<std::string>& PreparedEntry::output_columns() const {
  return contract_->output_columns;
}

FileEntryFailure::FileEntryFailure(file_entry_failure::InvalidPath failure) noexcept
    : variant(std::move(failure)) {}
FileEntryFailure::FileEntryFailure(file_entry_failure::ShippedSchema failure) noexcept
    : variant(std::move(failure)) {}
FileEntryFailure::FileEntryFailure(
    std::unique_ptr<entry_preparation_failure::Project> failure) noexcept
    : variant(std::move(failure)) {}
FileEntryFailure::FileEntryFailure(std::unique_ptr<CaptureFailure> failure) noexcept
    : variant(std::move(failure)) {}
FileEntryFailure::FileEntryFailure(std::unique_ptr<EntryRefusal> failure) noexcept
    : variant(std::move(failure)) {}
FileEntryFailure::FileEntryFailure(FileEntryFailure&&) noexcept = default;
FileEntryFailure& FileEntryFailure::operator=(FileEntryFailure&&) noexcept = default;
FileEntryFailure::~FileEntryFailure() = default;

namespace {

// Visits the failure as an rvalue, so each branch can move out of the alternative it receives.
FileEntryFailure file_entry_failure_of(EntryPreparationFailure failure) {
  return std::visit(
      [](auto&& reason) -> FileEntryFailure {
        using Reason = std::decay_t<decltype(reason)>;
        // Decay strips the rvalue reference from the deduced type; without it these comparisons
        // would not match.
        if constexpr (std::is_same_v<Reason, entry_preparation_failure::ShippedSchema>) {
          return file_entry_failure::ShippedSchema{
              std::make_shared<const DocumentReadError>(std::move(reason.error))};
        } else if constexpr (std::is_same_v<Reason, entry_preparation_failure::Path>) {
          return file_entry_failure::InvalidPath{reason.error, std::move(reason.path)};
        } else {
          // Remaining alternatives must convert to FileEntryFailure through one of its
          // constructors, so adding one that has none stops the build here.
          return std::move(reason);
        }
      },
      std::move(failure));
}

// The data path each input's producer is linked with; an input whose path
// does not resolve gets no link, and its contract reports the path.
std::vector<InputDataLink> input_data_links(const CapturedEntry& captured) {
  // Links follow the order of the producers, not of the declarations. With producers for inputs A
  // and B where only B's path resolves, the result holds the single link for B, so positions must
  // not be matched against input_producers.
  std::vector<InputDataLink> links;
  const Specification& specification = captured.specification->specification;
  for (const InputProducer& producer : captured.input_producers) {
    for (const InputDeclaration& input : specification.inputs) {
      if (input.name.text != producer.input_name) continue;
      if (auto data = resolve_relative_resource(captured.source.resources, captured.entry_name,
                                                input.path.text)) {
        links.push_back(InputDataLink{producer.input_name, producer.resolved_path, *data});
      }
      // Leaves at the first declaration with the name, whether or not its path resolved, so a
      // producer yields at most one link.
      break;
    }
  }
  return links;
}

contract::ProducerLinks producer_links(const CapturedEntry& captured) {
  contract::ProducerLinks links;
  links.specification = captured.entry_name;
  for (const InputProducer& producer : captured.input_producers) {
    // Only a link to the entry itself is left unloaded.
    if (producer.producer == nullptr) {
      // The self link carries the entry's own name, the same text as links.specification, and an
      // empty document in place of a loaded one.
      links.links.push_back(contract::ProducerLink{producer.input_name, captured.entry_name, {}});
      continue;
    }
    // Constructs a new Document from the producer's composed one, so two inputs sharing one loaded
    // producer still get separate Document objects.
    links.links.push_back(contract::ProducerLink{
        producer.input_name, producer.resolved_path,
        std::make_shared<const Document>(producer.producer->prepared.composition.document)});
  }
  return links;
}

// Takes the capture by value and keeps its name, source and specification, which are needed to
// place the findings in the documents. The input producers and named resources are dropped with
// the capture.
FileEntryPreparation refuse_captured_entry(CapturedEntry captured,
                            std::variant<ProducerContractError, std::vector<PreflightFinding>> why) {
  return FileEntryFailure(std::make_unique<EntryRefusal>(
      EntryRefusal{std::move(captured.entry_name), std::move(captured.source),
                   std::move(captured.specification), std::move(why)}));
}

FileEntryPreparation prepare_captured_entry(CapturedEntry captured) {
  // Computed while the capture is still whole; the moves at the end would leave nothing to read.
  std::vector<InputDataLink> links = input_data_links(captured);

  // Borrows the captured source's body, so it is built and used before that source is moved.
  const EntryProject project(captured.source.body);
  const LoadedSpecification& loaded = *captured.specification;
  auto contract = build_project_producer_contract(
      loaded.specification, loaded.prepared.composition.document,
      project.contract_project(), producer_links(captured));
  // A refused contract returns before the output targets are checked, so a refusal carries either
  // the contract's error or target findings, never both.
  if (!contract) return refuse_captured_entry(std::move(captured), std::move(contract).error());

  std::vector<PreflightFinding> targets = check_output_target_collisions(
      loaded, captured.entry_name, captured.source.resources, captured.input_producers);
  if (!targets.empty()) return refuse_captured_entry(std::move(captured), std::move(targets));

  // Moving the shared pointer keeps the specification object alive, but the capture's own fields
  // are spent from here on. The named resources are not a constructor argument and are moved in
  // separately below.
  PreparedEntry prepared{std::move(captured.specification), *std::move(contract),
                         std::move(captured.source),       std::move(links),
                         std::move(captured.entry_name),    std::move(captured.input_producers)};
  prepared.named_resources = std::move(captured.named_resources);
  return prepared;
}

// `parent` is the resolvable path of the request's parent path, when given.
FileEntryPreparation capture_and_prepare(ProjectSource source, const FileEntryRequest& request,
                                         std::string entry_name,
                                         const ShippedLayerSets& layer_sets,
                                         std::optional<std::string> parent_path) {
  // A supplied parent pairs the path to read with the text the request gave. On the file route
  // these can differ; on the host route both are the same text. It stays empty unless both are
  // present.
  std::optional<SuppliedParent> parent;
  if (parent_path && request.parent_path) {
    parent = SuppliedParent{*std::move(parent_path), *request.parent_path};
  }
  auto captured = capture_file_entry(std::move(source), request.specification_path,
                                     std::move(entry_name), layer_sets, parent);
  if (!captured) return FileEntryFailure(std::move(captured).error());
  return prepare_captured_entry(*std::move(captured));
}

}  // namespace

FileEntryPreparation prepare_file_entry(const FileEntryRequest& request) {
  // A view into the request's own string, valid because the request outlives this call.
  std::optional<std::string_view> project_path;
  if (request.project_path) project_path = *request.project_path;
  auto resources = open_entry_file_resources(request.specification_path, project_path);
  if (!resources) return file_entry_failure_of(std::move(resources).error());
  std::optional<std::string> parent_path;
  if (request.parent_path) {
    auto parent = resolve_project_path(*request.parent_path);
    if (!parent) {
      // Carries the parent path as the request spelled it, since no resolved form exists on this
      // branch.
      return FileEntryFailure(file_entry_failure::InvalidPath{parent.error(), *request.parent_path});
    }
    // Must come before the project source is opened, because that call moves the reader out of
    // resources.
    register_resource_read(resources->reader, *parent);
    parent_path = *std::move(parent);
  }
  const ShippedLayerSets layer_sets = resources->layer_sets;
  // The entry is named by its full path under the resolver's base, so that
  // every path declared beside it resolves from its directory.
  resources->entry_name = resources->reader.base_path() + resources->entry_name;
  // The base path had to be read before this move of the reader. It is joined to the name as plain
  // text with no separator added: "/work/" and "specs/a.yaml" give "/work/specs/a.yaml".
  auto source = open_project_source(std::move(resources->reader), resources->entry_name,
                                    std::move(resources->project_paths), request.host_language,
                                    resources->layer_sets);
  if (!source) return file_entry_failure_of(std::move(source).error());
  // The entry name can be moved only now, as opening the source above still read it.
  return capture_and_prepare(*std::move(source), request, std::move(resources->entry_name),
                             layer_sets, std::move(parent_path));
}

FileEntryPreparation prepare_file_entry_with_resources(const FileEntryRequest& request,
                                                       std::shared_ptr<ResourceProvider> host) {
  // Loaded before the host is touched, so a schema failure is reported ahead of any project or
  // entry failure.
  auto layer_sets = load_specification_schema_set();
  if (!layer_sets) return FileEntryFailure(file_entry_failure::ShippedSchema{
        std::make_shared<const DocumentReadError>(std::move(layer_sets).error())});
  ResourceReader reader = new_host_resource_reader(std::move(host));
  // The registry resolves every name: the paths are used as they are given.
  std::optional<ProjectPaths> project_paths;
  // Both fields get the same text because no separate resolved form exists on this route; a
  // request for "p.yaml" gives "p.yaml" twice.
  if (request.project_path) project_paths = ProjectPaths{*request.project_path, *request.project_path};
  auto source = open_project_source(std::move(reader), request.specification_path,
                                    std::move(project_paths), request.host_language, *layer_sets);
  if (!source) return file_entry_failure_of(std::move(source).error());
  // Needs the opened source, since the path is set on the resources it holds, and must precede the
  // capture, which takes the source over.
  set_resource_entry_path(source->resources, request.specification_path);
  // The registry resolves the parent path as given.
  return capture_and_prepare(*std::move(source), request, request.specification_path, *layer_sets,
                             request.parent_path);
}

// A null host selects the file route, so the host route is entered from here only with a provider.
FileEntryPreparation prepare_entry_choosing_resources(const FileEntryRequest& request,
                                                      std::shared_ptr<ResourceProvider> host) {
  if (host) return prepare_file_entry_with_resources(request, std::move(host));
  return prepare_file_entry(request);
}

}  // namespace quelt
