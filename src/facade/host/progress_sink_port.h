// The progress sink port: the events the engine sends while an operation
// runs, and the host's receiver of them, the progress sink (`ProgressSink`).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "facade/host/run_status.h"

namespace quelt {

enum class ProgressPhase : std::uint8_t {
  Preparation = 0,
  Activation = 1,
  Input = 2,
  Admission = 3,
  Derivation = 4,
  OutputKeys = 5,
  Verification = 6,
  Output = 7,
  Composition = 8,
};

// "preparation", ..., "output", "composition".
std::string_view progress_phase_name(ProgressPhase phase);

enum class ProgressKind : std::uint8_t { Start = 0, End = 1, Partition = 2, Batch = 3 };

// "start", "end", "partition", "batch".
std::string_view progress_kind_name(ProgressKind kind);

struct ProgressEvent {
  // A partition's first amount, or a batch's number.
  std::optional<std::uint64_t> number;
  // A partition's second amount, or a batch's row count.
  std::optional<std::uint64_t> rows;
  std::string name;
  ProgressKind kind = ProgressKind::Start;
  // Succeeded or failed, on an end event only.
  std::optional<RunStatus> outcome;
  ProgressPhase phase = ProgressPhase::Preparation;
  friend bool operator==(const ProgressEvent&, const ProgressEvent&) = default;
};

// Why the host refused an event: its code, and in the host's words what
// went wrong (what the progress function answered, or the error it raised
// and what was expected of it), empty when the host has none.
struct ProgressRefusal {
  explicit ProgressRefusal(std::string code, std::string cause = {})
      : code(std::move(code)), cause(std::move(cause)) {}
  std::string code;
  std::string cause;
};

// The host's receiver of progress events, called synchronously on the
// calling thread.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual std::expected<void, ProgressRefusal> deliver(const ProgressEvent& event) = 0;
};

}  // namespace quelt
