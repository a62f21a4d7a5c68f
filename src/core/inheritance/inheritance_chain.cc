/*
 * Builds the chain in two passes. The first walks upwards from the entry, through a supplied
 * parent or the written `parent` texts, and stacks one checked record per document with the entry
 * at the bottom. The second pops that stack from the root-most parent down, loading each
 * document's fragments just before the document itself is appended, which gives composition order.
 * Both passes share one reference count, one list of loaded sources and one set of schema working
 * copies. The first fault ends the resolution, and no partial chain is returned.
 */
#include "core/inheritance/inheritance_chain.h"

#include <algorithm>
#include <functional>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/internal_error.h"
#include "core/result.h"
#include "core/schema/bundle.h"
#include "core/schema/finding_projection.h"
#include "core/schema/versioned_layer.h"

namespace quelt {
namespace {

// What the resolution keeps of each document on its stack.
struct Lineage {
  std::string name;
  LayerLocation location;
  // Stays null until collect_document_lineage has finished reading the tree, and is moved into the
  // ChainLayer when the record is composed.
  std::shared_ptr<const Document> document;
  std::uint32_t language_version = 0;
  // The text items of `include` with their positions in the written list.
  std::vector<std::pair<std::string, std::uint64_t>> includes;
  // Emptied by follow_parents when it takes the text to follow, so a record on the stack no longer
  // carries a parent that has been handled.
  std::optional<std::string> parent;
};

// The parent text is refused before the loader sees it when it is empty or
// begins with a URI scheme; a drive letter with ":" and a separator passes.
bool is_local_parent_text(std::string_view text) {
  if (text.empty()) return false;
  if (text.size() == 1) return true;
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (!is_letter(text[0])) return true;
  if (text.size() >= 3 && text[1] == ':' && (text[2] == '/' || text[2] == '\\')) return true;
  // A colon counts as a scheme only if nothing but scheme characters precede it. In "dir/a:b" the
  // slash at index 3 ends the scan first, so the text passes.
  for (std::size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return false;
    const bool scheme_char =
        is_letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return true;
  }
  return true;
}

// Holds the state of a single resolution. resolve() drains the stack, moves the sources out and
// never resets the reference count, so an instance serves one call. The bundle, the supplied
// parent and the loader are held by reference and must outlive it.
class ChainResolver {
 public:
  ChainResolver(const SchemaBundle& bundle, std::uint32_t ceiling, std::string entry_name,
                const std::optional<SuppliedParent>& supplied, LayerLoader& loader)
      : bundle_(bundle),
        ceiling_(ceiling),
        entry_(std::move(entry_name)),
        supplied_(supplied),
        loader_(loader) {}

  std::expected<InheritanceChain, InheritanceFault> resolve(
      const LayerLocation& entry, std::shared_ptr<const Document> entry_document) {
    // The entry has to be on the stack before any parent is followed: follow_parents starts from
    // the top record, and cycle checks look names up among the stacked ones. A supplied parent is
    // pushed in between, so that the walk continues from its `parent` text.
    QUELT_ASSIGN_OR_RETURN(
        Lineage lineage,
        collect_document_lineage(entry, std::move(entry_document), ReferenceKind::Entry, 0, ""));
    push(std::move(lineage));
    if (supplied_) QUELT_RETURN_IF_ERROR(follow_supplied_parent());
    QUELT_RETURN_IF_ERROR(follow_parents());
    return compose_order();
  }

 private:
  using Step = std::expected<void, InheritanceFault>;

  static std::unexpected<InheritanceFault> fault(InheritanceFault value) {
    return std::unexpected(std::move(value));
  }

  void push(Lineage lineage) {
    // The index is taken before push_back, so it is the slot the record is about to fill; the name
    // is also read here before the record is moved from.
    on_stack_.emplace(lineage.name, stack_.size());
    stack_.push_back(std::move(lineage));
  }

  // The fault of an include or the supplied parent that could not be
  // located or read: a resource problem is reported as such; a failure of
  // the reading itself passes through.
  template <typename ResourceFault>
  std::unexpected<InheritanceFault> reference_fault(const LoaderFault& failure,
                                                    ResourceFault resource) {
    // Callers pass `resource` with its `fault` member left empty; it is filled in here once the
    // kind is known to be something other than Other.
    const ReferenceFault reading = loader_fault_kind(failure);
    if (reading.kind == ReferenceFaultKind::Other) return fault(inheritance_fault::Loader{failure});
    resource.fault = reading;
    return fault(std::move(resource));
  }

  std::unexpected<InheritanceFault> parent_fault(const LoaderFault& failure,
                                                 const std::string& declaring,
                                                 const std::string& text) {
    // Only absence gets a fault of its own here. Unlike reference_fault, any other failure of a
    // parent, resource problems included, is passed on as Loader.
    if (loader_fault_is_absence(failure))
      return fault(inheritance_fault::ParentNotFound{declaring, text});
    return fault(inheritance_fault::Loader{failure});
  }

  // Reads and decodes a located document, recording it among the sources.
  std::expected<std::shared_ptr<const Document>, InheritanceFault> load_layer(
      const LayerReference& reference, const LayerLocation& location,
      const std::function<std::unexpected<InheritanceFault>(const LoaderFault&)>& on_failure) {
    auto bytes = loader_.load_document(reference);
    if (!bytes) return on_failure(bytes.error());
    auto decoded = loader_.decode_layer(**bytes);
    if (!decoded) return fault(inheritance_fault::Undecodable{location.name, decoded.error()});
    // The shared pointer is copied before `*decoded` is moved into the source record, so the
    // source and the chain layer hold the same tree.
    std::shared_ptr<const Document> document = decoded->document;
    sources_.push_back(LayerSource{location.name, std::move(*bytes), std::move(*decoded)});
    return document;
  }

  Step follow_supplied_parent() {
    const RootPathReference reference{supplied_->path, std::nullopt};
    const auto on_failure = [&](const LoaderFault& failure) {
      return reference_fault(failure,
                             inheritance_fault::SuppliedParentResource{{}, supplied_->name});
    };
    auto location = loader_.locate_document(reference);
    if (!location) return on_failure(location.error());
    if (location->name.empty() || location->path.empty())
      return fault(inheritance_fault::EmptyLocation{});
    // Only the entry is on the stack at this point, so comparing with its name is a complete cycle
    // check. It runs before the load, so a document that names itself is not read again.
    if (location->name == entry_) {
      return fault(inheritance_fault::Cycle{
          ReferenceKind::SuppliedParent, 0, entry_, {entry_, location->name}, true});
    }
    QUELT_ASSIGN_OR_RETURN(auto document, load_layer(reference, *location, on_failure));
    QUELT_ASSIGN_OR_RETURN(Lineage lineage,
                           collect_document_lineage(*location, std::move(document),
                                                    ReferenceKind::SuppliedParent, 0, entry_));
    push(std::move(lineage));
    // The supplied parent uses up one reference of the budget, leaving 8191 for written parents
    // and includes.
    references_ = 1;
    return {};
  }

  Step follow_parents() {
    // With a supplied parent the top record is that parent. Nothing of the entry's is skipped
    // then, because collect_document_lineage has already refused an entry that has a `parent` key.
    std::optional<std::string> parent = std::exchange(stack_.back().parent, std::nullopt);
    while (parent) {
      // Tested before the increment, so the 8192nd reference is still followed and the 8193rd is
      // refused. compose_order increments first and compares with `>`, which draws the same line.
      if (references_ >= kParentOccurrencesLimit) return over_budget();
      ++references_;
      const std::string declaring = stack_.back().name;
      if (!is_local_parent_text(*parent))
        return fault(inheritance_fault::InvalidParent{declaring, *parent});
      auto location =
          loader_.locate_document(DeclaredReference{ReferenceKind::Parent, declaring, *parent});
      if (!location) return parent_fault(location.error(), declaring, *parent);
      if (location->name.empty() || location->path.empty())
        return fault(inheritance_fault::EmptyLocation{});
      // The cycle lists the names from the first visit up to the top, then the repeated name. If a
      // names b, b names c and c names b, the slot found is 1 and the list is b, c, b;
      // returns_to_entry is false because a is the entry.
      if (const auto found = on_stack_.find(location->name); found != on_stack_.end()) {
        std::vector<std::string> cycle;
        for (std::size_t i = found->second; i < stack_.size(); ++i) cycle.push_back(stack_[i].name);
        cycle.push_back(location->name);
        return fault(inheritance_fault::Cycle{ReferenceKind::Parent, 0, declaring, std::move(cycle),
                                              location->name == entry_});
      }
      const auto on_failure = [&](const LoaderFault& failure) {
        return parent_fault(failure, declaring, *parent);
      };
      // Loading goes by the location just checked rather than by the written text, so the document
      // requested is the one the cycle test judged.
      QUELT_ASSIGN_OR_RETURN(
          auto document,
          load_layer(LocatedReference{ReferenceKind::Parent, *location}, *location, on_failure));
      QUELT_ASSIGN_OR_RETURN(Lineage lineage,
                             collect_document_lineage(*location, std::move(document),
                                                      ReferenceKind::Parent, 0, declaring));
      // `*parent` is read by on_failure and by the faults above, so it is replaced only after the
      // load and checks are done, and before push moves the record away.
      parent = std::exchange(lineage.parent, std::nullopt);
      push(std::move(lineage));
    }
    return {};
  }

  std::unexpected<InheritanceFault> over_budget() {
    return fault(inheritance_fault::Limit{LimitExceeded{
        kParentOccurrencesResource, kParentOccurrencesLimit, kParentOccurrencesLimit + 1}});
  }

  std::expected<InheritanceChain, InheritanceFault> compose_order() {
    // Seeded with every stacked name, so a fragment can't repeat a parent or the entry, whether
    // that layer has been composed yet or not. Fragments add their own names as they are included.
    std::unordered_set<std::string> composed;
    for (const Lineage& lineage : stack_) composed.insert(lineage.name);
    std::vector<ChainLayer> layers;
    while (!stack_.empty()) {
      Lineage current = std::move(stack_.back());
      stack_.pop_back();
      // After this erase on_stack_ holds only the layers nearer the entry. include_fragment
      // therefore compares with the declaring layer separately.
      on_stack_.erase(current.name);
      for (const auto& [text, index] : current.includes) {
        if (++references_ > kParentOccurrencesLimit) return over_budget();
        QUELT_ASSIGN_OR_RETURN(ChainLayer fragment,
                               include_fragment(current, text, index, composed));
        layers.push_back(std::move(fragment));
      }
      layers.push_back(
          ChainLayer{current.location, std::move(current.document), current.language_version});
    }
    QUELT_CHECK(!layers.empty(), "a chain holds its entry");
    // Reads the first layer, which the check above guarantees. Minor versions 2, 0 and 1 give a
    // chain version of 2.
    std::uint32_t version = layers.front().language_version;
    for (const ChainLayer& layer : layers) version = std::max(version, layer.language_version);
    return InheritanceChain{std::move(layers), version, std::move(sources_)};
  }

  std::expected<ChainLayer, InheritanceFault> include_fragment(
      const Lineage& declaring, const std::string& text, std::uint64_t index,
      std::unordered_set<std::string>& composed) {
    const auto on_failure = [&](const LoaderFault& failure) {
      return reference_fault(failure,
                             inheritance_fault::IncludeResource{{}, declaring.name, index, text});
    };
    auto location =
        loader_.locate_document(DeclaredReference{ReferenceKind::Include, declaring.name, text});
    if (!location) return on_failure(location.error());
    if (location->name.empty() || location->path.empty())
      return fault(inheritance_fault::EmptyLocation{});
    if (location->name == declaring.name) {
      return fault(inheritance_fault::Cycle{ReferenceKind::Include,
                                            index,
                                            declaring.name,
                                            {declaring.name, location->name},
                                            location->name == entry_});
    }
    // A fragment that names a layer still stacked closes a loop. With entry a, parent b and
    // grandparent c, an include of a in c is reported as a, b, c, a. An include of c in b is no
    // loop, since c has been popped, and is refused below as a repeated layer.
    if (const auto found = on_stack_.find(location->name); found != on_stack_.end()) {
      std::vector<std::string> cycle;
      for (std::size_t i = found->second; i < stack_.size(); ++i) cycle.push_back(stack_[i].name);
      cycle.push_back(declaring.name);
      cycle.push_back(location->name);
      return fault(inheritance_fault::Cycle{ReferenceKind::Include, index, declaring.name,
                                            std::move(cycle), location->name == entry_});
    }
    // The name is recorded before loading, and the set spans the whole chain, so a fragment listed
    // twice is refused even when two different layers list it.
    if (!composed.insert(location->name).second) {
      return fault(inheritance_fault::RepeatedLayer{declaring.name, index, text, location->name});
    }
    QUELT_ASSIGN_OR_RETURN(
        auto document,
        load_layer(LocatedReference{ReferenceKind::Include, *location}, *location, on_failure));
    QUELT_ASSIGN_OR_RETURN(Lineage lineage,
                           collect_document_lineage(*location, std::move(document),
                                                    ReferenceKind::Include, index, declaring.name));
    // The record's includes and parent are dropped without loss: a fragment with either key was
    // refused during collection, so fragments never nest.
    return ChainLayer{std::move(lineage.location), std::move(lineage.document),
                      lineage.language_version};
  }

  const SchemaBundle& working_bundle(std::uint32_t minor) {
    auto found = working_.find(minor);
    if (found == working_.end()) {
      // One working copy is made per minor version and reused. References into a std::map survive
      // later insertions, so the returned one stays valid while other versions are added.
      found = working_.emplace(minor, schema_bundle_for_version(bundle_, minor)).first;
    }
    return found->second;
  }

  // Checks run in a fixed order: header, fragment keys, then schema. The header comes first
  // because its minor version selects the bundle for the schema check. The root is looked into for
  // `parent` and `include` only when it is a mapping.
  std::expected<Lineage, InheritanceFault> collect_document_lineage(
      const LayerLocation& location, std::shared_ptr<const Document> document, ReferenceKind kind,
      std::uint64_t index, const std::string& declaring) {
    const HeaderCheck header = check_document_header(*document, ceiling_, DocumentClass::Root);
    const auto* accepted = std::get_if<HeaderAccepted>(&header);
    if (accepted == nullptr) {
      if (kind == ReferenceKind::Entry || kind == ReferenceKind::SuppliedParent) {
        return fault(inheritance_fault::LayerDiagnostics{
            {header_failure_diagnostic(header)}, entry_, location.name, std::move(document)});
      }
      return fault(
          inheritance_fault::Header{header, entry_, location.name, declaring, kind, index});
    }
    const DocumentNode& root = document->root_node();
    const bool is_mapping = root.kind() == DocumentNodeKind::Mapping;
    // An entry given a supplied parent is held to the same rule as an included fragment, but
    // reported as NotFragment. `parent` is tried first, so a document with both keys is reported
    // for `parent`.
    const bool fragment =
        kind == ReferenceKind::Include || (kind == ReferenceKind::Entry && supplied_);
    if (fragment && is_mapping) {
      for (const std::string_view key : {std::string_view("parent"), std::string_view("include")}) {
        if (!find_text_key(*document, root, key)) continue;
        if (kind == ReferenceKind::Include) {
          return fault(inheritance_fault::FragmentField{std::string(key), entry_, location.name});
        }
        return fault(inheritance_fault::NotFragment{std::string(key), entry_, supplied_->name});
      }
    }
    const SchemaBundle& bundle = working_bundle(accepted->minor);
    auto findings = check_versioned_layer(bundle, *document);
    if (!findings) {
      return fault(inheritance_fault::LayerComposition{findings.error(), entry_, location.name,
                                                       std::move(document)});
    }
    if (!findings->empty()) {
      const auto projection = project_document_findings(bundle, document.get(), *findings, {});
      if (!projection) {
        return fault(inheritance_fault::LayerComposition{std::nullopt, entry_, location.name,
                                                         std::move(document)});
      }
      return fault(inheritance_fault::LayerDiagnostics{projected_finding_diagnostics(*projection),
                                                       entry_, location.name, std::move(document)});
    }
    // The document slot is null for now because the code below still reads the tree through
    // `document`; the pointer is moved in as the last step.
    Lineage lineage{location.name, location, nullptr, accepted->minor, {}, std::nullopt};
    if (is_mapping) {
      if (const auto parent = find_text_key(*document, root, "parent");
          parent && document->node(*parent).kind() == DocumentNodeKind::Text) {
        lineage.parent = std::string(document->node(*parent).text_value());
      }
      if (const auto include = find_text_key(*document, root, "include");
          include && document->node(*include).kind() == DocumentNodeKind::Sequence) {
        const auto items = document->node(*include).items();
        // For an include list of [x.yaml, 7, y.yaml] this stores x.yaml with 0 and y.yaml with 2,
        // so later faults point at the item as written.
        for (std::size_t i = 0; i < items.size(); ++i) {
          const DocumentNode& item = document->node(items[i]);
          // A non-text item is left to schema validation; the positions of
          // the others stay those of the written list.
          if (item.kind() == DocumentNodeKind::Text) {
            lineage.includes.emplace_back(std::string(item.text_value()), i);
          }
        }
      }
    }
    lineage.document = std::move(document);
    return lineage;
  }

  const SchemaBundle& bundle_;
  const std::uint32_t ceiling_;
  const std::string entry_;
  const std::optional<SuppliedParent>& supplied_;
  LayerLoader& loader_;
  std::vector<Lineage> stack_;
  // Maps each stacked name to its slot in stack_. Records leave only from the top, so the
  // remaining slots stay correct.
  std::unordered_map<std::string, std::size_t> on_stack_;
  std::vector<LayerSource> sources_;
  std::map<std::uint32_t, SchemaBundle> working_;
  std::uint64_t references_ = 0;
};

}  // namespace

std::expected<InheritanceChain, InheritanceFault> resolve_inheritance_chain(
    const SchemaBundle& bundle, std::uint32_t ceiling, const LayerLocation& entry,
    std::shared_ptr<const Document> entry_document, const std::optional<SuppliedParent>& supplied,
    LayerLoader& loader) {
  // Empty names would defeat the cycle checks, which compare names, and the document is
  // dereferenced at once by the header check, so both are refused before a resolver exists.
  if (entry.name.empty() || entry.path.empty() || entry_document == nullptr) {
    return std::unexpected(InheritanceFault{inheritance_fault::EmptyLocation{}});
  }
  ChainResolver resolver(bundle, ceiling, entry.name, supplied, loader);
  return resolver.resolve(entry, std::move(entry_document));
}

}  // namespace quelt
