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

#include "core/dataset/columnar/execution_error.h"
#include "core/expression/row_access.h"

namespace quelt {

struct FrameView;
struct PlanValueNode;

class NodeFieldReader : public FieldResolver, public RowAccess {
 public:
  NodeFieldReader(const NodeFieldReader&) = delete;
  NodeFieldReader& operator=(const NodeFieldReader&) = delete;

  std::optional<FieldSlot> find_field(std::string_view name) const final;
  FieldRead read_field(FieldSlot slot) const final;
  std::optional<ExecutionError> take_failure() const;

  std::uint64_t row = 0;

 protected:
  // `other_reads_missing`: a read of another kind answers Missing; otherwise
  // it is a broken invariant.
  NodeFieldReader(const PlanValueNode& node, std::span<const std::string> names,
                  bool other_reads_missing);
  ~NodeFieldReader() = default;

  // The cell of `column` at `row` for the bound name `name`.
  virtual std::expected<CellRef, ExecutionError> read_node_cell(std::string_view name,
                                                                std::uint64_t row,
                                                                std::uint32_t column) const = 0;

 private:
  const PlanValueNode& node_;
  std::span<const std::string> names_;
  bool other_reads_missing_;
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

}  // namespace quelt
