/*
 * Prepares the specification at the end of an inheritance chain, from the layers as read to one
 * resolved and validated document. Columns copied from producers are expanded first, which may
 * prepare other specifications through the supplied services; the layers are then composed,
 * checked, resolved against what the derived dataset needs, and passed through the schema again.
 * Whenever a step rebuilds the document, its origins are remapped in the same step, because
 * origins are indexed by node and findings are reported through both. A failing step ends the run
 * with a fault that names its cause.
 */
#include "core/inheritance_preparation/inherited_preparation.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "core/ast/ast_access.h"
#include "core/ast/spec_path.h"
#include "core/ast/specification.h"
#include "core/copy_expansion/copy_context.h"
#include "core/front_end/lowering/lowering_context.h"
#include "core/front_end/lowering/specification_decoder.h"
#include "core/inheritance/document_loader.h"
#include "core/inheritance/inheritance_chain.h"
#include "core/internal_error.h"
#include "core/resolution/specification_resolution.h"
#include "core/resource/resource_diagnostic.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/diagnostic_projection.h"
#include "core/schema/versioned_composition.h"
#include "core/specification/intermediates/input_schema_cycle.h"

namespace quelt {
namespace {

// Where the expression whose compiling failed is written in the
// specification: its path, its text and the place of the failure.
void place_failed_expression(const Specification& specification,
                             resolution_failure::Expression& failure) {
  // A node out of range, or one that is not an expression, leaves the failure as it was. The
  // function may run twice on one failure, and a second run with source positions overwrites the
  // first.
  if (failure.node >= specification.tree.nodes.size()) return;
  const AstNode& node = ast_node(specification.tree, failure.node);
  const auto* expression = node.get_if<ast::ExpressionNode>();
  if (expression == nullptr) return;
  failure.path = render_spec_path(specification.paths(), node.place.path);
  failure.expression = expression->text;
  // The exact spot inside the expression is preferred; without one, the position of the node
  // stands in.
  failure.place = expression->failure_place ? expression->failure_place : node.place.position;
}

// For a chain document whose copies were expanded: per node of the expanded
// document, the node of the document as read it stands for.
using ExpandedNodeMap = std::optional<std::vector<std::uint64_t>>;

// For the dataset "orders" the result is "input.orders.schema".
std::string schema_spec_path(std::string_view dataset) {
  return "input." + std::string(dataset) + ".schema";
}

// Findings of the composed document are reported at the paths the layers
// wrote: keys that normalisation created (a shorthand's expansion) are
// dropped from each path as far as it leads through the document.
std::vector<Diagnostic> finding_diagnostics(std::span<const ValidationFinding> findings,
                                            const SchemaBundle& bundle, const Document& document,
                                            std::span<const NodeSource> origins) {
  // A node beyond the origins counts as written by a layer, so its path segment is kept.
  const auto synthesized = [&](std::uint64_t node) {
    return node < origins.size() && origins[node].synthesized;
  };
  std::vector<Diagnostic> diagnostics;
  diagnostics.reserve(findings.size());
  for (const ValidationFinding& finding : findings) {
    // Stripping walks the path through `document`, so the caller has to pass the document the
    // findings were made against, with origins that match it.
    Diagnostic diagnostic = new_diagnostic_at_path(
        finding.kind, strip_synthesized_path_segments(document, synthesized, finding.path));
    diagnostic.context = project_finding_context(finding.context, {}, bundle, &document);
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

// Origins follow a rebuilt document: node i of the new document came from
// node `from[i]` of the old one.
std::vector<NodeSource> follow_node_map(std::span<const NodeSource> origins,
                                        std::span<const std::uint64_t> from) {
  // The result follows the order of `from`, and a node may occur more than once: {0, 2, 2} gives
  // the origins of nodes 0, 2 and 2.
  std::vector<NodeSource> followed;
  followed.reserve(from.size());
  for (const std::uint64_t node : from) {
    QUELT_CHECK_LT(node, origins.size(), "a node map names a node of the document it rebuilds");
    followed.push_back(origins[node]);
  }
  return followed;
}

// Serves a single `run()`. Apart from the working bundles, its members refer to what the caller
// owns, so the bundle, chain, loader and stack must outlive it.
class InheritedPreparation {
 public:
  InheritedPreparation(const SchemaBundle& bundle, const InheritanceChain& chain,
                       DocumentLoader& loader, std::span<const std::string> stack,
                       PreparationServices services, const ComposedSourceMaps* source_maps)
      : bundle_(bundle),
        chain_(chain),
        loader_(loader),
        stack_(stack),
        services_(services),
        source_maps_(source_maps),
        working_(bundle) {}

  std::expected<InheritedComposition, PreparationFault> run() {
    QUELT_CHECK(!stack_.empty(), "a preparation stack names the specification it prepares");
    QUELT_CHECK(!chain_.layers.empty(), "a chain holds its entry");
    // The stack counts this specification too, and a depth equal to the limit still passes. The
    // test comes before copies are expanded, so a chain of producers that is too deep stops before
    // it loads another one.
    if (stack_.size() > kPreparationNestingLimit) {
      return std::unexpected(preparation_fault::Nesting{
          LimitExceeded{kPreparationNestingResource, kPreparationNestingLimit, stack_.size()}});
    }
    // Only the layers are composed: the documents each chain member was
    // read into are shared, not copied.
    InheritanceChain expanded{chain_.layers, chain_.language_version, {}};
    // One slot per layer, left empty for a layer whose document is not replaced; an empty slot
    // means its node numbers are already those of the document as read.
    std::vector<ExpandedNodeMap> node_maps(chain_.layers.size());
    ProducerOutputs producers;
    QUELT_RETURN_IF_ERROR(expand_copies(expanded, node_maps, producers));

    // Composition works on the expanded layers, so the origins it returns number the nodes of the
    // expanded documents until the loop below translates them.
    auto composed = compose_inherited_layers(bundle_, expanded, loader_);
    if (!composed) {
      return std::unexpected(preparation_fault::Composition{std::move(composed).error()});
    }
    // The producers are not needed after this point, so their dataset names can be moved out.
    for (auto& [input, output] : producers) {
      composed->producer_datasets.emplace(input, std::move(output.dataset));
    }
    for (NodeSource& origin : composed->origins) {
      // A schema default may still name a layer, but it did not come from that layer's text, so
      // its node number is left alone.
      if (!origin.layer || origin.schema_default) continue;
      const ExpandedNodeMap& map = node_maps[*origin.layer];
      if (!map) continue;
      QUELT_CHECK_LT(origin.node, map->size(), "an origin names a node of its expanded layer");
      // With a map of {0, 1, 1, 2}, node 2 of the expanded layer becomes node 1 of the document as
      // read.
      origin.node = (*map)[origin.node];
    }
    return validate_and_resolve(*std::move(composed));
  }

 private:
  // Copied columns: every copy checked against the declared inputs, each
  // producer prepared once, the copies checked against the producers'
  // outputs, and each copying document replaced by its expansion.
  std::expected<void, PreparationFault> expand_copies(InheritanceChain& expanded,
                                                      std::vector<ExpandedNodeMap>& node_maps,
                                                      ProducerOutputs& producers) {
    // These pointers borrow from the chain, which keeps the documents alive for the whole run.
    std::vector<const Document*> documents;
    documents.reserve(chain_.layers.size());
    for (const ChainLayer& layer : chain_.layers) documents.push_back(layer.document.get());
    const std::optional<CopyContext> context = gather_copy_context(documents);
    // No context means there are no copies to expand, and the chain goes on with its documents as
    // read.
    if (!context) return {};
    // Copies naming unsuitable inputs are refused here, before any producer is located or loaded.
    if (auto problems = check_copy_datasets(*context)) {
      return std::unexpected(
          preparation_fault::CopyEntries{problems->document, std::move(problems->diagnostics)});
    }
    // Outputs are stored by dataset name, the key under which the copies find their producer. The
    // first producer that fails ends the preparation.
    for (const ProducerLink& link : collect_producer_links(*context)) {
      auto output = prepare_copy_source(link);
      if (!output) {
        return std::unexpected(
            preparation_fault::CopySource{link.dataset, std::move(output).error()});
      }
      producers.insert_or_assign(link.dataset, *std::move(output));
    }
    // This check needs the outputs of all linked producers, so it can run only after the loop
    // above has finished.
    if (auto problems = check_copied_columns(*context, producers)) {
      return std::unexpected(
          preparation_fault::CopyEntries{problems->document, std::move(problems->diagnostics)});
    }
    for (std::uint32_t index = 0; index < chain_.layers.size(); ++index) {
      // The context's entries are parallel to the layers. A layer without copies keeps its shared
      // document and its empty map.
      if (context->entries[index].empty()) continue;
      QUELT_RETURN_IF_ERROR(expand_layer(*context, index, producers, expanded, node_maps[index]));
    }
    return {};
  }

  std::expected<void, PreparationFault> expand_layer(const CopyContext& context,
                                                     std::uint32_t index,
                                                     const ProducerOutputs& producers,
                                                     InheritanceChain& expanded,
                                                     ExpandedNodeMap& node_map) {
    // The source is the original chain, not `expanded`, so the node numbers recorded below refer
    // to the document as read.
    const ChainLayer& layer = chain_.layers[index];
    const Document& read = *layer.document;
    auto copies = expand_column_copies(context, index, read, producers);
    if (!copies) {
      return std::unexpected(preparation_fault::CopyExpansion{index, std::move(copies).error()});
    }
    // The definitions are spliced as generated: the layer they join is
    // normalised as a whole when the chain is composed. Each of their nodes
    // is traced to the name its copy lists.
    std::vector<ChainNodeOrigin> generated_origins;
    generated_origins.reserve(copies->document.nodes().size());
    // These numbers count nodes of the generated document, not of the one read. The names listed
    // by the copies are handed to the splice along with them, and the result is expected to refer
    // to the document as read throughout.
    for (std::uint64_t node = 0; node < copies->document.nodes().size(); ++node) {
      generated_origins.emplace_back(ReferredNode{node});
    }
    const OriginatedDocument generated{std::move(copies->document), std::move(generated_origins)};
    std::vector<ChainNodeOrigin> read_origins;
    read_origins.reserve(read.nodes().size());
    // Each node of the layer starts out referring to itself.
    for (std::uint64_t node = 0; node < read.nodes().size(); ++node) {
      read_origins.emplace_back(ReferredNode{node});
    }
    const OriginatedDocument as_read{read, std::move(read_origins)};
    auto spliced = splice_copied_columns(as_read, generated, copy_splices(context.entries[index]),
                                         copies->listed_names);
    if (!spliced) {
      return std::unexpected(preparation_fault::CopyExpansion{index, std::move(spliced).error()});
    }
    std::vector<std::uint64_t> map;
    map.reserve(spliced->origins.size());
    // The map gets one entry per node of the spliced document, in node order, which is what lets
    // `run()` index it by an origin's node.
    for (const ChainNodeOrigin& origin : spliced->origins) {
      const auto* referred = std::get_if<ReferredNode>(&origin);
      QUELT_CHECK(referred != nullptr, "an expanded node refers to a node as read");
      map.push_back(referred->node);
    }
    // Only the expanded chain receives the new document. The original chain keeps the text as
    // read, which the source maps are given later.
    expanded.layers[index].document =
        std::make_shared<const Document>(std::move(spliced->document));
    node_map = std::move(map);
    return {};
  }

  // Locates, checks, reads and prepares the producer an input links to, and
  // reads the columns it outputs.
  std::expected<ProducerOutput, CopySourceCause> prepare_copy_source(const ProducerLink& link) {
    const std::string spec_path = schema_spec_path(link.dataset);
    QUELT_CHECK_LT(link.declared_in, chain_.layers.size(), "a producer link names a chain layer");
    QUELT_CHECK_LT(link.copied_in, chain_.layers.size(), "a producer link names a chain layer");
    // The schema path is resolved from the entry if the input is relative to it, otherwise from
    // the layer that declares the path, which need not be the layer that copies.
    const std::string& base = link.relative_to_entry
                                  ? chain_.layers.back().location.name
                                  : chain_.layers[link.declared_in].location.name;
    // The schema text is located as though it were an include written in the base document.
    auto located =
        loader_.locate_document(DeclaredReference{ReferenceKind::Include, base, link.schema});
    if (!located) return std::unexpected(reading_cause(located.error(), spec_path, link.schema));

    // The names the producer must not lead back to: the specifications
    // whose preparation encloses this one, then this chain's layers from
    // the entry back to the first that copies.
    std::vector<std::string> check(stack_.begin(), stack_.end() - 1);
    const std::size_t outer = check.size();
    // The index is decremented after the comparison, so `copied_in` itself is included and zero
    // does not wrap around: with four layers and `copied_in` 1, layers 3, 2 and 1 are added.
    for (std::size_t index = chain_.layers.size(); index-- > link.copied_in;) {
      check.push_back(chain_.layers[index].location.name);
    }
    const auto match = std::find(check.begin(), check.end(), located->name);
    if (match != check.end()) {
      // The part that belongs to this chain is searched separately, since a name may also occur
      // among the enclosing specifications. A hit here is a self reference and takes precedence
      // over a longer cycle.
      if (std::find(check.begin() + static_cast<std::ptrdiff_t>(outer), check.end(),
                    located->name) != check.end()) {
        return std::unexpected(
            copy_source_cause::Refused{producer_schema_link_diagnostic(link.dataset, "self_reference")});
      }
      // The cycle runs from the first match to the end and repeats the located name to close it:
      // with a, b, c in `check`, of which a and b enclose this specification, a link to b gives b,
      // c, b.
      std::vector<std::string> cycle(match, check.end());
      cycle.push_back(located->name);
      return std::unexpected(
          copy_source_cause::Refused{check_input_schema_cycle(link.dataset, cycle)});
    }

    // Loading waits until the name is known not to lead back, so a cyclic producer is refused
    // without being read.
    auto text = loader_.load_document(LocatedReference{ReferenceKind::Include, *located});
    if (!text) return std::unexpected(reading_cause(text.error(), spec_path, link.schema));
    // `check` is passed on as the enclosing names, so a link deeper down that leads back to this
    // chain can be recognised as well.
    auto producer = services_.producers.prepare_producer(*located, *text, check);
    if (!producer) return std::unexpected(copy_source_cause::Nested{std::move(producer).error()});
    QUELT_CHECK(*producer != nullptr, "a prepared producer");
    auto contract = services_.contracts.read_column_metadata(**producer);
    if (!contract) {
      // Declaration faults are all turned into diagnostics on the linking input and reported
      // together; other contract failures are passed on in their own form.
      if (auto* faults = std::get_if<column_metadata_failure::Faults>(&contract.error())) {
        std::vector<Diagnostic> diagnostics;
        for (const ProducerSchemaFault& fault : faults->faults) {
          diagnostics.push_back(producer_schema_declaration_diagnostic(link.dataset, fault));
        }
        return std::unexpected(copy_source_cause::Declarations{std::move(diagnostics)});
      }
      return std::unexpected(copy_source_cause::Contract{std::move(contract).error()});
    }
    return ProducerOutput{std::move(contract->domain), std::move(contract->columns)};
  }

  static CopySourceCause reading_cause(const LoaderFault& fault, const std::string& spec_path,
                                       const std::string& path) {
    // Faults that correspond to a problem of the resource become a diagnostic at the input's
    // schema path. The rest, such as an exceeded budget or a host failure, have no such reading
    // and are carried unchanged.
    if (const auto error = resource_error_of(loader_fault_kind(fault))) {
      return copy_source_cause::Refused{resource_error_diagnostic_at_path(*error, spec_path, path)};
    }
    return copy_source_cause::Unreadable{fault};
  }

  // The declared inputs the resolved document no longer holds.
  static std::vector<UnreadInput> unread_inputs(const Specification& declared,
                                                const Document& resolved) {
    std::vector<UnreadInput> unread;
    const DocumentNode& root = resolved.root_node();
    // This stays empty if the resolved document has no `input` key or is no mapping; all declared
    // inputs then count as unread, with `kept_before` at 0.
    std::optional<std::uint64_t> kept_inputs;
    if (root.kind() == DocumentNodeKind::Mapping) {
      kept_inputs = find_text_key(resolved, root, "input");
    }
    std::size_t kept = 0;
    for (const InputDeclaration& input : declared.inputs) {
      if (kept_inputs && resolved.node(*kept_inputs).kind() == DocumentNodeKind::Mapping &&
          find_text_key(resolved, resolved.node(*kept_inputs), input.name.text)) {
        // The counter gives an unread input its place among the kept ones: for a, b, c with only b
        // left out, b gets `kept_before` 1; if c is left out too, it also gets 1.
        ++kept;
        continue;
      }
      std::optional<std::string> schema;
      if (input.schema) schema = input.schema->text;
      unread.push_back(UnreadInput{input.name.text, input.path.text, std::move(schema),
                                   input.format, kept});
    }
    return unread;
  }

  std::expected<InheritedComposition, PreparationFault> validate_and_resolve(
      InheritedComposition composed) {
    const SchemaBundle& bundle = working_.for_minor(chain_.language_version);
    // This pass may replace the document, so decoding has to wait until it is done.
    QUELT_RETURN_IF_ERROR(check_windows(composed, bundle, SchemaWindowsPass::BeforeResolution));

    // What the derived dataset needs, read from the decoded document.
    const Specification specification = decode_specification(composed.document, nullptr);
    // Built from `specification`, which therefore stays alive beside it until resolution has
    // ended.
    const SpecificationResolutionTree tree(specification);
    // The last argument tells resolution whether the entry has any layers beneath it.
    auto resolved =
        resolve_derivations(composed.document, resolution_specification_of(specification), tree,
                            chain_.layers.size() > 1);
    if (!resolved) {
      ResolutionFailure failure = std::move(resolved).error();
      if (auto* expression = std::get_if<resolution_failure::Expression>(&failure)) {
        // Path and text are filled in without source positions first, so the failure is described
        // even when no source maps were given.
        place_failed_expression(specification, *expression);
        if (source_maps_ != nullptr) {
          // Decoding with the layers' positions is paid only for a failure:
          // the same document decodes to the same nodes, now placed.
          source_maps_->with_source_map(
              chain_, composed.origins, composed.layer_names,
              [&](const SpecificationSourceMap& map) {
                place_failed_expression(decode_specification(composed.document, &map),
                                        *expression);
              });
        }
      }
      return std::unexpected(preparation_fault::Resolution{std::move(failure)});
    }
    // Resolution may drop or renumber nodes, so origins and document are replaced together before
    // anything else reads them.
    composed.origins = follow_node_map(composed.origins, resolved->origins);
    composed.document = std::move(resolved->document);
    // Compares the inputs decoded before resolution with the document after it, so the new
    // document must already be in place.
    composed.unread_inputs = unread_inputs(specification, composed.document);

    // The resolved document passes through the schema again, which fills
    // the defaults of the members it kept.
    auto reshaped = validate_against_layer_without_long_forms(bundle, composed.document);
    if (!reshaped) {
      if (auto* findings = std::get_if<VersionedLayerFindings>(&reshaped.error())) {
        // `composed` still holds the document that was validated, which is the one the finding
        // paths lead through.
        return std::unexpected(validation_fault(composed, bundle, findings->findings));
      }
      return std::unexpected(preparation_fault::SchemaCheck{std::move(reshaped).error()});
    }
    std::vector<NodeSource> origins;
    origins.reserve(reshaped->origins.size());
    for (const NodeOrigin& origin : reshaped->origins) {
      if (origin.source == NodeOriginSource::SchemaDefault) {
        // A default filled in here belongs to no layer, because it was added to the composed
        // document rather than to one layer's own.
        origins.push_back(NodeSource{std::nullopt,
                                     SchemaDefaultSource{origin.layer, origin.definition},
                                     origin.node, origin.synthesized});
        continue;
      }
      QUELT_CHECK_LT(origin.node, composed.origins.size(),
                     "a re-shaped node names a resolved node");
      NodeSource source = composed.origins[origin.node];
      // The flag accumulates: a node created by an earlier normalisation stays synthesized even if
      // this pass merely carried it over.
      source.synthesized = source.synthesized || origin.synthesized;
      origins.push_back(source);
    }
    // Assigned only after the loop, which looks up the previous origins by node number.
    composed.origins = std::move(origins);
    composed.document = std::move(reshaped->document);

    // The windows are checked again because the defaults just filled in were absent during the
    // first pass.
    QUELT_RETURN_IF_ERROR(check_windows(composed, bundle, SchemaWindowsPass::Final));
    return composed;
  }

  // On success both the document and its origins are replaced by the checked version. On failure
  // `composed` is left as it was, so findings are reported against the document that was checked.
  std::expected<void, PreparationFault> check_windows(InheritedComposition& composed,
                                                      const SchemaBundle& bundle,
                                                      SchemaWindowsPass pass) {
    auto checked = check_schema_windows(bundle, composed.document, pass);
    if (!checked) {
      if (auto* findings = std::get_if<SchemaWindowsFindings>(&checked.error())) {
        return std::unexpected(validation_fault(composed, bundle, findings->findings));
      }
      return std::unexpected(preparation_fault::SchemaCheck{std::move(checked).error()});
    }
    composed.origins = follow_node_map(composed.origins, checked->origins);
    composed.document = std::move(checked->document);
    return {};
  }

  // Attributions and layer names are copied into the fault, which can then be reported after the
  // composition is gone.
  static PreparationFault validation_fault(const InheritedComposition& composed,
                                           const SchemaBundle& bundle,
                                           std::span<const ValidationFinding> findings) {
    return preparation_fault::Validation{
        finding_diagnostics(findings, bundle, composed.document, composed.origins),
        composed.section_sources, composed.layer_names};
  }

  const SchemaBundle& bundle_;
  const InheritanceChain& chain_;
  DocumentLoader& loader_;
  // A view of the caller's names, this specification's among them; the storage must last for the
  // whole run.
  std::span<const std::string> stack_;
  PreparationServices services_;
  // May be null, in which case a failed expression keeps the path and text but gets no position
  // from the layers' sources.
  const ComposedSourceMaps* source_maps_;
  VersionedBundles working_;
};

}  // namespace

// The result is either the fully prepared composition or the first fault met; no partly prepared
// document is returned.
std::expected<InheritedComposition, PreparationFault> prepare_inherited_specification(
    const SchemaBundle& bundle, const InheritanceChain& chain, DocumentLoader& loader,
    std::span<const std::string> stack, PreparationServices services,
    const ComposedSourceMaps* source_maps) {
  return InheritedPreparation(bundle, chain, loader, stack, services, source_maps).run();
}

}  // namespace quelt
