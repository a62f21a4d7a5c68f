// What one application of a specification measured while it ran: the
// stages it entered and left, the project-function calls of six stages,
// its save attempts, the resource limits that refused work, the plan and
// the partitions of its output. Application services fill the record; the
// measurements document is written from a snapshot of it.
//
// The record is shared by the parts of one application and guarded by one
// mutex. A holder that unwinds from a failure marks the record poisoned;
// later holders take it over and read it as it stands.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelt {

struct StageMeasurement {
  std::string phase;
  std::uint64_t entered_ns = 0;
  std::optional<std::uint64_t> completed_ns;
  // "succeeded" or "failed"; absent while the stage is open.
  std::optional<std::string> outcome;
};

struct SaveMeasurement {
  // 1 for the first attempt.
  std::uint64_t attempt = 0;
  std::uint64_t entered_ns = 0;
  std::optional<std::uint64_t> completed_ns;
  // "succeeded", "failed" or "refused".
  std::optional<std::string> outcome;
};

// A resource limit that refused work; `required` is absent when the amount
// was unavailable or overflowed.
struct ClassifiedRefusal {
  std::string phase;
  std::string resource;
  std::uint64_t limit = 0;
  std::optional<std::uint64_t> required;
};

struct PartitionMeasurement {
  // "whole_table", "consecutive" or "key_bounded".
  std::string strategy;
  std::uint64_t keys = 0;
  std::optional<std::uint64_t> rows;
  std::uint64_t count = 0;
};

// Calls begun, ended with a result and ended with a failure; `present` once
// the stage was entered, so that a stage without calls is still reported.
struct FunctionCallCounts {
  std::uint64_t entered = 0;
  std::uint64_t succeeded = 0;
  std::uint64_t failed = 0;
  bool present = false;
};

// The stages whose project-function calls are counted, in slot order.
enum class FunctionCallStage : std::uint8_t {
  Activation,
  ExecutionAdmission,
  ExecutionDerivation,
  OutputKeys,
  Verification,
  ExecutionFinished,
};
inline constexpr std::size_t kFunctionCallStages = 6;

// "activation", "execution_admission", ...
const char* function_call_stage_name(FunctionCallStage stage);

struct MeasurementRecord {
  std::vector<StageMeasurement> stages;
  std::vector<SaveMeasurement> saves;
  std::vector<ClassifiedRefusal> classified_refusals;
  std::array<FunctionCallCounts, kFunctionCallStages> function_calls{};
  // Why the measurements cannot be admitted as evidence.
  std::optional<std::string> refusal;
  std::uint64_t save_attempts = 0;
  // "reused", "compiled" or "refused".
  std::optional<std::string> plan;
  bool original_execution_finished = false;
  std::optional<bool> build_accepted;
  std::optional<PartitionMeasurement> partitions;
};

struct ApplicationMeasurements {
  // Taken when the record is made, immediately before the application is
  // entered; every offset counts from it.
  std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
  std::mutex mutex;
  bool poisoned = false;
  MeasurementRecord record;
};

// The record under its lock, held for the guard's lifetime. Leaving the
// scope by an exception marks the record poisoned.
class LockedMeasurements {
 public:
  explicit LockedMeasurements(ApplicationMeasurements& measurements);
  ~LockedMeasurements();
  LockedMeasurements(const LockedMeasurements&) = delete;
  LockedMeasurements& operator=(const LockedMeasurements&) = delete;

  MeasurementRecord& record() { return measurements_.record; }
  const MeasurementRecord& record() const { return measurements_.record; }

 private:
  ApplicationMeasurements& measurements_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_on_entry_;
};

}  // namespace quelt
