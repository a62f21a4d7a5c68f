// Window slots, and the window marks that decide which derivations of a row
// template run in its window stage.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/dataset/resolved/plan_build_internal.h"
#include "core/dataset/row_stages.h"
#include "core/internal_error.h"
#include "core/result.h"
#include "core/specification/windows/window_derivation.h"

namespace quelt::resolved {

namespace {

// A window read index: an output column below the column count, a local
// value of the window node above it.
std::expected<PlanRead, ResolutionError> window_read(const ReadScope& scope,
                                                     std::span<const std::uint64_t> local_values,
                                                     std::uint64_t read) {
  // Column reads are shifted into the region's own range of columns. With output_column_count 5
  // and first_column 10, read 3 becomes a column read of 13, while read 6 becomes local value 1
  // and yields whatever slot local_values[1] holds.
  if (read < scope.output_column_count) {
    QUELT_ASSIGN_OR_RETURN(const std::uint32_t id, checked_u32(scope.first_column + read));
    return PlanRead{kColumnRead, id, 0};
  }
  const std::uint64_t local = read - scope.output_column_count;
  // An index past the local values is an ordinary error for the caller to pass on, not a failed
  // check. It carries the original read, not the index left after the subtraction.
  if (local >= local_values.size()) return std::unexpected(unsupported_at("window slot", read));
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t slot, checked_u32(local_values[local]));
  return PlanRead{kValueRead, slot, 0};
}

// The number of leading operands lower_window_slot lowers for each function. That caller checks
// that at least this many are present, and operands beyond the count are not lowered.
std::size_t window_operand_count(WindowOperationCode function) {
  switch (function) {
    case WindowOperationCode::RowNumber:
    case WindowOperationCode::RankCompetition:
    case WindowOperationCode::RankDense:
      return 0;
    case WindowOperationCode::RowValue:
    case WindowOperationCode::Locf:
      return 1;
    case WindowOperationCode::BaselineFlag:
      return 3;
  }
  // Reached only by a value outside the six enumerators handled above. The switch has no default,
  // and the bound given here has to grow together with the cases.
  internal_error_operands("a window function's kind", "<", static_cast<unsigned>(function), 6);
}

// The marks walk sees the bound tree through this view: each node with the
// reads that may count and its sub-nodes.
class BoundMarkView final : public MarkNode {
 public:
  // Declaring the copy constructor suppresses the implicit default one, so it is asked for here.
  // Views are neither copied nor moved: the build stack and the mark items hold their addresses.
  BoundMarkView() = default;
  BoundMarkView(const BoundMarkView&) = delete;
  BoundMarkView& operator=(const BoundMarkView&) = delete;
  // A view is as deep as the derivation it shows: its sub-views are
  // released one by one rather than by nested destructors.
  ~BoundMarkView() override {
    std::vector<std::unique_ptr<BoundMarkView>> pending = std::move(children_);
    while (!pending.empty()) {
      std::unique_ptr<BoundMarkView> next = std::move(pending.back());
      pending.pop_back();
      // Each popped view hands its sub-views to the pending list before it goes out of scope. Its
      // own destructor then finds no children, so the call depth stays constant however deep the
      // tree is.
      for (std::unique_ptr<BoundMarkView>& child : next->children_) {
        pending.push_back(std::move(child));
      }
      next->children_.clear();
    }
  }

  // True for a window node alone, whatever it reads. This is why fill_mark_view records neither
  // operands nor reads for such a node.
  bool counts_unconditionally() const override { return window_; }
  // Empty because column reads are reported through reads() as mark_read::Slot entries.
  std::span<const std::uint64_t> slot_operands() const override { return {}; }
  std::span<const MarkRead> reads() const override { return reads_; }
  std::uint64_t operand_count() const override { return children_.size(); }
  const MarkNode& operand(std::uint64_t index) const override {
    QUELT_CHECK_LT(index, children_.size(), "a marks view's operand");
    return *children_[index];
  }

  // Filled in by fill_mark_view after construction. The view owns its sub-views, and its parent or
  // build_mark_view's caller owns the view.
  bool window_ = false;
  std::vector<MarkRead> reads_;
  std::vector<std::unique_ptr<BoundMarkView>> children_;
};

MarkRead join_mark_read(const analysed::Join& join) {
  // A join on the current source record reads no output column.
  if (join.record_keys.has_value()) return mark_read::Record{std::nullopt};
  // The second half of each key pair is the output column position, and it is the half a mark can
  // apply to. The first half is left out.
  std::vector<std::uint64_t> columns;
  for (const auto& pair : join.key_pairs) columns.push_back(pair.second);
  return mark_read::Record{std::move(columns)};
}

// Translates one reference into the form the marks walk understands. The views and
// reference_is_marked both go through it, so a reference counts the same way whether it is met
// inside a derivation or tested alone.
std::optional<MarkRead> reference_mark_read(const analysed::Reference& reference) {
  using Tag = analysed::Reference::Tag;
  switch (reference.tag) {
    case Tag::Operand:
      // An operand names no column, intermediate or join, so it yields no read and callers skip
      // it.
      return std::nullopt;
    case Tag::Column:
      return mark_read::Slot{reference.index};
    case Tag::IntermediateField:
      return mark_read::Relation{reference.index};
    case Tag::JoinedField:
      // A joined field without its join is still reported as a read, just not one tied to
      // particular columns.
      if (reference.join == nullptr) return mark_read::Other{};
      return join_mark_read(*reference.join);
  }
  return std::nullopt;
}

void append_reference_reads(BoundMarkView& view, std::span<const analysed::Reference> references) {
  for (const analysed::Reference& reference : references) {
    if (auto read = reference_mark_read(reference)) view.reads_.push_back(std::move(*read));
  }
}
// A null predicate, such as an absent filter, adds no reads.
void append_predicate_reads(BoundMarkView& view, const analysed::PredicateRef& predicate) {
  if (predicate != nullptr) append_reference_reads(view, predicate->references);
}
void append_range_read(BoundMarkView& view, const std::optional<analysed::Range>& range) {
  // The one-element span views the range's value in place, so the reference is not copied into a
  // temporary container.
  if (range.has_value()) append_reference_reads(view, std::span(&range->value, 1));
}

// Fills the view of one bound node; its sub-nodes are answered for the
// caller to fill in turn.
std::vector<std::pair<BoundMarkView*, const analysed::BoundNode*>> fill_mark_view(
    BoundMarkView& view, const analysed::BoundNode& bound,
    const analysed::AnalyzedDeclaration& declaration) {
  // Sub-nodes are gathered as plain pointers first. The bound tree keeps ownership and has to
  // outlive the walk.
  std::vector<const analysed::BoundNode*> children;
  namespace node = analysed::node;
  std::visit(
      [&](const auto& payload) {
        // Some instantiations, such as the one for a window node, never use the payload, and the
        // cast keeps them free of unused-parameter warnings.
        static_cast<void>(payload);
        using Payload = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<Payload, node::ColumnRead>) {
          view.reads_.push_back(mark_read::Slot{payload.position});
        } else if constexpr (std::is_same_v<Payload, node::RecordRead>) {
          // The record field itself comes from the source and cannot be marked. The filter can
          // refer to output columns, so its references are what is recorded.
          append_predicate_reads(view, payload.filter);
        } else if constexpr (std::is_same_v<Payload, node::SourceBinding>) {
          children.push_back(payload.child.get());
        } else if constexpr (std::is_same_v<Payload, node::FirstAvailable>) {
          // Every item contributes, not just the first, because which one supplies the value
          // depends on the row's data.
          for (const auto& item : payload.items) {
            if (const auto* nested = std::get_if<analysed::NodeRef>(&item->source)) {
              children.push_back(nested->get());
            } else if (const auto* column = std::get_if<node::FirstAvailableItem::Column>(
                           &item->source)) {
              view.reads_.push_back(mark_read::Slot{column->position});
            } else if (const auto* record = std::get_if<node::FirstAvailableItem::Record>(
                           &item->source)) {
              append_predicate_reads(view, record->filter);
            }
          }
        } else if constexpr (std::is_same_v<Payload, node::Formula>) {
          append_predicate_reads(view, payload.expression);
        } else if constexpr (std::is_same_v<Payload, node::Flag>) {
          append_predicate_reads(view, payload.predicate);
        } else if constexpr (std::is_same_v<Payload, node::Case>) {
          // All branches count, since the one taken is not known before the row is evaluated.
          // Conditions are flat reference lists and become reads, while results are full nodes and
          // become sub-nodes.
          for (const node::CaseBranch& branch : payload.branches) {
            append_predicate_reads(view, branch.condition);
            children.push_back(branch.result.get());
          }
        } else if constexpr (std::is_same_v<Payload, node::ProjectCall>) {
          for (const auto& argument : payload.arguments) {
            if (argument.has_value()) append_reference_reads(view, std::span(&*argument, 1));
          }
        } else if constexpr (std::is_same_v<Payload, node::Operation>) {
          for (const analysed::NodeRef& operand : payload.operands) children.push_back(operand.get());
        } else if constexpr (std::is_same_v<Payload, node::IntermediateField>) {
          view.reads_.push_back(mark_read::Relation{payload.position});
        } else if constexpr (std::is_same_v<Payload, node::JoinRead>) {
          if (payload.join != nullptr) view.reads_.push_back(join_mark_read(*payload.join));
          append_range_read(view, payload.options.range);
        } else if constexpr (std::is_same_v<Payload, node::ImplicitJoin>) {
          // With no key pairs this records an empty column list, which differs from the nullopt
          // that join_mark_read gives for a join on the current source record.
          std::vector<std::uint64_t> columns;
          for (const auto& pair : payload.key_pairs) columns.push_back(pair.second);
          view.reads_.push_back(mark_read::Record{std::move(columns)});
          append_range_read(view, payload.options.range);
        } else if constexpr (std::is_same_v<Payload, node::Window>) {
          view.window_ = true;
        } else if constexpr (std::is_same_v<Payload, node::OdmItem>) {
          // The item depends on output columns only when its record is identified by the dataset's
          // keys. Each key column is then recorded as a read.
          if (payload.read != nullptr && payload.read->identity == analysed::OdmRecordIdentity::DatasetKeys) {
            for (const std::uint64_t key : declaration.keys) {
              view.reads_.push_back(mark_read::Slot{key});
            }
          }
        } else if constexpr (std::is_same_v<Payload, node::Aggregate>) {
          // Leaves only the visitor. The code after the visit still runs, with no sub-nodes to
          // add.
          if (payload.read == nullptr) return;
          // Key terms take part when they use the row being built: an expression that reads the
          // current row is walked as a sub-node, and a column term without a source is an output
          // column. Other terms are passed over.
          for (const analysed::MatchTerm& term : payload.read->key) {
            if (term.form == analysed::MatchTerm::Form::Expression && term.reads_current_row) {
              children.push_back(term.expression.get());
            } else if ((term.form == analysed::MatchTerm::Form::ColumnA ||
                        term.form == analysed::MatchTerm::Form::ColumnB) &&
                       !term.source.has_value()) {
              view.reads_.push_back(mark_read::Slot{term.position});
            }
          }
          for (const std::uint64_t column : payload.read->group_by) {
            view.reads_.push_back(mark_read::Slot{column});
          }
          append_range_read(view, payload.read->range);
        }
      },
      bound.payload);
  // Views are held by unique_ptr, so the raw pointers collected here stay valid when children_
  // reallocates as it grows.
  std::vector<std::pair<BoundMarkView*, const analysed::BoundNode*>> pending;
  for (const analysed::BoundNode* child : children) {
    QUELT_CHECK(child != nullptr, "a bound derivation holds every node");
    view.children_.push_back(std::make_unique<BoundMarkView>());
    pending.emplace_back(view.children_.back().get(), child);
  }
  return pending;
}

std::unique_ptr<BoundMarkView> build_mark_view(const analysed::BoundNode& root,
                                               const analysed::AnalyzedDeclaration& declaration) {
  auto view = std::make_unique<BoundMarkView>();
  // Bound trees may be deep: the walk keeps its own stack.
  std::vector<std::pair<BoundMarkView*, const analysed::BoundNode*>> stack{{view.get(), &root}};
  while (!stack.empty()) {
    // The pair is copied out before the pop. A reference to stack.back() would dangle after
    // pop_back and again when the insert below reallocates.
    const auto [target, bound] = stack.back();
    stack.pop_back();
    auto children = fill_mark_view(*target, *bound, declaration);
    // The last child is filled first, which does no harm: the children's places in the view were
    // fixed when fill_mark_view created them.
    stack.insert(stack.end(), children.begin(), children.end());
  }
  return view;
}

// The region's named intermediates as the marks walk reads them: the
// current row's values each one's key, range, filter and derivations read.
class IntermediateMarkRelations final : public MarkRelations {
 public:
  // Keeps a reference, so the declaration has to outlive this object. The callers below build it
  // as a temporary for the length of one walk.
  explicit IntermediateMarkRelations(const analysed::AnalyzedDeclaration& declaration)
      : declaration_(declaration) {}

  std::uint64_t relation_count() const override { return declaration_.intermediates.size(); }
  bool references_flagged_declaration(std::uint64_t) const override { return false; }
  // Appends the direct targets only, with duplicates kept. An id outside the intermediates appends
  // nothing.
  void append_relation_read_targets(std::uint64_t id,
                                    std::vector<std::uint64_t>& targets) const override {
    for (const analysed::Reference& reference : current_references(id)) {
      if (reference.tag == analysed::Reference::Tag::IntermediateField) {
        targets.push_back(reference.index);
      }
    }
  }
  // Searches depth first from one intermediate and stops at the first marked column. If
  // intermediate 1 refers to intermediate 0, which reads column 4, and marks[4] is 1, a walk from
  // 1 pushes 0 and ends marked.
  RelationReadWalk walk_relation_reads(std::uint64_t id,
                                       std::span<const std::uint8_t> marks) const override {
    RelationReadWalk walk;
    std::vector<bool> visited(relation_count(), false);
    std::vector<std::uint64_t> stack{id};
    while (!stack.empty() && !walk.marked) {
      const std::uint64_t current = stack.back();
      stack.pop_back();
      // Intermediates reached along several paths are examined once. An id outside the declaration
      // is skipped and does not count as marked.
      if (current >= visited.size() || visited[current]) continue;
      visited[current] = true;
      const analysed::BoundIntermediate& intermediate = declaration_.intermediates[current];
      const auto column_marked = [&](std::uint64_t column) {
        // A column beyond the marks counts as marked, so an unknown position leans towards a
        // dependency instead of reading out of bounds.
        return column >= marks.size() || marks[column] != 0;
      };
      // Key columns are tested here because current_references covers the range, filter and
      // derivations but not the key. A term with a source does not read an output column of the
      // current row.
      for (const analysed::MatchTerm& term : intermediate.key) {
        if ((term.form == analysed::MatchTerm::Form::ColumnA ||
             term.form == analysed::MatchTerm::Form::ColumnB) &&
            !term.source.has_value() && column_marked(term.position)) {
          walk.marked = true;
        }
      }
      for (const analysed::Reference& reference : current_references(current)) {
        if (reference.tag == analysed::Reference::Tag::Column && column_marked(reference.index)) {
          walk.marked = true;
        } else if (reference.tag == analysed::Reference::Tag::IntermediateField &&
                   reference.index < current) {
          // Only lower-numbered intermediates are followed, so ids strictly fall along a path:
          // from 3 the walk can reach 2, 1 and 0, never 3 again.
          stack.push_back(reference.index);
        }
      }
    }
    return walk;
  }

 private:
  // Collects copies of the references, in the order range, filter, derivations. An id out of range
  // gives an empty list, which lets callers pass ids unchecked.
  std::vector<analysed::Reference> current_references(std::uint64_t id) const {
    std::vector<analysed::Reference> references;
    if (id >= declaration_.intermediates.size()) return references;
    const analysed::BoundIntermediate& intermediate = declaration_.intermediates[id];
    if (intermediate.range.has_value()) references.push_back(intermediate.range->value);
    if (intermediate.filter.has_value()) {
      references.insert(references.end(), intermediate.filter->current_fields.begin(),
                        intermediate.filter->current_fields.end());
    }
    if (intermediate.derivations.has_value()) {
      references.insert(references.end(), intermediate.derivations->current_reads.begin(),
                        intermediate.derivations->current_reads.end());
    }
    return references;
  }

  const analysed::AnalyzedDeclaration& declaration_;
};

}  // namespace

std::expected<std::uint32_t, ResolutionError> lower_window_slot(
    PlanBuilder& builder, const ReadScope& scope, std::string_view name,
    const analysed::WindowFunction& function, std::span<const std::uint64_t> local_values) {
  // The slot is assembled apart from the plan and pushed as the last step, so an error return on
  // the way adds no window to the plan.
  WindowSlot slot;
  slot.function = function.function;
  const std::size_t operand_count = window_operand_count(function.function);
  QUELT_CHECK_LE(operand_count, function.operands.size(), "a window function's operands");
  for (std::size_t operand_idx = 0; operand_idx < operand_count; ++operand_idx) {
    QUELT_ASSIGN_OR_RETURN(PlanRead read,
                           window_read(scope, local_values, function.operands[operand_idx]));
    slot.operands.push_back(read);
  }
  // The flag and the offset are copied only for the functions named here. For the others the slot
  // keeps its default values.
  if (function.function == WindowOperationCode::Locf ||
      function.function == WindowOperationCode::BaselineFlag) {
    slot.flag = function.flag;
  }
  if (function.function == WindowOperationCode::RowValue) slot.offset = function.offset;
  for (const std::uint64_t read : function.group_by) {
    QUELT_ASSIGN_OR_RETURN(PlanRead lowered, window_read(scope, local_values, read));
    slot.partition.push_back(lowered);
  }
  for (const analysed::WindowOrderTerm& term : function.order) {
    QUELT_ASSIGN_OR_RETURN(PlanRead lowered, window_read(scope, local_values, term.read));
    slot.order.push_back(WindowOrderTerm{lowered, term.descending, term.nulls});
  }
  if (function.filter.has_value()) {
    const analysed::WindowFilter& filter = *function.filter;
    QUELT_CHECK(filter.predicate != nullptr, "a window filter holds its predicate");
    NodeDraft draft = predicate_node_draft(filter.predicate);
    for (const analysed::FilterRead& read : filter.reads) {
      // A record field's value is already a value slot and is taken as it stands. A current value
      // is an index over columns and local values, so it goes through window_read like the
      // operands do.
      if (read.tag == analysed::FilterReadTag::RecordField) {
        QUELT_ASSIGN_OR_RETURN(const std::uint32_t value, checked_u32(read.value));
        draft.reads.push_back(PlanRead{kValueRead, value, 0});
      } else if (read.tag == analysed::FilterReadTag::CurrentValue) {
        QUELT_ASSIGN_OR_RETURN(PlanRead lowered, window_read(scope, local_values, read.value));
        draft.reads.push_back(lowered);
      } else {
        return std::unexpected(ResolutionError{resolution_error::Unsupported{
            "named read inside the window filter at " + filter.predicate->text}});
      }
    }
    // The predicate becomes a value node of its own, and the slot keeps what append_value_node
    // returns for it. The draft is moved from and must not be used afterwards.
    QUELT_ASSIGN_OR_RETURN(slot.filter, append_value_node(builder, std::move(draft)));
  }
  // Taken before the push, so it is the position the slot is about to occupy: with three windows
  // in the plan, the new one gets index 3.
  QUELT_ASSIGN_OR_RETURN(const std::uint32_t index, checked_u32(builder.plan.windows.size()));
  // The text is copied into shared storage, so the slot does not depend on the caller's
  // string_view.
  slot.name = std::make_shared<const std::string>(name);
  slot.region = scope.region;
  slot.named_fields = function.named_fields;
  builder.plan.windows.push_back(std::move(slot));
  return index;
}

std::vector<std::uint8_t> template_window_marks(const analysed::AnalyzedDeclaration& declaration,
                                                const analysed::BoundRowTemplate& row) {
  const std::uint64_t column_count = declaration.column_names.size();
  // The items point into these views, so the vector has to live until mark_dependents returns. Its
  // growth moves the owning pointers, not the views.
  std::vector<std::unique_ptr<BoundMarkView>> views;
  std::vector<MarkItem> items;
  for (const analysed::TemplateDerivation& derivation : row.derivations) {
    // A target outside the columns is refused when its binding is built.
    if (derivation.target >= column_count || derivation.expression == nullptr) continue;
    views.push_back(build_mark_view(*derivation.expression, declaration));
    items.push_back(MarkItem{derivation.target, views.back().get()});
  }
  return mark_dependents(items, column_count, IntermediateMarkRelations(declaration));
}

// The marks are indexed by output column position. A reference that yields no mark read, such as
// an operand, is reported as unmarked.
bool reference_is_marked(const analysed::AnalyzedDeclaration& declaration,
                         const analysed::Reference& reference,
                         std::span<const std::uint8_t> marks) {
  const std::optional<MarkRead> read = reference_mark_read(reference);
  if (!read.has_value()) return false;
  return read_reaches_mark(*read, marks, IntermediateMarkRelations(declaration));
}

// Tests one derivation against marks already computed, without changing them. It builds the same
// view template_window_marks uses, so both recognise the same reads and window nodes.
bool derivation_reads_marked_item(const analysed::AnalyzedDeclaration& declaration,
                                  const analysed::BoundNode& derivation,
                                  std::span<const std::uint8_t> marks) {
  const std::unique_ptr<BoundMarkView> view = build_mark_view(derivation, declaration);
  return marks_tree_depends_on_mark(*view, marks, IntermediateMarkRelations(declaration));
}

}  // namespace quelt::resolved
