// The bytes of one submission file on their way to a sink, counted against
// the output byte budget. Pieces are gathered into a chunk of at most
// kOutputChunkBytes that goes to the sink when full, so memory stays flat
// however large the file. The budget counts every byte handed in, which is
// what reaches the sink once the buffer is finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/limit_exceeded.h"
#include "core/submission_composition/path_diagnostic.h"

namespace quelt {

class ByteSink;

inline constexpr std::size_t kOutputChunkBytes = std::size_t{1} << 20;

class OutputBuffer {
 public:
  // Failures are anchored at `spec_path`; `limit` is the output byte budget.
  OutputBuffer(ByteSink& sink, std::string spec_path, std::uint64_t limit = kOutputBytesLimit);
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;

  std::expected<void, PathDiagnostic> append(std::string_view bytes) {
    if (bytes.size() > limit_ - counted_) return std::unexpected(over_limit(bytes.size()));
    counted_ += bytes.size();
    if (bytes.size() > kOutputChunkBytes - chunk_.size()) return spill(bytes);
    chunk_.append(bytes);
    return {};
  }
  // `count` copies of `byte`.
  std::expected<void, PathDiagnostic> append_fill(char byte, std::uint64_t count);
  // Hands the gathered bytes to the sink.
  std::expected<void, PathDiagnostic> finish();

  // Whether the budget admits `count` more bytes.
  bool admits(std::uint64_t count) const noexcept { return count <= limit_ - counted_; }
  std::uint64_t written() const noexcept { return counted_; }
  std::uint64_t limit() const noexcept { return limit_; }
  const std::string& spec_path() const noexcept { return spec_path_; }

  // The output limit refusal of a total this buffer's budget does not
  // admit: "actual" is the total, left out when it overflowed.
  PathDiagnostic limit_failure(std::optional<std::uint64_t> actual) const;

 private:
  PathDiagnostic over_limit(std::uint64_t piece) const;
  std::expected<void, PathDiagnostic> spill(std::string_view bytes);
  std::expected<void, PathDiagnostic> flush_chunk();

  ByteSink& sink_;
  std::string spec_path_;
  std::uint64_t limit_;
  std::uint64_t counted_ = 0;
  std::string chunk_;
};

// The engine refusal of step "define", code "output_limit", resource
// "output_bytes" at the spec path; the detail reads "output_bytes: required
// <actual>, limit <limit>", or "output byte limit" without an actual amount.
PathDiagnostic output_limit_failure(std::string_view spec_path, std::uint64_t limit,
                                    std::optional<std::uint64_t> actual);
// The engine refusal of step "define", code "output_projection", with the
// detail.
PathDiagnostic output_projection_failure(std::string_view spec_path, std::string_view detail);
// A sink that could not take the bytes: step "define", code
// "publication_failed", the sink's reason as the detail.
PathDiagnostic output_sink_failure(std::string_view spec_path, std::string_view reason);

}  // namespace quelt
