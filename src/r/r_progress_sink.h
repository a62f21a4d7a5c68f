// Progress events delivered to the R progress function, synchronously and
// on the thread that received the function.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "r/argument_conversion.h"
#include "r/r_host.h"

namespace quelt::r {

// One progress event as the engine reports it. Phases 0 to 8: preparation,
// activation, input, admission, derivation, output_keys, verification,
// output, composition; kinds 0 to 3: start, end, partition, batch;
// outcomes 0 to 3: succeeded, failed, skipped, none.
struct ProgressEventRecord {
  std::string name;
  std::uint8_t phase = 0;
  std::uint8_t kind = 0;
  std::uint8_t outcome = 3;
  std::optional<std::uint64_t> number;
  std::optional<std::uint64_t> rows;
};

// Calls the function with one argument `event`; a report from another
// thread is dropped and answers Ok.
std::expected<void, RHostFailureCase> send_progress_event(const ProgressFunction& function,
                                                          const ProgressEventRecord& event);

// The sink a run reports through, sharing the routine's progress function.
class RProgressSink {
 public:
  explicit RProgressSink(std::shared_ptr<ProgressFunction> function)
      : function_(std::move(function)) {}
  std::expected<void, RHostFailureCase> operator()(const ProgressEventRecord& event) const {
    return send_progress_event(*function_, event);
  }

 private:
  std::shared_ptr<ProgressFunction> function_;
};

}  // namespace quelt::r
