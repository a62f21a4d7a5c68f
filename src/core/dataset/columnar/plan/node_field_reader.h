// The names a value node binds, read at one row of the rows the node reads
// (its reads of kind 1: fields of a collection, a related row, a join side or
// a long-table row). A failed read is kept and handed back once through
// `take_failure`; the expression meanwhile sees a failed field read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/expression/row_access.h"
#include "core/expression/truth_value.h"

namespace quelt {

struct BoundNamesPayload;
struct FrameView;
struct PlanValueNode;
class PreparedExpression;

class NodeFieldReader : public FieldResolver, public RowAccess {
 public:
  NodeFieldReader(const NodeFieldReader&) = delete;
  NodeFieldReader& operator=(const NodeFieldReader&) = delete;

  std::optional<FieldSlot> find_field(std::string_view name) const final;
  FieldRead read_field(FieldSlot slot) const final;
  std::optional<ExecutionError> take_failure() const;

  std::uint64_t row = 0;

 protected:
  // Names read through the node's reads. `other_reads_missing`: a read of
  // another kind than a field answers Missing; otherwise it is a broken
  // invariant.
  NodeFieldReader(const PlanValueNode& node, std::span<const std::string> names,
                  bool other_reads_missing);
  // Names with a read table of their own: the reader overrides
  // `read_bound_name`.
  explicit NodeFieldReader(std::span<const std::string> names);
  ~NodeFieldReader() = default;

  // The value of the bound name at `position` at `row`; by default the
  // node's read of that name.
  virtual std::expected<FieldRead, ExecutionError> read_bound_name(std::uint64_t position,
                                                                   std::uint64_t row) const;

  // The cell of `column` at `row` for the bound name `name` (a field read of
  // the node).
  virtual std::expected<CellRef, ExecutionError> read_node_cell(std::string_view name,
                                                                std::uint64_t row,
                                                                std::uint32_t column) const;

  std::span<const std::string> names() const { return names_; }

 private:
  const PlanValueNode* node_ = nullptr;
  std::span<const std::string> names_;
  bool other_reads_missing_ = false;
  mutable std::optional<ExecutionError> failure_;
};

// A node field reader over a frame view; a failed read names its field and row.
class FrameFieldReader final : public NodeFieldReader {
 public:
  FrameFieldReader(const FrameView& view, const PlanValueNode& node,
                   std::span<const std::string> names, bool other_reads_missing = false)
      : NodeFieldReader(node, names, other_reads_missing), view_(view) {}

 private:
  std::expected<CellRef, ExecutionError> read_node_cell(std::string_view name, std::uint64_t row,
                                                        std::uint32_t column) const override;

  const FrameView& view_;
};

// The predicate a filter node holds; `holder` names the filter in the broken
// invariant raised when the node holds none.
const BoundNamesPayload& node_predicate(const PlanValueNode& node, const char* holder);

// The truth of `prepared` (prepared for `reader`) at `row`. A read failure
// the reader kept is handed back before the condition's own failure, which
// names `row`.
std::expected<TruthValue, ExecutionError> predicate_truth_at(const PreparedExpression& prepared,
                                                             NodeFieldReader& reader,
                                                             std::uint64_t row);

// The same for one row, the predicate prepared for this call only.
std::expected<TruthValue, ExecutionError> evaluate_predicate_at(const BoundNamesPayload& predicate,
                                                                NodeFieldReader& reader,
                                                                std::uint64_t row);

}  // namespace quelt
