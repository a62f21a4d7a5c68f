// In-memory stand-ins for what the host hands a run: input tables, the
// project-function port and the observer of checkpoints.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/columnar/frame_view.h"
#include "core/dataset/columnar/plan_nodes.h"
#include "core/dataset/columnar/run_state.h"
#include "core/function_definition/function_definition.h"
#include "core/plan/plan_records.h"

namespace quelt::testing {

// A table of owned cells, column-major.
class FakeRowSource final : public RowSource {
 public:
  FakeRowSource(std::vector<FieldDescriptor> fields, std::vector<std::vector<OwnedCell>> columns,
                std::uint64_t rows)
      : fields_(std::move(fields)), columns_(std::move(columns)), rows_(rows) {}

  std::span<const FieldDescriptor> fields() const override { return fields_; }
  std::uint64_t row_count() const override { return rows_; }
  std::expected<CellRef, OutOfBounds> read_cell(std::uint64_t row,
                                                std::uint64_t column) const override {
    if (column >= columns_.size() || row >= rows_ || row >= columns_[column].size()) {
      return std::unexpected(OutOfBounds{row, column});
    }
    return borrow_cell(columns_[column][row]);
  }

 private:
  std::vector<FieldDescriptor> fields_;
  std::vector<std::vector<OwnedCell>> columns_;
  std::uint64_t rows_;
};

// Offers the named functions; a call answers through `body`, which gets
// the call's arguments by parameter name; its failure is raised by the
// function.
class FakeFunctions final : public HostFunctionPort {
 public:
  std::set<std::string> offered;
  std::function<std::expected<OwnedCell, std::string>(const ArgumentMap&)> body;
  int calls = 0;

  bool offers(std::string_view function) const override {
    return offered.contains(std::string(function));
  }
  std::expected<OwnedCell, HostCallFailure> call_function(
      std::uint64_t, std::span<const HostCallArgument> arguments) override {
    ++calls;
    ArgumentMap map;
    for (const HostCallArgument& argument : arguments) {
      map.emplace_back(std::string(argument.parameter), own_cell(argument.value));
    }
    auto answer = body(map);
    if (!answer)
      return std::unexpected(
          HostCallFailure{HostCallFailureKind::Raised, std::move(answer).error()});
    return std::move(*answer);
  }
};

// The declaration of a project function `name` with the parameters (none
// accepting missing, none with a default), returning `returns`.
inline std::shared_ptr<const FunctionDefinition> declared_function(
    std::string name, const std::vector<std::pair<std::string, ValueKind>>& parameters,
    ColumnType returns) {
  auto function = std::make_shared<FunctionDefinition>();
  function->name.text = std::move(name);
  for (const auto& [parameter, type] : parameters) {
    FunctionParameter declared;
    declared.name.text = parameter;
    declared.type = type;
    function->parameters.push_back(std::move(declared));
  }
  function->returns = returns;
  return function;
}

// Asks to stop at the named stage (its record text), or before callbacks.
class FakeObserver final : public HostObserver {
 public:
  std::string stop_stage;
  bool stop_callbacks = false;
  std::vector<std::string> seen;

  bool stop_at(const RowStage& stage) override {
    seen.push_back(record_text(stage));
    return seen.back() == stop_stage;
  }
  bool stop_requested() override { return stop_callbacks; }
};

}  // namespace quelt::testing
