// A byte sink over an unlinked temporary file, for the benchmarks that time
// a writer's output reaching a file without keeping the file.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <expected>
#include <string>
#include <string_view>

#include "adapters/submission_output/byte_sink.h"

namespace quelt::bench {

class TemporaryFileSink final : public ByteSink {
 public:
  TemporaryFileSink() {
    std::string pattern = "/tmp/quelt-bench-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ >= 0) ::unlink(pattern.c_str());
  }
  ~TemporaryFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }
  TemporaryFileSink(const TemporaryFileSink&) = delete;
  TemporaryFileSink& operator=(const TemporaryFileSink&) = delete;

  std::expected<void, std::string> write(std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
      if (written <= 0) return std::unexpected(std::string("write failed"));
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace quelt::bench
