/*
 * Prunes a composed document to the columns, inputs and intermediates it needs. DerivationNeeds
 * holds three growing sets of names: seed fills them with what is needed outright, and
 * reach_fixed_point follows the references of each needed item until no set grows.
 * order_needed_columns then lists the needed columns and, for a composed specification, checks
 * their reads and sorts them by dependency. ResolvedRebuild copies the document last, since it
 * filters by the finished sets. References come from collect_resolution_references, which walks
 * one tree at a time.
 */
#include "core/resolution/derivation_resolution.h"

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_set>
#include <utility>

#include "core/dependency_analysis/dependency_order.h"
#include "core/internal_error.h"
#include "core/result.h"

namespace quelt {
namespace {

using NeededNames = std::set<std::string, std::less<>>;
constexpr ResolutionScope kDatasetScope{kDatasetScopeTag, 0};

// The first intermediate with the id wins, unlike inputs, where the last one does. position is
// written only on a match, so a caller must test the result before using it.
const ResolutionIntermediate* find_resolution_intermediate(const ResolutionSpecification& spec,
                                                           std::string_view id,
                                                           std::size_t* position = nullptr) {
  for (std::size_t index = 0; index < spec.intermediates.size(); ++index) {
    if (spec.intermediates[index].id != id) continue;
    if (position != nullptr) *position = index;
    return &spec.intermediates[index];
  }
  return nullptr;
}

// The last input of that name, as declarations later in the list win.
const ResolutionInput* find_resolution_input(const ResolutionSpecification& spec,
                                             std::string_view name) {
  for (auto input = spec.inputs.rbegin(); input != spec.inputs.rend(); ++input) {
    if (input->name == name) return &*input;
  }
  return nullptr;
}

// Without a base, a single input is unambiguous and serves as the default. With two or more
// inputs, or none, there is no default.
std::optional<std::string> default_dataset_of(const ResolutionSpecification& spec) {
  if (spec.base) return spec.base;
  if (spec.inputs.size() == 1) return spec.inputs.front().name;
  return std::nullopt;
}

// The one dataset that all rows read, or nothing when they differ. With the default DM, a row that
// names DM and a row that names nothing agree on DM; a further row that names LB makes the result
// empty. So does a row that has neither a dataset nor a default.
std::optional<std::string> common_dataset_of(const ResolutionSpecification& spec,
                                             const std::optional<std::string>& default_dataset) {
  if (spec.rows.empty()) return default_dataset;
  std::optional<std::string> common;
  for (const ResolutionRow& row : spec.rows) {
    const std::optional<std::string>& dataset = row.dataset ? row.dataset : default_dataset;
    if (!dataset) return std::nullopt;
    if (common && *common != *dataset) return std::nullopt;
    common = dataset;
  }
  return common;
}

// The sets only grow, and a visited flag makes each column, row derivation and intermediate give
// its references once. The class refers to the specification and the tree without owning them, so
// both must outlive it. Call seed before reach_fixed_point; the sets are complete only after the
// latter has succeeded.
class DerivationNeeds {
 public:
  // common_dataset_ is computed from default_dataset_, so that member must stay declared before
  // it: members are initialised in the order of their declaration, not in the order written here.
  DerivationNeeds(const ResolutionSpecification& spec, const ResolutionTree& tree)
      : spec_(spec),
        tree_(tree),
        column_visited_(spec.columns.size(), false),
        intermediate_visited_(spec.intermediates.size(), false),
        default_dataset_(default_dataset_of(spec)),
        common_dataset_(common_dataset_of(spec, default_dataset_)) {
    for (const ResolutionRow& row : spec.rows) row_visited_.emplace_back(row.derivations.size());
  }

  const NeededNames& columns() const { return columns_; }
  const NeededNames& inputs() const { return inputs_; }
  const NeededNames& intermediates() const { return intermediates_; }
  const std::optional<std::string>& common_dataset() const { return common_dataset_; }
  std::optional<std::string> row_dataset(const ResolutionRow& row) const {
    return row.dataset ? row.dataset : default_dataset_;
  }

  // Inserts what is needed whatever else is read. It does not follow the derivations of the
  // columns it adds; reach_fixed_point does that, so the growth that classify and resolve report
  // can be ignored here.
  std::expected<void, ResolutionFailure> seed() {
    for (const std::string& name : spec_.output_columns) columns_.insert(name);
    for (const std::string& name : spec_.keys) columns_.insert(name);
    for (const ResolutionOrderTerm& term : spec_.order_by) {
      if (term.column) columns_.insert(*term.column);
    }
    for (const ResolutionColumn& column : spec_.columns) {
      if (column.has_verifications || column.has_submission) columns_.insert(column.name);
    }
    for (const ResolutionIntermediate& intermediate : spec_.intermediates) {
      if (needed_by_itself(intermediate) || refused_self_lookup(intermediate)) {
        intermediates_.insert(intermediate.id);
      }
    }
    if (spec_.base) inputs_.insert(*spec_.base);
    // A row derivation of a column that is not declared stays, with what it
    // reads, for the checks to report.
    NeededNames declared;
    for (const ResolutionColumn& column : spec_.columns) declared.insert(column.name);
    for (const ResolutionRow& row : spec_.rows) {
      for (const ResolutionRowDerivation& entry : row.derivations) {
        if (!declared.contains(entry.column)) columns_.insert(entry.column);
      }
    }

    std::vector<ResolutionReference> references;
    for (const ResolutionColumn& column : spec_.columns) {
      // These expressions are read for every declared column, so the names in them are kept even
      // if the column itself is dropped.
      for (const ResolutionNodeId when : column.not_missing_when) {
        QUELT_RETURN_IF_ERROR(collect(when, kDatasetScope, common_dataset_, references));
      }
    }
    for (const ResolutionVerification& verification : spec_.verifications) {
      for (const std::string& name : verification.columns) {
        references.push_back(ResolutionReference{name, ResolutionReferenceKind::Plain});
      }
      for (const ResolutionNodeId expression : verification.expressions) {
        QUELT_RETURN_IF_ERROR(collect(expression, kDatasetScope, common_dataset_, references));
      }
    }
    if (spec_.filter) {
      QUELT_RETURN_IF_ERROR(collect(*spec_.filter, kDatasetScope, common_dataset_, references));
    }
    classify(references);

    for (const ResolutionRow& row : spec_.rows) {
      // The source of a row may be an intermediate as well as an input, and an intermediate of
      // that name takes precedence.
      const std::optional<std::string>& read = row.dataset ? row.dataset : spec_.base;
      if (read) {
        if (find_resolution_intermediate(spec_, *read) != nullptr) {
          intermediates_.insert(*read);
        } else {
          inputs_.insert(*read);
        }
      }
      const std::optional<std::string> dataset = row_dataset(row);
      for (const ResolutionNodeId term : row.group_by) {
        // The row's own dataset is passed as the current one, so a name qualified with it does not
        // pull in that dataset's key columns.
        QUELT_RETURN_IF_ERROR(resolve(term, kDatasetScope, dataset));
      }
      if (row.filter) QUELT_RETURN_IF_ERROR(resolve(*row.filter, kDatasetScope, dataset));
    }
    return {};
  }

  // Sweeps over columns, row derivations and intermediates until a sweep adds no name. An item
  // becomes due only when a set grows, so a sweep without growth leaves nothing to do. The flags
  // outlast the call, so a second call reads only what has been added since.
  std::expected<void, ResolutionFailure> reach_fixed_point() {
    bool changed = true;
    while (changed) {
      changed = false;
      // The order within a sweep affects only the number of sweeps. If column A reads lab.X, the
      // intermediate lab is added and visited in the same sweep; if the filter of lab then reads
      // column B, B has to wait for the next one.
      for (std::size_t index = 0; index < spec_.columns.size(); ++index) {
        const ResolutionColumn& column = spec_.columns[index];
        if (column_visited_[index] || !columns_.contains(column.name)) continue;
        column_visited_[index] = true;
        if (!column.derivation) continue;
        QUELT_ASSIGN_OR_RETURN(const bool grew,
                               resolve(*column.derivation, kDatasetScope, common_dataset_));
        changed = changed || grew;
      }
      for (std::size_t row_idx = 0; row_idx < spec_.rows.size(); ++row_idx) {
        const ResolutionRow& row = spec_.rows[row_idx];
        for (std::size_t entry_idx = 0; entry_idx < row.derivations.size(); ++entry_idx) {
          const ResolutionRowDerivation& entry = row.derivations[entry_idx];
          // Rows can derive one column in different ways, so each row's entry for a needed column
          // is read, with that row's dataset as the current one.
          if (row_visited_[row_idx][entry_idx] || !columns_.contains(entry.column)) continue;
          row_visited_[row_idx][entry_idx] = true;
          QUELT_ASSIGN_OR_RETURN(const bool grew,
                                 resolve(entry.root, kDatasetScope, row_dataset(row)));
          changed = changed || grew;
        }
      }
      for (std::size_t index = 0; index < spec_.intermediates.size(); ++index) {
        const ResolutionIntermediate& intermediate = spec_.intermediates[index];
        if (intermediate_visited_[index] || !intermediates_.contains(intermediate.id)) continue;
        intermediate_visited_[index] = true;
        // The dataset joins the inputs even when an intermediate bears that name, which the loop
        // below adds too. On the rebuild the set only filters entries that exist, so a name that
        // no input carries has no effect there.
        if (!intermediate.dataset.empty()) {
          // The insertion must stand to the left of the ||: with changed first, a true value would
          // skip it and lose the name. The same holds for the other updates of changed, including
          // the call of classify.
          changed = inputs_.insert(intermediate.dataset).second || changed;
        }
        std::vector<const std::string*> reads = {&intermediate.dataset};
        if (intermediate.second_source) reads.push_back(&*intermediate.second_source);
        for (const std::string* read : reads) {
          if (find_resolution_intermediate(spec_, *read) != nullptr) {
            changed = intermediates_.insert(*read).second || changed;
          } else if (!read->empty()) {
            changed = inputs_.insert(*read).second || changed;
          }
        }
        std::vector<ResolutionReference> references;
        QUELT_RETURN_IF_ERROR(collect_intermediate(index, references));
        const ResolutionScope own{kIntermediateScopeTag, index};
        // Derivations and field lists are added here and not in collect_intermediate, so the names
        // they read are kept but add no edge to the graph in order_needed_columns.
        for (const ResolutionNodeId derivation : intermediate.derivations) {
          QUELT_RETURN_IF_ERROR(collect(derivation, own, common_dataset_, references));
        }
        for (const auto& list : intermediate.field_lists) {
          for (const std::string& name : list) {
            references.push_back(ResolutionReference{name, ResolutionReferenceKind::Plain});
          }
        }
        changed = classify(references) || changed;
      }
    }
    return {};
  }

  // Nothing asked for a column: every column is kept, and with it what the
  // columns read, so the rebuilt document does not lose their inputs.
  bool seed_every_column_when_none_is_needed() {
    // Only declared columns count: the set may also hold names that no column declares, and these
    // alone must not stop the fallback. A true result means that unread columns were added, so
    // reach_fixed_point has to run again.
    const bool any = std::any_of(spec_.columns.begin(), spec_.columns.end(),
                                 [this](const ResolutionColumn& c) { return columns_.contains(c.name); });
    if (any || spec_.columns.empty()) return false;
    for (const ResolutionColumn& column : spec_.columns) columns_.insert(column.name);
    return true;
  }

  std::expected<void, ResolutionFailure> collect(ResolutionNodeId root,
                                                 const ResolutionScope& scope,
                                                 const std::optional<std::string>& dataset,
                                                 std::vector<ResolutionReference>& out) const {
    return collect_resolution_references(spec_, tree_, root, scope, dataset, out);
  }

  // Gathers the names an intermediate reads, each tree with the scope it belongs to, because the
  // scope helps decide whether a qualified name pulls in the key columns of its input. Both
  // reach_fixed_point and order_needed_columns rely on it, so a read added here affects what is
  // kept and also the column order.
  std::expected<void, ResolutionFailure> collect_intermediate(
      std::size_t position, std::vector<ResolutionReference>& out) const {
    const ResolutionIntermediate& intermediate = spec_.intermediates[position];
    const ResolutionScope own{kIntermediateScopeTag, position};
    // With a second source, only the filter and the range entries of form 1 are read, in the
    // intermediate's own scope; the early return skips keys, value, match and order terms.
    if (intermediate.second_source) {
      if (intermediate.form == 1) {
        for (const ResolutionNodeId entry : intermediate.range_entries) {
          QUELT_RETURN_IF_ERROR(collect(entry, own, common_dataset_, out));
        }
      }
      if (intermediate.filter) {
        QUELT_RETURN_IF_ERROR(collect(*intermediate.filter, own, common_dataset_, out));
      }
      return {};
    }
    if (intermediate.form == 0) {
      // A key name without a dot makes classify keep the column of that name.
      for (const std::string& key : intermediate.key_names) {
        out.push_back(ResolutionReference{key, ResolutionReferenceKind::Plain});
      }
    }
    if (intermediate.form == 1) {
      for (const ResolutionNodeId entry : intermediate.range_entries) {
        QUELT_RETURN_IF_ERROR(collect(entry, kDatasetScope, common_dataset_, out));
      }
    }
    if (intermediate.value) {
      QUELT_RETURN_IF_ERROR(collect(intermediate.value->root, kDatasetScope, common_dataset_, out));
      // SELF stands for the dataset being built, so the value's name is one of its columns: it has
      // to be kept, and a column that reads this intermediate comes to depend on it.
      if (intermediate.dataset == "SELF") {
        out.push_back(ResolutionReference{intermediate.value->name, ResolutionReferenceKind::Plain});
      }
    }
    if (intermediate.match) {
      QUELT_RETURN_IF_ERROR(collect(*intermediate.match, kDatasetScope, common_dataset_, out));
    }
    if (intermediate.filter) {
      QUELT_RETURN_IF_ERROR(collect(*intermediate.filter, own, common_dataset_, out));
    }
    for (const ResolutionNodeId term : intermediate.order_by) {
      QUELT_RETURN_IF_ERROR(collect(term, own, common_dataset_, out));
    }
    return {};
  }

 private:
  // Decides which intermediates stay although no expression names them: those with field lists,
  // those of form 3 that have a second source or that read_elsewhere does not find in use, and
  // bare ones. A single extra setting, such as a filter or a value, takes an intermediate out of
  // the bare case.
  bool needed_by_itself(const ResolutionIntermediate& intermediate) const {
    if (!intermediate.field_lists.empty()) return true;
    if (intermediate.form == 3 && (intermediate.second_source || !read_elsewhere(intermediate.id))) {
      return true;
    }
    const bool bare = intermediate.form == 2 || intermediate.form == 3 ||
                      (intermediate.form == 0 && keys_match_input_key(intermediate));
    return bare && !intermediate.match && !intermediate.filter && intermediate.order_by.empty() &&
           !intermediate.value && intermediate.derivations.empty() &&
           intermediate.other_settings_default && !intermediate.dataset.empty();
  }

  // A lookup of the dataset being built that the checks refuse whether or
  // not anything reads it: there are no row templates to build that
  // dataset's rows before it is read, or an input takes the name SELF. It
  // stays for the checks to report.
  bool refused_self_lookup(const ResolutionIntermediate& intermediate) const {
    if (intermediate.dataset != "SELF" || intermediate.second_source) return false;
    return spec_.rows.empty() || find_resolution_input(spec_, "SELF") != nullptr;
  }

  // Whether a row declaration reads the intermediate, or an intermediate
  // with a second source names it.
  bool read_elsewhere(std::string_view id) const {
    for (const ResolutionRow& row : spec_.rows) {
      if (row.dataset == id) return true;
    }
    for (const ResolutionIntermediate& other : spec_.intermediates) {
      if (other.second_source && (*other.second_source == id || other.dataset == id)) return true;
    }
    return false;
  }

  // Compared as sets, so order and repeats do not matter: the keys B, A, A match an input key of
  // A, B, while A alone does not. An input that is not declared or has no key never matches.
  bool keys_match_input_key(const ResolutionIntermediate& intermediate) const {
    const ResolutionInput* input = find_resolution_input(spec_, intermediate.dataset);
    if (input == nullptr || !input->key) return false;
    const std::set<std::string_view> declared(input->key->begin(), input->key->end());
    const std::set<std::string_view> keys(intermediate.key_names.begin(),
                                          intermediate.key_names.end());
    return declared == keys;
  }

  // True when the tree added at least one new name, which is what makes reach_fixed_point sweep
  // again.
  std::expected<bool, ResolutionFailure> resolve(ResolutionNodeId root,
                                                 const ResolutionScope& scope,
                                                 const std::optional<std::string>& dataset) {
    std::vector<ResolutionReference> references;
    QUELT_RETURN_IF_ERROR(collect(root, scope, dataset, references));
    return classify(references);
  }

  // Sorts references into the sets and reports whether any of them grew. A bare name counts as a
  // column, declared or not; a dotted one counts by the part before its first dot. With lab
  // declared as an intermediate, lab.LBORRES adds lab to the intermediates and no column.
  bool classify(const std::vector<ResolutionReference>& references) {
    bool changed = false;
    for (const ResolutionReference& reference : references) {
      const std::size_t dot = reference.name.find('.');
      // An item name is never taken as a column: its prefix goes into the inputs without a lookup,
      // and a name without a dot is skipped.
      if (reference.kind == ResolutionReferenceKind::OdmItem) {
        if (dot != std::string::npos) {
          changed = inputs_.insert(reference.name.substr(0, dot)).second || changed;
        }
        continue;
      }
      if (dot == std::string::npos) {
        changed = columns_.insert(reference.name).second || changed;
        continue;
      }
      const std::string prefix = reference.name.substr(0, dot);
      // If an input and an intermediate share the name, both are kept. A prefix that is neither
      // adds nothing.
      if (find_resolution_input(spec_, prefix) != nullptr) {
        changed = inputs_.insert(prefix).second || changed;
      }
      if (find_resolution_intermediate(spec_, prefix) != nullptr) {
        changed = intermediates_.insert(prefix).second || changed;
      }
    }
    return changed;
  }

  const ResolutionSpecification& spec_;
  const ResolutionTree& tree_;
  NeededNames columns_;
  NeededNames inputs_;
  NeededNames intermediates_;
  std::vector<bool> column_visited_;
  std::vector<std::vector<bool>> row_visited_;
  std::vector<bool> intermediate_visited_;
  std::optional<std::string> default_dataset_;
  std::optional<std::string> common_dataset_;
};

// The needed columns in document order, then (for a composed specification)
// their reads checked and ordered dependencies first.
std::expected<std::vector<std::size_t>, ResolutionFailure> order_needed_columns(
    const ResolutionSpecification& spec, const ResolutionTree& tree, const DerivationNeeds& resolution,
    bool composed) {
  std::vector<std::size_t> listed;
  for (std::size_t index = 0; index < spec.columns.size(); ++index) {
    if (resolution.columns().contains(spec.columns[index].name)) listed.push_back(index);
  }
  // When the specification is not composed, the document order stands, and unresolved reads and
  // cycles go unreported.
  if (!composed) return listed;

  const auto listed_position = [&](std::string_view name) -> std::optional<std::uint64_t> {
    for (std::size_t position = 0; position < listed.size(); ++position) {
      if (spec.columns[listed[position]].name == name) return position;
    }
    return std::nullopt;
  };
  // Graph nodes are positions in listed, not column indexes. If columns 0, 2 and 5 are needed,
  // node 2 is column 5, so every node the ordering returns has to go back through listed.
  DependencyGraph graph(listed.size());
  std::vector<ResolutionProblem> problems;
  for (std::size_t position = 0; position < listed.size(); ++position) {
    const ResolutionColumn& column = spec.columns[listed[position]];
    std::vector<ResolutionReference> references;
    if (column.derivation) {
      QUELT_RETURN_IF_ERROR(resolution.collect(*column.derivation, kDatasetScope,
                                               resolution.common_dataset(), references));
    }
    // Row derivations add to the same reads as the column's own derivation, so the column depends
    // on whatever any row needs for it.
    for (const ResolutionRow& row : spec.rows) {
      for (const ResolutionRowDerivation& entry : row.derivations) {
        if (entry.column != column.name) continue;
        QUELT_RETURN_IF_ERROR(resolution.collect(entry.root, kDatasetScope,
                                                 resolution.row_dataset(row), references));
      }
    }
    // reads gives the edges, plain the names that must exist. An operand or listed name that no
    // needed column carries is passed over, while a plain one becomes a problem. As sets, they
    // give one edge or one problem for a name however often it is read.
    NeededNames reads;
    NeededNames plain;
    for (const ResolutionReference& reference : references) {
      if (reference.kind == ResolutionReferenceKind::OdmItem) continue;
      const std::size_t dot = reference.name.find('.');
      if (dot == std::string::npos) {
        reads.insert(reference.name);
        if (reference.kind == ResolutionReferenceKind::Plain) plain.insert(reference.name);
        continue;
      }
      const std::string_view prefix = std::string_view(reference.name).substr(0, dot);
      std::size_t intermediate = 0;
      // Reading through an intermediate makes the column depend on the bare names that the
      // intermediate reads. If B reads lab.X and lab, of form 0, has the key A, then B depends on
      // A. These names do not enter plain, so a missing one is not reported here.
      if (!resolution.intermediates().contains(prefix) ||
          find_resolution_intermediate(spec, prefix, &intermediate) == nullptr) {
        continue;
      }
      std::vector<ResolutionReference> inner;
      QUELT_RETURN_IF_ERROR(resolution.collect_intermediate(intermediate, inner));
      for (const ResolutionReference& read : inner) {
        if (read.kind != ResolutionReferenceKind::OdmItem &&
            read.name.find('.') == std::string::npos) {
          reads.insert(read.name);
        }
      }
    }
    for (const std::string& name : reads) {
      if (const auto target = listed_position(name)) {
        graph[position].push_back(*target);
      } else if (plain.contains(name)) {
        problems.emplace_back(resolution_problem::UnresolvedReference{column.name, name});
      }
    }
  }
  // Unresolved reads of all columns are gathered before this point, so they are reported together;
  // a cycle is looked for only when there are none.
  if (!problems.empty()) return std::unexpected(resolution_failure::Problems{std::move(problems)});

  DependencyOrder ordered = order_dependency_graph(std::move(graph));
  if (ordered.cycle) {
    resolution_problem::DependencyCycle cycle;
    for (std::size_t step = 0; step < ordered.cycle->size(); ++step) {
      const std::size_t column = listed[(*ordered.cycle)[step]];
      cycle.columns.push_back(spec.columns[column].name);
      // The last entry adds no path, so a cycle of three entries gives three column names and two
      // paths.
      if (step + 1 < ordered.cycle->size()) {
        cycle.paths.push_back(derivation_path_text(spec, tree, column));
      }
    }
    return std::unexpected(resolution_failure::Problems{{std::move(cycle)}});
  }
  std::vector<std::size_t> kept;
  kept.reserve(ordered.order.size());
  for (const std::uint64_t position : ordered.order) kept.push_back(listed[position]);
  return kept;
}

// The copy of the composed document that keeps only what is needed.
class ResolvedRebuild {
 public:
  // The document and the finished needs are held by reference and must outlive the object. run
  // moves the built nodes out, so an instance serves for one run.
  ResolvedRebuild(const Document& document, const DerivationNeeds& resolution)
      : document_(document), resolution_(resolution) {}

  // Notes the node indexes of the parts to filter, then copies the tree from the root. copy and
  // keeps_entry recognise those parts by index alone, so the indexes must be set first. If
  // any_column_needed is false, the column list is copied whole.
  std::expected<ResolvedDocument, ResolutionFailure> run(std::span<const std::size_t> kept_columns,
                                                         bool any_column_needed) {
    const DocumentNode& root = document_.root_node();
    if (root.kind() == DocumentNodeKind::Mapping) {
      columns_ = find_text_key(document_, root, "columns");
      input_ = find_text_key(document_, root, "input");
      intermediates_ = find_text_key(document_, root, "intermediates");
      if (columns_ && any_column_needed) {
        const DocumentNode& sequence = document_.node(*columns_);
        if (sequence.kind() == DocumentNodeKind::Sequence) {
          // The positions index the specification's columns and are used here as item positions in
          // the sequence. Items are taken in the order given, so the new list follows the
          // dependency order when there is one. A position past the end is skipped.
          kept_items_.emplace();
          for (const std::size_t position : kept_columns) {
            if (position < sequence.items().size()) {
              kept_items_->push_back(sequence.items()[position]);
            }
          }
        }
      }
      if (const auto rows = find_text_key(document_, root, "rows")) {
        const DocumentNode& sequence = document_.node(*rows);
        if (sequence.kind() == DocumentNodeKind::Sequence) {
          for (const std::uint64_t item : sequence.items()) {
            const DocumentNode& row = document_.node(item);
            // A row that is not a mapping, or whose derivations are not one, is not registered and
            // is therefore copied without filtering.
            if (row.kind() != DocumentNodeKind::Mapping) continue;
            const auto derivations = find_text_key(document_, row, "derivations");
            if (derivations && document_.node(*derivations).kind() == DocumentNodeKind::Mapping) {
              row_derivations_.insert(*derivations);
            }
          }
        }
      }
    }
    const std::uint64_t new_root = copy(document_.root());
    auto admitted = admit_document(std::move(nodes_), new_root);
    if (!admitted) return std::unexpected(resolution_failure::Document{admitted.error()});
    return ResolvedDocument{std::move(*admitted), std::move(origins_)};
  }

 private:
  bool text_in(std::uint64_t node, const NeededNames& names) const {
    const DocumentNode& key = document_.node(node);
    return key.kind() == DocumentNodeKind::Text && names.contains(key.text_value());
  }

  // nodes_ and origins_ grow together, so origins_[i] is the index in the composed document from
  // which node i was copied. The returned index is the one a parent stores for its child.
  std::uint64_t push(DocumentNode node, std::uint64_t origin) {
    nodes_.push_back(std::move(node));
    origins_.push_back(origin);
    return nodes_.size() - 1;
  }

  // Admitted documents are at most 64 levels deep, which bounds the
  // recursion.
  std::uint64_t copy(std::uint64_t index) {
    // Children are copied before their parent is pushed, so a parent holds only indexes smaller
    // than its own and the root comes last.
    const DocumentNode& node = document_.node(index);
    if (node.kind() == DocumentNodeKind::Sequence) {
      std::vector<std::uint64_t> items;
      // An absent columns_ equals no index, so a document without that key never takes this
      // branch.
      if (columns_ == index && kept_items_) {
        for (const std::uint64_t item : *kept_items_) items.push_back(copy(item));
      } else if (intermediates_ == index) {
        for (const std::uint64_t item : node.items()) {
          const DocumentNode& entry = document_.node(item);
          if (entry.kind() != DocumentNodeKind::Mapping) continue;
          const auto id = find_text_key(document_, entry, "id");
          if (id && text_in(*id, resolution_.intermediates())) items.push_back(copy(item));
        }
      } else {
        for (const std::uint64_t item : node.items()) items.push_back(copy(item));
      }
      return push(DocumentNode::sequence(std::move(items)), index);
    }
    if (node.kind() == DocumentNodeKind::Mapping) {
      std::vector<MappingEntry> entries;
      for (const MappingEntry& entry : node.entries()) {
        if (!keeps_entry(index, entry)) continue;
        const std::uint64_t key = copy(entry.key);
        const std::uint64_t value = copy(entry.value);
        entries.push_back(MappingEntry{key, value});
      }
      return push(DocumentNode::mapping(std::move(entries)), index);
    }
    return push(node, index);
  }

  bool keeps_entry(std::uint64_t mapping, const MappingEntry& entry) const {
    if (mapping == document_.root()) {
      // When no intermediate is needed, the list goes together with its key instead of staying
      // behind as an empty sequence. A value that is not a sequence is kept.
      const bool intermediates_list = entry.value == intermediates_ &&
                                      document_.node(entry.value).kind() ==
                                          DocumentNodeKind::Sequence;
      return !(intermediates_list && resolution_.intermediates().empty());
    }
    // In these two mappings an entry whose key is not text is dropped as well, because text_in is
    // false for it.
    if (row_derivations_.contains(mapping)) return text_in(entry.key, resolution_.columns());
    if (input_ == mapping) return text_in(entry.key, resolution_.inputs());
    return true;
  }

  const Document& document_;
  const DerivationNeeds& resolution_;
  std::optional<std::uint64_t> columns_;
  std::optional<std::uint64_t> input_;
  std::optional<std::uint64_t> intermediates_;
  std::optional<std::vector<std::uint64_t>> kept_items_;
  std::unordered_set<std::uint64_t> row_derivations_;
  std::vector<DocumentNode> nodes_;
  std::vector<std::uint64_t> origins_;
};

}  // namespace

// Walks the tree with an explicit stack, marks nodes by the part they play, and turns the text
// nodes into references afterwards. out is appended to and never cleared, so callers can gather
// several trees in one list; on failure it may already hold some references. Their order is not
// that of the document, since the stack takes the last child first.
std::expected<void, ResolutionFailure> collect_resolution_references(
    const ResolutionSpecification& specification, const ResolutionTree& tree,
    ResolutionNodeId root, const ResolutionScope& scope,
    const std::optional<std::string>& current_dataset, std::vector<ResolutionReference>& out) {
  std::unordered_set<ResolutionNodeId> operands;
  std::unordered_set<ResolutionNodeId> odm_items;
  std::unordered_set<ResolutionNodeId> listed;
  std::unordered_set<ResolutionNodeId> dotted_only;
  std::unordered_set<ResolutionNodeId> declared;
  std::unordered_set<ResolutionNodeId> aggregate_reads;
  std::vector<std::pair<ResolutionNodeId, ResolutionScope>> texts;
  std::vector<std::pair<ResolutionNodeId, ResolutionScope>> stack = {{root, scope}};
  while (!stack.empty()) {
    // Copied, not bound by reference: pop_back destroys the element, and the pushes below may move
    // the storage.
    const auto [node, node_scope] = stack.back();
    stack.pop_back();
    const std::vector<ResolutionChild> children = tree.children(node);
    switch (tree.form(node)) {
      case ResolutionNodeForm::Expression:
        if (const ExpressionPolicyViolation* failure = tree.recorded_failure(node)) {
          return std::unexpected(
              resolution_failure::Expression{*failure, tree.flag_byte(node), node});
        }
        // Only the direct children are marked, so a text further down does not become an operand
        // through this expression.
        if (tree.flag_byte(node) == 0) {
          for (const ResolutionChild& child : children) operands.insert(child.id);
        }
        break;
      case ResolutionNodeForm::Aggregate: {
        const ResolutionAggregate aggregate = tree.aggregate(node);
        // These children count as reads only if their text has a dot; the test comes after the
        // walk.
        if (aggregate.has_derive_bindings) {
          for (const ResolutionChild& child : tree.children(aggregate.inner)) {
            if (child.role == kInnerReferenceRole) dotted_only.insert(child.id);
          }
        }
        if (aggregate.grouping_form == 0) {
          for (const std::string& name : aggregate.listed_columns) {
            out.push_back(ResolutionReference{name, ResolutionReferenceKind::Listed});
          }
        } else if (aggregate.grouping_form == 2) {
          aggregate_reads.insert(node);
        }
        break;
      }
      case ResolutionNodeForm::OdmRead:
        odm_items.insert(tree.odm_item(node));
        break;
      case ResolutionNodeForm::Text:
        texts.emplace_back(node, node_scope);
        break;
      case ResolutionNodeForm::Other:
        break;
    }
    for (const ResolutionChild& child : children) {
      // A node is popped before its children, so the listed and aggregate_reads marks pass down to
      // all descendants. The operand and declared marks stay with the direct child.
      if (child.role == kListedRoleFirst || child.role == kListedRoleSecond ||
          listed.contains(node)) {
        listed.insert(child.id);
      }
      if (child.role == kDeclaredNameRole) declared.insert(child.id);
      // What an aggregate over another dataset reads is read there.
      if (aggregate_reads.contains(node)) aggregate_reads.insert(child.id);
      stack.emplace_back(child.id, tree.child_scope(node, node_scope, child));
    }
  }

  std::set<std::string, std::less<>> qualified;
  // Texts are judged only now because a mark can be set by a node other than the parent; after the
  // walk every mark is in place, whatever the order of visits.
  for (const auto& [node, text_scope] : texts) {
    if (text_scope.tag == kDeriveBindingScopeTag || declared.contains(node)) continue;
    const std::string_view text = tree.text(node);
    const std::size_t dot = text.find('.');
    if (dotted_only.contains(node) && dot == std::string_view::npos) continue;
    // The order of the tests decides when a node carries several marks. The kind matters later, as
    // order_needed_columns reports only Plain names that do not resolve.
    ResolutionReferenceKind kind = ResolutionReferenceKind::Plain;
    if (odm_items.contains(node)) {
      kind = ResolutionReferenceKind::OdmItem;
    } else if (operands.contains(node)) {
      kind = ResolutionReferenceKind::Operand;
    } else if (listed.contains(node)) {
      kind = ResolutionReferenceKind::Listed;
    }
    if (dot != std::string_view::npos) {
      const std::string_view prefix = text.substr(0, dot);
      // The prefix is noted when another dataset is read: within an aggregate of grouping form 2
      // for a nested part, or in the dataset scope when the prefix is not the current dataset.
      // Without a current dataset, every prefix in that scope counts unless the name is an item.
      if (text_scope.tag == kNestedPartScopeTag && aggregate_reads.contains(node)) {
        qualified.emplace(prefix);
      } else if (text_scope.tag == kDatasetScopeTag && kind != ResolutionReferenceKind::OdmItem &&
                 (!current_dataset || *current_dataset != prefix)) {
        qualified.emplace(prefix);
      }
    }
    out.push_back(ResolutionReference{std::string(text), kind});
  }
  // Reading another input needs its key columns too. With the current dataset DM, the text
  // LB.LBORRES and an LB key of USUBJID and LBSEQ, both key names are added. They are operands, so
  // a key that is no declared column is not reported as unresolved. The set adds each input's key
  // once per call.
  for (const std::string& prefix : qualified) {
    const ResolutionInput* input = find_resolution_input(specification, prefix);
    if (input == nullptr || !input->key) continue;
    for (const std::string& key : *input->key) {
      out.push_back(ResolutionReference{key, ResolutionReferenceKind::Operand});
    }
  }
  return {};
}

std::string derivation_path_text(const ResolutionSpecification& specification,
                                 const ResolutionTree& tree, std::size_t column) {
  QUELT_CHECK_LT(column, specification.columns.size(), "a column of the specification");
  const ResolutionColumn& declared = specification.columns[column];
  std::optional<ResolutionNodeId> derivation = declared.derivation;
  // A column without a derivation of its own takes the first one found in row order. The test at
  // the top is needed because the inner break leaves only the inner loop.
  for (const ResolutionRow& row : specification.rows) {
    if (derivation) break;
    for (const ResolutionRowDerivation& entry : row.derivations) {
      if (entry.column != declared.name) continue;
      derivation = entry.root;
      break;
    }
  }
  // For a column AGE this gives columns.AGE.derivation, and a key segment from the tree, if there
  // is one, follows after another dot.
  std::string text = "columns." + declared.name + ".derivation";
  if (derivation) {
    if (const auto segment = tree.path_key_segment(*derivation)) text += "." + *segment;
  }
  return text;
}

std::expected<ResolvedDocument, ResolutionFailure> resolve_derivations(
    const Document& composed_document, const ResolutionSpecification& specification,
    const ResolutionTree& tree, bool composed) {
  DerivationNeeds resolution(specification, tree);
  QUELT_RETURN_IF_ERROR(resolution.seed());
  QUELT_RETURN_IF_ERROR(resolution.reach_fixed_point());
  // The columns just added have not been read yet, so their inputs and intermediates would be
  // missing from the rebuilt document without another run; items already visited are not read
  // again.
  if (resolution.seed_every_column_when_none_is_needed()) {
    QUELT_RETURN_IF_ERROR(resolution.reach_fixed_point());
  }
  QUELT_ASSIGN_OR_RETURN(const std::vector<std::size_t> kept,
                         order_needed_columns(specification, tree, resolution, composed));
  ResolvedRebuild rebuild(composed_document, resolution);
  // With no kept column there is nothing to select, so the flag makes the rebuild copy the column
  // list as it stands.
  return rebuild.run(kept, !kept.empty());
}

}  // namespace quelt
