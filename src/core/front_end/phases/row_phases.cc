/*
 * Decides which columns each row template must have while its rows are constructed, and which
 * columns belong to a later phase. A column derivation first gets a phase from its own contents,
 * and a column without one may then inherit the phase of a dependency. The needs of a row template
 * come from shared needs, its filter, key columns and its derivations, and are closed over the
 * dependencies of columns that have no phase. Names read from expressions drive these steps: a
 * plain name is looked up as a column, a qualified one by its qualifier. Columns and intermediates
 * are passed around as positions in the specification.
 */
#include "core/front_end/phases/row_phases.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "core/ast/ast_access.h"
#include "core/ast/ast_walk.h"
#include "core/ast/specification.h"
#include "core/internal_error.h"

namespace quelt {

namespace {

// Compared exactly, case included. As an intermediate's dataset it stands for the dataset being
// built, and inside such an intermediate's expressions it may also qualify a column name.
constexpr std::string_view kSelfDataset = "SELF";

// Both views point into the text that was split, so that text must outlive the result.
struct SplitName {
  std::string_view qualifier;  // empty for a plain name
  std::string_view rest;
  // Kept beside the qualifier because an empty qualifier isn't proof of a plain name: `.X` is
  // qualified, `X` is not.
  bool qualified = false;
};

// The split is at the first dot, so `A.B.C` gives the qualifier `A` and the rest `B.C`.
SplitName split_read_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return SplitName{{}, name, false};
  return SplitName{name.substr(0, dot), name.substr(dot + 1), true};
}

// The first column of that name wins if a name is repeated. An unknown name gives none, which most
// callers here skip because the name may mean something else.
std::optional<std::size_t> phase_column_position(const Specification& specification,
                                                 std::string_view name) {
  for (std::size_t position = 0; position < specification.columns.size(); ++position) {
    if (specification.columns[position].name.text == name) return position;
  }
  return std::nullopt;
}

std::optional<std::size_t> phase_intermediate_position(const Specification& specification,
                                                       std::string_view id) {
  for (std::size_t position = 0; position < specification.intermediates.size(); ++position) {
    if (specification.intermediates[position].id.text == id) return position;
  }
  return std::nullopt;
}

bool names_phase_input(const Specification& specification, std::string_view name) {
  for (const InputDeclaration& input : specification.inputs) {
    if (input.name.text == name) return true;
  }
  return false;
}

bool is_self_intermediate(const IntermediateDeclaration& intermediate) {
  return intermediate.dataset.text == kSelfDataset;
}

// The texts of the name nodes at or below `node` outside the aggregate-local
// names (scope code 3), from the given starting scope.
std::vector<std::string> phase_subtree_texts(const Specification& specification, AstNodeId node,
                                             ScopeResolution start) {
  std::vector<std::string> texts;
  for (NameNodeText& text : collect_subtree_texts(specification.tree, node, start)) {
    if (text.resolution.tag == ScopeResolution::kAggregateField) continue;
    texts.push_back(std::move(text.text));
  }
  return texts;
}

bool node_contains_form(const Specification& specification, AstNodeId node, AstFormKind kind) {
  for (const AstNodeId id : collect_subtree_nodes(specification.tree, node)) {
    if (ast_node(specification.tree, id).kind() == kind) return true;
  }
  return false;
}

// The walk uses its own stack, so a deeply nested expression doesn't deepen the native one.
// Visiting order is irrelevant, as one match settles the answer.
bool subtree_reads_odm_item(const Specification& specification, AstNodeId node) {
  std::vector<AstNodeId> stack{node};
  while (!stack.empty()) {
    const AstNodeId current = stack.back();
    stack.pop_back();
    if (ast_node(specification.tree, current).kind() == AstFormKind::Odm) return true;
    for (const AstRef& child : collect_node_children(specification.tree, current)) {
      stack.push_back(child.id);
    }
  }
  return false;
}

bool reads_name_of_intermediate(const Specification& specification,
                                const std::vector<std::string>& reads) {
  for (const std::string& read : reads) {
    const SplitName name = split_read_name(read);
    // A plain name doesn't count even when it equals an intermediate's id; only the part before
    // the dot is looked up.
    if (name.qualified && phase_intermediate_position(specification, name.qualifier)) return true;
  }
  return false;
}

// Appends to the list without clearing it or removing duplicates, so callers can gather several
// nodes into one list. Names that aren't declared columns are passed over.
void append_plain_column_reads(const Specification& specification, AstNodeId node,
                               std::vector<std::size_t>& out) {
  for (const std::string& read : node_column_reads(specification, node)) {
    const SplitName name = split_read_name(read);
    if (name.qualified) continue;
    if (const auto position = phase_column_position(specification, name.rest)) {
      out.push_back(*position);
    }
  }
}

// Step 3 of the analysis: the columns a SELF intermediate needs from the
// dataset being built.
void add_self_intermediate_needs(const Specification& specification, std::size_t position,
                                 std::set<std::size_t>& needs) {
  const IntermediateDeclaration& intermediate = specification.intermediates[position];
  const auto add_name = [&](std::string_view name) {
    if (const auto column = phase_column_position(specification, name)) needs.insert(*column);
  };
  if (intermediate.key.selector == KeySelector::Names) {
    for (const LocatedText& column : intermediate.key.columns) add_name(column.text);
  } else if (intermediate.key.selector == KeySelector::Terms) {
    // Here the pair's name is needed, as it is looked up on the intermediate's side. The pair's
    // node is the other side, which `intermediate_column_reads` follows.
    for (const MatchPair& pair : intermediate.key.pairs) add_name(pair.name.text);
  }
  // Names are resolved as seen from inside this intermediate, which is why its position is part of
  // the starting scope.
  const ScopeResolution start{2, 0, position};
  const auto add_texts = [&](AstNodeId node) {
    for (const std::string& text : phase_subtree_texts(specification, node, start)) {
      const SplitName name = split_read_name(text);
      // Within a SELF intermediate `X` and `SELF.X` both mean column `X` of the dataset being
      // built. A name with another qualifier adds nothing.
      if (!name.qualified) {
        add_name(name.rest);
      } else if (name.qualifier == kSelfDataset) {
        add_name(name.rest);
      }
    }
  };
  for (const OrderTerm& term : intermediate.order_by) add_texts(term.node);
  if (intermediate.filter) add_texts(*intermediate.filter);
  for (const IntermediateDerivation& derivation : intermediate.derivations) {
    add_texts(derivation.node);
  }
  if (intermediate.between) {
    for (const auto& bound : {intermediate.between->lower, intermediate.between->upper}) {
      // Either bound may be left out, and one without a name text has no column to add.
      if (!bound) continue;
      if (const auto text = node_name_text(specification.tree, *bound)) add_name(*text);
    }
  }
  if (intermediate.nearest) add_name(intermediate.nearest->source.text);
  for (const IntermediateUniqueCheck& check : intermediate.verifications) {
    for (const LocatedText& column : check.columns) add_name(column.text);
  }
  if (intermediate.columns) {
    for (const LocatedText& column : *intermediate.columns) add_name(column.text);
  }
}

// Step 4: columns of the dataset being built read as SELF-intermediate
// fields by a derivation.
void add_self_reads(const Specification& specification, AstNodeId node,
                    std::set<std::size_t>& needs) {
  for (const std::string& text : phase_subtree_texts(specification, node, ScopeResolution{})) {
    const SplitName name = split_read_name(text);
    if (!name.qualified) continue;
    const auto intermediate = phase_intermediate_position(specification, name.qualifier);
    // Only intermediates over SELF matter. If `PREV` is one, `PREV.X` adds column `X`; for an
    // intermediate over another dataset the same name adds nothing.
    if (!intermediate || !is_self_intermediate(specification.intermediates[*intermediate])) {
      continue;
    }
    if (const auto column = phase_column_position(specification, name.rest)) {
      needs.insert(*column);
    }
  }
}

struct ColumnPhaseEntry {
  RowPhase phase = RowPhase::None;
  // None and an empty list differ in meaning: the latter is a derivation that reads no column,
  // such as a constant.
  std::optional<std::vector<std::size_t>> dependencies;  // none without a derivation
};

std::string_view row_dataset(const RowTemplateDeclaration& row, std::string_view default_dataset) {
  return row.dataset ? std::string_view(row.dataset->text) : default_dataset;
}

// A row template reads outside when its filter or a derivation uses a qualifier other than its own
// dataset and that qualifier is an intermediate or an input. Unknown qualifiers don't count, nor
// do names inside aggregates, which `node_column_reads` leaves out.
bool row_reads_outside(const Specification& specification, const RowTemplateDeclaration& row,
                       std::string_view default_dataset) {
  const std::string_view dataset = row_dataset(row, default_dataset);
  const auto reads_outside = [&](AstNodeId node) {
    for (const std::string& read : node_column_reads(specification, node)) {
      const SplitName name = split_read_name(read);
      if (!name.qualified || name.qualifier == dataset) continue;
      if (phase_intermediate_position(specification, name.qualifier) ||
          names_phase_input(specification, name.qualifier)) {
        return true;
      }
    }
    return false;
  };
  if (row.filter && reads_outside(*row.filter)) return true;
  for (const RowDerivation& derivation : row.derivations) {
    if (reads_outside(derivation.derivation.node)) return true;
  }
  return false;
}

}  // namespace

std::string_view row_phase_name(RowPhase phase) {
  switch (phase) {
    case RowPhase::Aggregate:
      return "aggregate";
    case RowPhase::Window:
      return "window";
    case RowPhase::SelfIntermediate:
      return "self_intermediate";
    case RowPhase::None:
      return "none";
  }
  // Reached only when the value isn't one of the enumerators. With no default case, a new
  // enumerator can be noticed by compiler warnings.
  internal_error("a row phase is one of four");
}

// Lists the names an expression reads for the current row, parents before children and repeats
// kept. Names inside an aggregate are left out, except that an outer aggregate's key names count
// as reads.
std::vector<std::string> node_column_reads(const Specification& specification, AstNodeId node) {
  const AstTree& tree = specification.tree;
  std::vector<std::string> reads;
  std::set<AstNodeId> odm_items;
  std::vector<ScopeState> stack;
  ScopeState first;
  first.node = node;
  stack.push_back(first);
  while (!stack.empty()) {
    const ScopeState state = stack.back();
    stack.pop_back();
    const AstNode& current = ast_node(tree, state.node);
    const bool outside = state.inside_aggregate == 0;
    if (const auto* odm = current.get_if<ast::OdmNode>()) {
      // The parent is visited before its children, so the item is recorded before its name node
      // comes up and can be told apart from a column read.
      odm_items.insert(odm->item);
    } else if (const auto* aggregate = current.get_if<ast::AggregateNode>()) {
      // These key names are texts on the aggregate node itself, not name nodes, so they must be
      // added here. A nested aggregate's keys are not, since that aggregate is already inside
      // another.
      if (outside && aggregate->key_selector == KeySelector::Names) {
        reads.insert(reads.end(), aggregate->key_names.begin(), aggregate->key_names.end());
      }
    } else if (const auto* name = current.get_if<ast::NameNode>()) {
      if (outside && !odm_items.contains(state.node)) reads.push_back(name->text);
    }
    const std::vector<AstRef> children = collect_node_children(tree, state.node);
    // Pushing the children in reverse makes the stack yield them in their original order, which
    // keeps the order of reads stable.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      stack.push_back(child_scope_state(tree, state, child->role, child->id));
    }
  }
  return reads;
}

// The tests run in order of precedence: a derivation holding both an aggregate and a row function
// is Aggregate, and a SELF intermediate counts only when neither form occurs anywhere in it.
RowPhase column_phase_code(const Specification& specification, AstNodeId node) {
  if (node_contains_form(specification, node, AstFormKind::Aggregate)) return RowPhase::Aggregate;
  if (node_contains_form(specification, node, AstFormKind::RowFunction)) return RowPhase::Window;
  for (const std::string& text : phase_subtree_texts(specification, node, ScopeResolution{})) {
    const SplitName name = split_read_name(text);
    if (!name.qualified) continue;
    const auto intermediate = phase_intermediate_position(specification, name.qualifier);
    if (intermediate && is_self_intermediate(specification.intermediates[*intermediate])) {
      return RowPhase::SelfIntermediate;
    }
  }
  return RowPhase::None;
}

// Collects the columns of the current row that are needed to look up an intermediate: its key, the
// target of `nearest` and the ranged value of `between`. `visited` carries across the walk and
// `out` is appended to, possibly with duplicates.
void intermediate_column_reads(const Specification& specification, std::size_t intermediate,
                               std::vector<std::size_t>& visited, std::vector<std::size_t>& out) {
  // The ranged value may name another intermediate; a work list keeps the
  // walk off the native stack however long the chain.
  std::vector<std::size_t> pending{intermediate};
  while (!pending.empty()) {
    const std::size_t position = pending.back();
    pending.pop_back();
    QUELT_CHECK_LT(position, specification.intermediates.size(),
                   "an intermediate position is in the specification");
    // This ends cycles. If the ranged value of `A` is `B.X` and that of `B` is `A.Y`, the list
    // goes A, B, A, and the second A is skipped.
    if (std::find(visited.begin(), visited.end(), position) != visited.end()) continue;
    visited.push_back(position);
    const IntermediateDeclaration& declaration = specification.intermediates[position];
    const auto add_plain = [&](std::string_view text) {
      const SplitName name = split_read_name(text);
      if (name.qualified) return;
      if (const auto column = phase_column_position(specification, name.rest)) {
        out.push_back(*column);
      }
    };
    if (declaration.key.selector == KeySelector::Names) {
      for (const LocatedText& column : declaration.key.columns) add_plain(column.text);
    } else if (declaration.key.selector == KeySelector::NoList) {
      for (const LocatedText& key : specification.keys) add_plain(key.text);
    }
    if (declaration.key.selector == KeySelector::Terms) {
      for (const MatchPair& pair : declaration.key.pairs) {
        // The node is an expression evaluated for the current row, so its plain reads are needed
        // rather than the pair's name.
        append_plain_column_reads(specification, pair.node, out);
      }
    }
    if (declaration.nearest) append_plain_column_reads(specification, declaration.nearest->to, out);
    if (declaration.between) {
      if (const auto text = node_name_text(specification.tree, declaration.between->value)) {
        const SplitName name = split_read_name(*text);
        if (name.qualified) {
          if (const auto next = phase_intermediate_position(specification, name.qualifier)) {
            // A ranged value taken from another intermediate requires that one to be looked up
            // first, so its reads are needed too. Other qualifiers add nothing.
            pending.push_back(*next);
          }
        } else if (const auto column = phase_column_position(specification, name.rest)) {
          out.push_back(*column);
        }
      }
    }
  }
}

// Intermediate reads come before plain reads in the result. The order has an effect, because
// `column_working_phases` takes the phase of the first dependency that has one.
std::vector<std::size_t> column_dependencies(const Specification& specification, AstNodeId node) {
  std::vector<std::size_t> dependencies;
  for (const std::string& text : phase_subtree_texts(specification, node, ScopeResolution{})) {
    const SplitName name = split_read_name(text);
    if (!name.qualified) continue;
    if (const auto intermediate = phase_intermediate_position(specification, name.qualifier)) {
      // A new list for each name means that two names of the same intermediate add its reads
      // twice; later steps tolerate the duplicates.
      std::vector<std::size_t> visited;
      intermediate_column_reads(specification, *intermediate, visited, dependencies);
    }
  }
  append_plain_column_reads(specification, node, dependencies);
  return dependencies;
}

namespace {

// The column entries with their working phases: a column's own phase, or
// the phase of its first dependency that has one.
struct ColumnPhases {
  std::vector<ColumnPhaseEntry> entries;
  // Starts as the column's own phase and may later hold an inherited one. None here means the
  // column can be computed during construction.
  std::vector<RowPhase> working;
};

ColumnPhases column_working_phases(const Specification& specification) {
  const std::size_t column_count = specification.columns.size();
  ColumnPhases phases{std::vector<ColumnPhaseEntry>(column_count),
                      std::vector<RowPhase>(column_count, RowPhase::None)};
  std::vector<ColumnPhaseEntry>& entries = phases.entries;
  std::vector<RowPhase>& working = phases.working;
  for (std::size_t position = 0; position < column_count; ++position) {
    const ColumnDeclaration& column = specification.columns[position];
    // A column without a derivation keeps phase None and no dependencies, so it can neither
    // inherit a phase nor pass one on.
    if (!column.derivation) continue;
    entries[position].phase = column_phase_code(specification, column.derivation->node);
    entries[position].dependencies = column_dependencies(specification, column.derivation->node);
    working[position] = entries[position].phase;
  }
  // Each column changes at most once, so this ends.
  for (bool changed = true; changed;) {
    changed = false;
    // A change is visible to later columns in the same sweep. With A reading B, B reading C and C
    // in Window, declared in that order, the first sweep sets B, the second sets A and the third
    // finds nothing to change.
    for (std::size_t position = 0; position < column_count; ++position) {
      if (!entries[position].dependencies || working[position] != RowPhase::None) continue;
      for (const std::size_t dependency : *entries[position].dependencies) {
        QUELT_CHECK_LT(dependency, column_count, "a dependency names a declared column");
        // The first dependency with a phase at this moment decides, and the choice is never
        // revised. If an earlier dependency gets its phase only in a later sweep, it comes too
        // late to matter.
        if (working[dependency] == RowPhase::None) continue;
        working[position] = working[dependency];
        changed = true;
        break;
      }
    }
  }
  return phases;
}

// The columns that read a dataset some row template groups by, other than
// through a row function, an aggregate, a mapping or an intermediate.
void add_grouped_dataset_reads(const Specification& specification, std::string_view default_dataset,
                               std::set<std::size_t>& shared) {
  // The transparent comparator allows lookups by string view without building a string for each
  // qualifier.
  std::set<std::string, std::less<>> grouped;
  for (const RowTemplateDeclaration& row : specification.rows) {
    if (row.group_by) grouped.emplace(row_dataset(row, default_dataset));
  }
  if (grouped.empty()) return;
  for (std::size_t position = 0; position < specification.columns.size(); ++position) {
    const ColumnDeclaration& column = specification.columns[position];
    if (!column.derivation) continue;
    const AstNode& node = ast_node(specification.tree, column.derivation->node);
    const AstFormKind kind = node.kind();
    // Only the outermost form is tested here. A column with such a form deeper inside has a phase
    // anyway, so `RowNeedClosure::need` passes over it.
    if (kind == AstFormKind::RowFunction || kind == AstFormKind::Aggregate) continue;
    if (const auto* call = node.get_if<ast::CallNode>()) {
      if (call->operation == CallOperation::Mapping) continue;
    }
    const std::vector<std::string> reads =
        node_column_reads(specification, column.derivation->node);
    if (reads_name_of_intermediate(specification, reads)) continue;
    const bool reads_grouped =
        std::any_of(reads.begin(), reads.end(), [&](const std::string& read) {
          const SplitName name = split_read_name(read);
          // If a row template groups `AE`, a column reading `AE.X` is added, while one reading
          // only `DM.X` or the plain `X` is not.
          return name.qualified && grouped.contains(name.qualifier);
        });
    if (reads_grouped) shared.insert(position);
  }
}

// What every row template needs: what the SELF intermediates and the SELF
// reads of columns and row derivations need, the columns that read ODM
// items, and those that read a grouped dataset.
std::set<std::size_t> shared_row_needs(const Specification& specification,
                                       std::string_view default_dataset) {
  // The set may hold columns that are bound to a phase. They aren't filtered here, because the
  // closure drops them when they are needed.
  std::set<std::size_t> shared;
  for (std::size_t position = 0; position < specification.intermediates.size(); ++position) {
    if (is_self_intermediate(specification.intermediates[position])) {
      add_self_intermediate_needs(specification, position, shared);
    }
  }
  for (const ColumnDeclaration& column : specification.columns) {
    if (column.derivation) add_self_reads(specification, column.derivation->node, shared);
  }
  for (const RowTemplateDeclaration& row : specification.rows) {
    for (const RowDerivation& derivation : row.derivations) {
      add_self_reads(specification, derivation.derivation.node, shared);
    }
  }
  for (std::size_t position = 0; position < specification.columns.size(); ++position) {
    const ColumnDeclaration& column = specification.columns[position];
    if (column.derivation && subtree_reads_odm_item(specification, column.derivation->node)) {
      shared.insert(position);
    }
  }
  add_grouped_dataset_reads(specification, default_dataset, shared);
  return shared;
}

// Per row template, the key columns it needs once any row template reads
// outside its dataset: every derived key outside a row function, and one read
// through an intermediate only for a row reading outside.
std::vector<std::vector<std::size_t>> outside_row_key_lists(const Specification& specification,
                                                            std::string_view default_dataset) {
  const std::size_t row_count = specification.rows.size();
  std::vector<bool> outside(row_count, false);
  for (std::size_t row = 0; row < row_count; ++row) {
    outside[row] = row_reads_outside(specification, specification.rows[row], default_dataset);
  }
  std::vector<std::vector<std::size_t>> key_lists(row_count);
  // The lists are sized to the number of row templates before this return, so the caller can index
  // them even when no row template reads outside.
  if (std::find(outside.begin(), outside.end(), true) == outside.end()) return key_lists;
  for (const LocatedText& key : specification.keys) {
    const auto position = phase_column_position(specification, key.text);
    if (!position) continue;
    const ColumnDeclaration& column = specification.columns[*position];
    if (!column.derivation) continue;
    // Only a row function as the outermost form is left out here.
    if (ast_node(specification.tree, column.derivation->node).kind() == AstFormKind::RowFunction) {
      continue;
    }
    const bool via_intermediate = reads_name_of_intermediate(
        specification, node_column_reads(specification, column.derivation->node));
    for (std::size_t row = 0; row < row_count; ++row) {
      // With a key K1 read directly, a key K2 read through an intermediate, and only the first of
      // two row templates reading outside, the lists are {K1, K2} and {K1}.
      if (!via_intermediate || outside[row]) key_lists[row].push_back(*position);
    }
  }
  return key_lists;
}

// The derived columns a row template's filter reads, directly or through an
// intermediate (not through one in a grouped row template).
std::vector<std::size_t> row_filter_reads(const Specification& specification,
                                          const RowTemplateDeclaration& row) {
  std::vector<std::size_t> filter_reads;
  if (!row.filter) return filter_reads;
  for (const std::string& read : node_column_reads(specification, *row.filter)) {
    const SplitName name = split_read_name(read);
    if (name.qualified) {
      // In a grouped row template a qualified read is skipped altogether; its plain reads are
      // still followed.
      if (row.group_by) continue;
      if (const auto intermediate = phase_intermediate_position(specification, name.qualifier)) {
        std::vector<std::size_t> visited;
        intermediate_column_reads(specification, *intermediate, visited, filter_reads);
      }
    } else if (const auto column = phase_column_position(specification, name.rest)) {
      // A direct read of a column without a derivation adds nothing. Columns reached through an
      // intermediate are appended above without this test.
      if (specification.columns[*column].derivation) filter_reads.push_back(*column);
    }
  }
  return filter_reads;
}

// The closure of one row template's needs over the construction-phase
// columns: each is marked once, and its dependencies follow it.
class RowNeedClosure {
 public:
  // The phases are held by reference and must outlive the closure. One object serves all row
  // templates in turn, so `start` has to come before the first `need` of each.
  explicit RowNeedClosure(const ColumnPhases& phases)
      : phases_(phases), marked_(phases.working.size(), 0) {}

  void start() {
    std::fill(marked_.begin(), marked_.end(), std::uint8_t{0});
    work_.clear();
  }
  // A position is pushed only when it is first marked, so repeated needs are cheap and cyclic
  // dependencies come to an end.
  void need(std::size_t position) {
    QUELT_CHECK_LT(position, marked_.size(), "a needed column is declared");
    // A column with a working phase is neither marked nor followed, so its dependencies enter the
    // list only if something else needs them.
    if (phases_.working[position] != RowPhase::None || marked_[position] != 0) return;
    marked_[position] = 1;
    work_.push_back(position);
  }
  // The needed columns in declaration order.
  std::vector<std::size_t> finish() {
    // `need` may push more work while this runs, so the loop goes on until nothing new is marked.
    // If column 2 depends on 1 and 1 on 0, all without a phase, needing 2 gives {0, 1, 2}.
    while (!work_.empty()) {
      const std::size_t position = work_.back();
      work_.pop_back();
      const auto& dependencies = phases_.entries[position].dependencies;
      if (!dependencies) continue;
      for (const std::size_t dependency : *dependencies) need(dependency);
    }
    std::vector<std::size_t> needed;
    for (std::size_t position = 0; position < marked_.size(); ++position) {
      if (marked_[position] != 0) needed.push_back(position);
    }
    return needed;
  }

 private:
  const ColumnPhases& phases_;
  std::vector<std::uint8_t> marked_;
  std::vector<std::size_t> work_;
};

}  // namespace

// On success the result has one column list per row template, in their order. An undeclared column
// in a row derivation ends the analysis at once, while phase conflicts are gathered over all row
// templates and reported together.
std::expected<RowColumnLists, RowPhaseFailure> analyse_row_phases(
    const Specification& specification, std::string_view default_dataset) {
  const ColumnPhases phases = column_working_phases(specification);
  const std::set<std::size_t> shared = shared_row_needs(specification, default_dataset);
  const std::vector<std::vector<std::size_t>> key_lists =
      outside_row_key_lists(specification, default_dataset);

  // Per row template: the closure of its needs over construction-phase
  // columns. A row derivation of a column bound to a phase is a conflict.
  std::map<std::size_t, RowPhaseConflict> conflicts;
  RowColumnLists result;
  result.reserve(specification.rows.size());
  RowNeedClosure closure(phases);
  for (std::size_t row_position = 0; row_position < specification.rows.size(); ++row_position) {
    const RowTemplateDeclaration& row = specification.rows[row_position];
    closure.start();
    const std::vector<std::size_t> filter_reads = row_filter_reads(specification, row);
    // The order of these calls doesn't affect the result, since marks are a set and `finish` lists
    // them by position.
    for (const std::size_t position : shared) closure.need(position);
    for (const std::size_t position : filter_reads) closure.need(position);
    for (const std::size_t position : key_lists[row_position]) closure.need(position);
    for (const RowDerivation& derivation : row.derivations) {
      const auto column = phase_column_position(specification, derivation.column);
      if (!column) return std::unexpected(row_phase_failure::UndeclaredRowColumn{});
      // The working phase is tested, not the column's own, so a column that only inherited a phase
      // through a dependency also conflicts.
      if (phases.working[*column] == RowPhase::None) {
        closure.need(*column);
      } else {
        // The first row template to hit the column fills in its name and phase; later ones only
        // add their ids. For a Window column derived in rows R1 and R3, one conflict lists both.
        auto [entry, inserted] = conflicts.try_emplace(*column);
        if (inserted) {
          entry->second.column = specification.columns[*column].name.text;
          entry->second.phase = phases.working[*column];
        }
        entry->second.rows.push_back(row.id.text);
      }
      // These are the reads of the row's own derivation, and they come on top of those of the
      // column's general derivation, which the closure follows through `need` above.
      for (const std::size_t dependency :
           column_dependencies(specification, derivation.derivation.node)) {
        closure.need(dependency);
      }
    }
    result.push_back(closure.finish());
  }

  // A single conflict discards the lists built so far. The map is keyed by column position, so
  // conflicts are reported in declaration order whichever row template met them first.
  if (!conflicts.empty()) {
    row_phase_failure::PhaseBoundRowColumns failure;
    failure.conflicts.reserve(conflicts.size());
    for (auto& [position, conflict] : conflicts) failure.conflicts.push_back(std::move(conflict));
    return std::unexpected(std::move(failure));
  }
  return result;
}

}  // namespace quelt
