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

#include "core/dataset/columnar/buffers/frame_view.h"
#include "core/dataset/columnar/plan/host_function_port.h"
#include "core/dataset/columnar/plan/host_observer_port.h"
#include "core/dataset/columnar/plan/plan_nodes.h"
#include "core/dataset/columnar/plan/run_state.h"
#include "core/function_definition/function_definition.h"
#include "core/plan/plan_records.h"
#include "core/project_activation/activation.h"
#include "support/fake_host_port.h"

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

// The signature of a project function `name` with the parameters (all
// required, none accepting missing), returning `returns`.
inline FunctionSignature declared_signature(
    std::string name, const std::vector<std::pair<std::string, ValueKind>>& parameters,
    ColumnType returns) {
  FunctionSignature signature;
  signature.name = std::move(name);
  signature.callable = "pkg::" + signature.name;
  for (const auto& [parameter, type] : parameters) {
    SignatureParameter declared;
    declared.name = parameter;
    declared.implementation_name = parameter;
    declared.type = type;
    signature.params.push_back(std::move(declared));
  }
  signature.returns = returns;
  return signature;
}

// The host of the declared functions, slot by slot; a call answers through
// `body`, which gets the call's arguments by parameter name; its failure is
// raised by the function.
class FakeFunctions final : public HostPort {
 public:
  std::vector<FunctionSignature> declared;
  std::function<std::expected<OwnedCell, std::string>(const ArgumentMap&)> body;
  int calls = 0;

  // The run's port over the declared functions, bound in this host.
  HostFunctionPort* port() {
    std::vector<ActivatedFunction> activated;
    for (const FunctionSignature& signature : declared) {
      activated.push_back(ActivatedFunction{signature, {}, HostBinding{}});
    }
    table_ = std::make_unique<ActivatedFunctionList>(std::move(activated), HostContext{this, nullptr});
    port_ = std::make_unique<HostFunctionPort>(*table_);
    return port_.get();
  }

  std::expected<void, HostFailureRef> verify_lock(std::string_view, HostLanguage, HostLanguage,
                                                  std::span<const HostLockCall>) override {
    return {};
  }
  std::expected<HostBinding, HostFailureRef> bind_function(const HostBindingRequest&) override {
    return HostBinding{};
  }
  bool is_interruption(const HostFailure&) override { return false; }
  HostInvocation invoke(HostBinding, std::span<const HostArgument> arguments) override {
    ++calls;
    ArgumentMap map;
    for (const HostArgument& argument : arguments) {
      map.emplace_back(std::string(argument.parameter), own_cell(argument.value));
    }
    auto answer = body(map);
    if (!answer) return raised_failure(std::move(answer).error());
    return std::move(*answer);
  }

 private:
  std::unique_ptr<ActivatedFunctionList> table_;
  std::unique_ptr<HostFunctionPort> port_;
};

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
