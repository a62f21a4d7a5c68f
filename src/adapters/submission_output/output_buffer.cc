/*
 * Moves one file's bytes through a single reused chunk to the sink while charging them to the byte
 * budget. The budget is charged before the chunk is touched, so a piece over the limit changes
 * nothing. Pieces larger than the remaining room alternate between filling and flushing the chunk.
 * finish has to come last, because until then the tail of the file exists only in the chunk.
 */
#include "adapters/submission_output/output_buffer.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "adapters/submission_output/byte_sink.h"
#include "core/diagnostic/diagnostic.h"
#include "core/diagnostic/engine_refusal.h"

namespace quelt {

OutputBuffer::OutputBuffer(ByteSink& sink, std::string spec_path, std::uint64_t limit)
    : sink_(sink), spec_path_(std::move(spec_path)), limit_(limit) {
  chunk_.reserve(kOutputChunkBytes);
}

std::expected<void, PathDiagnostic> OutputBuffer::append_fill(char byte, std::uint64_t count) {
  // counted_ stays at or below limit_, so this subtraction cannot wrap, whereas counted_ + count
  // could.
  if (count > limit_ - counted_) return std::unexpected(over_limit(count));
  counted_ += count;
  while (count > 0) {
    // A full chunk is flushed only when more bytes arrive; one filled exactly by the last piece
    // waits for finish.
    if (chunk_.size() == kOutputChunkBytes) {
      if (auto flushed = flush_chunk(); !flushed) return flushed;
    }
    const std::uint64_t room = kOutputChunkBytes - chunk_.size();
    const std::uint64_t piece = std::min(room, count);
    chunk_.append(static_cast<std::size_t>(piece), byte);
    count -= piece;
  }
  return {};
}

// Expects bytes that append has already counted. With room for 10 and 25 bytes to place, 10
// complete the chunk, it is flushed, and 15 start the next.
std::expected<void, PathDiagnostic> OutputBuffer::spill(std::string_view bytes) {
  while (!bytes.empty()) {
    if (chunk_.size() == kOutputChunkBytes) {
      if (auto flushed = flush_chunk(); !flushed) return flushed;
    }
    const std::size_t piece = std::min(kOutputChunkBytes - chunk_.size(), bytes.size());
    chunk_.append(bytes.substr(0, piece));
    bytes.remove_prefix(piece);
  }
  return {};
}

std::expected<void, PathDiagnostic> OutputBuffer::flush_chunk() {
  if (chunk_.empty()) return {};
  auto written = sink_.write(chunk_);
  // Emptied even when the write failed, so the same bytes are not offered to the sink twice.
  chunk_.clear();
  if (!written) return std::unexpected(output_sink_failure(spec_path_, written.error()));
  return {};
}

std::expected<void, PathDiagnostic> OutputBuffer::finish() { return flush_chunk(); }

PathDiagnostic OutputBuffer::limit_failure(std::optional<std::uint64_t> actual) const {
  return output_limit_failure(spec_path_, limit_, actual);
}

PathDiagnostic OutputBuffer::over_limit(std::uint64_t piece) const {
  std::optional<std::uint64_t> actual;
  // Stays empty when the sum would pass 64 bits; the refusal then names no amount.
  if (piece <= UINT64_MAX - counted_) actual = counted_ + piece;
  return limit_failure(actual);
}

PathDiagnostic output_limit_failure(std::string_view spec_path, std::uint64_t limit,
                                    std::optional<std::uint64_t> actual) {
  PathDiagnostic failure = path_diagnostic_from_failure(
      spec_path, new_limit_failure_diagnostic(FailureStep::Define, FailureCode::OutputLimit,
                                              "output_bytes", limit, actual, {}));
  if (!actual) return with_detail_text(std::move(failure), "output byte limit");
  return with_detail_text(std::move(failure), "output_bytes: required " + std::to_string(*actual) +
                                                  ", limit " + std::to_string(limit));
}

PathDiagnostic output_projection_failure(std::string_view spec_path, std::string_view detail) {
  return with_detail_text(
      path_diagnostic_from_failure(
          spec_path, new_failure_diagnostic(FailureStep::Define, FailureCode::OutputProjection)),
      detail);
}

PathDiagnostic output_sink_failure(std::string_view spec_path, std::string_view reason) {
  return with_detail_text(
      path_diagnostic_from_failure(
          spec_path, new_failure_diagnostic(FailureStep::Define, FailureCode::PublicationFailed)),
      reason);
}

}  // namespace quelt
