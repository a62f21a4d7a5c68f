#include "adapters/submission_output/byte_sink.h"

#include "adapters/file_publication_windows/staged_file.h"

namespace quelt {

ByteSink::~ByteSink() = default;

std::expected<void, std::string> MemorySink::write(std::string_view bytes) {
  bytes_.append(bytes);
  return {};
}

std::expected<void, std::string> StagedFileSink::write(std::string_view bytes) {
  if (failure_) return std::unexpected(publication_error_text(*failure_));
  auto written = write_staged_bytes(staged_, bytes);
  if (written) return {};
  failure_ = std::move(written).error();
  return std::unexpected(publication_error_text(*failure_));
}

}  // namespace quelt
