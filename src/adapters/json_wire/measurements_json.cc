#include "adapters/json_wire/measurements_json.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "adapters/json_wire/exact_json.h"
#include "core/application_measurements/application_measurements.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

JsonValue unsigned_json(std::uint64_t value) { return JsonValue::number(Number::from_uint(value)); }

JsonValue optional_unsigned_json(const std::optional<std::uint64_t>& value) {
  return value ? unsigned_json(*value) : JsonValue::null();
}

JsonValue optional_text_json(const std::optional<std::string>& text) {
  return text ? JsonValue::string(*text) : JsonValue::null();
}

JsonValue stage_measurement_to_json(const StageMeasurement& stage) {
  JsonObject object;
  object.insert("phase", JsonValue::string(stage.phase));
  object.insert("entered_ns", unsigned_json(stage.entered_ns));
  object.insert("completed_ns", optional_unsigned_json(stage.completed_ns));
  object.insert("outcome", optional_text_json(stage.outcome));
  return JsonValue::object(std::move(object));
}

JsonValue save_measurement_to_json(const SaveMeasurement& save) {
  JsonObject object;
  object.insert("attempt", unsigned_json(save.attempt));
  object.insert("entered_ns", unsigned_json(save.entered_ns));
  object.insert("completed_ns", optional_unsigned_json(save.completed_ns));
  object.insert("outcome", optional_text_json(save.outcome));
  return JsonValue::object(std::move(object));
}

JsonValue classified_refusal_to_json(const ClassifiedRefusal& refusal) {
  JsonObject object;
  object.insert("phase", JsonValue::string(refusal.phase));
  object.insert("resource", JsonValue::string(refusal.resource));
  object.insert("limit", unsigned_json(refusal.limit));
  object.insert("required", optional_unsigned_json(refusal.required));
  return JsonValue::object(std::move(object));
}

JsonValue partitions_to_json(const std::optional<PartitionMeasurement>& partitions) {
  if (!partitions) return JsonValue::null();
  JsonObject object;
  object.insert("strategy", JsonValue::string(partitions->strategy));
  object.insert("keys", unsigned_json(partitions->keys));
  object.insert("rows", optional_unsigned_json(partitions->rows));
  object.insert("count", unsigned_json(partitions->count));
  return JsonValue::object(std::move(object));
}

// One object per slot whose stage was entered, in slot order.
JsonValue function_call_counts_to_json(
    const std::array<FunctionCallCounts, kFunctionCallStages>& slots) {
  JsonArray calls;
  for (std::size_t slot = 0; slot < slots.size(); ++slot) {
    const FunctionCallCounts& counts = slots[slot];
    if (!counts.present) continue;
    JsonObject object;
    object.insert(
        "stage", JsonValue::string(function_call_stage_name(static_cast<FunctionCallStage>(slot))));
    object.insert("entered", unsigned_json(counts.entered));
    object.insert("succeeded", unsigned_json(counts.succeeded));
    object.insert("failed", unsigned_json(counts.failed));
    calls.push_back(JsonValue::object(std::move(object)));
  }
  return JsonValue::array(std::move(calls));
}

template <class Record, class ToJson>
JsonValue records_to_json(std::span<const Record> records, const ToJson& to_json) {
  JsonArray array;
  array.reserve(records.size());
  for (const Record& record : records) array.push_back(to_json(record));
  return JsonValue::array(std::move(array));
}

bool measurements_admitted(const MeasurementRecord& record) {
  return !record.refusal && record.original_execution_finished &&
         record.build_accepted.has_value() &&
         std::all_of(record.saves.begin(), record.saves.end(),
                     [](const SaveMeasurement& save) { return save.completed_ns.has_value(); });
}

JsonValue measurements_clock_json() {
  JsonObject clock;
  clock.insert("origin", JsonValue::string("owner-local monotonic origin immediately before "
                                           "original application entry"));
  clock.insert("provider", JsonValue::string("std::chrono::steady_clock"));
  clock.insert("unit", JsonValue::string("nanoseconds"));
  return JsonValue::object(std::move(clock));
}

JsonValue measurements_types_json() {
  JsonObject types;
  types.insert("function_counts", JsonValue::string("uint64 actual calls"));
  types.insert("offsets", JsonValue::string("uint64 nanoseconds since owner origin"));
  types.insert("resource_counts",
               JsonValue::string("std::size_t; required null preserves original overflow/absence"));
  return JsonValue::object(std::move(types));
}

}  // namespace

JsonValue write_application_measurements_json(const LockedMeasurements& measurements) {
  const MeasurementRecord& record = measurements.record();
  JsonObject document;
  document.insert("protocol", JsonValue::string("application-measurements/1"));
  document.insert("clock", measurements_clock_json());
  document.insert("types", measurements_types_json());
  document.insert("classified_refusals",
                  records_to_json(std::span<const ClassifiedRefusal>(record.classified_refusals),
                                  classified_refusal_to_json));
  document.insert("admitted", JsonValue::boolean(measurements_admitted(record)));
  document.insert("refusal", optional_text_json(record.refusal));
  document.insert("original_execution_finished",
                  JsonValue::boolean(record.original_execution_finished));
  document.insert("build_accepted", record.build_accepted
                                        ? JsonValue::boolean(*record.build_accepted)
                                        : JsonValue::null());
  document.insert("stages", records_to_json(std::span<const StageMeasurement>(record.stages),
                                            stage_measurement_to_json));
  document.insert("function_calls", function_call_counts_to_json(record.function_calls));
  document.insert("save_attempts", unsigned_json(record.save_attempts));
  document.insert("saves", records_to_json(std::span<const SaveMeasurement>(record.saves),
                                           save_measurement_to_json));
  document.insert("plan", optional_text_json(record.plan));
  document.insert("partitions", partitions_to_json(record.partitions));
  return JsonValue::object(std::move(document));
}

std::string write_held_observations_report(const std::optional<std::string>& report_text,
                                           const LockedMeasurements& measurements) {
  std::string text = R"({"protocol":"held-observations/1","report":)";
  text.append(report_text ? *report_text : std::string("null"));
  text.append(R"(,"measurements":)");
  write_json_value(write_application_measurements_json(measurements), text);
  text.push_back('}');
  return text;
}

}  // namespace quelt
