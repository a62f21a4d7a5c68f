// Where the submission writers put a file's bytes. A writer streams through
// a sink and never holds the whole file: the submission's sink is a staged
// candidate beside the target, tests use a sink in memory. On a refusal the
// caller discards the sink, so a partial file is never published.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/file_publication_windows/publication_error.h"

namespace quelt {

class StagedFile;

class ByteSink {
 public:
  virtual ~ByteSink();
  // Appends the bytes; a failure carries its reason as text.
  virtual std::expected<void, std::string> write(std::string_view bytes) = 0;
};

class MemorySink final : public ByteSink {
 public:
  std::expected<void, std::string> write(std::string_view bytes) override;
  const std::string& bytes() const noexcept { return bytes_; }

 private:
  std::string bytes_;
};

// Writes into a staged candidate; the staged file stays the caller's, who
// finishes or discards it. After a failed write the staging is removed and
// `failure()` holds the publication failure.
class StagedFileSink final : public ByteSink {
 public:
  explicit StagedFileSink(StagedFile& staged) : staged_(staged) {}
  std::expected<void, std::string> write(std::string_view bytes) override;
  const std::optional<PublicationError>& failure() const noexcept { return failure_; }

 private:
  StagedFile& staged_;
  std::optional<PublicationError> failure_;
};

}  // namespace quelt
