// Where the submission writers put a file's bytes. A writer streams through
// a sink; the submission keeps what its sink gathered in memory until the
// save. On a refusal the caller discards the sink, so a partial file is
// never published.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace quelt {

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
  // Hands the bytes over, leaving the sink empty.
  std::string release() noexcept { return std::move(bytes_); }

 private:
  std::string bytes_;
};

}  // namespace quelt
