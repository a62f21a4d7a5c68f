/*
 * The in-memory sink gathers pieces in order and reports no failure itself.
 */
#include "adapters/submission_output/byte_sink.h"

namespace quelt {

ByteSink::~ByteSink() = default;

std::expected<void, std::string> MemorySink::write(std::string_view bytes) {
  bytes_.append(bytes);
  return {};
}

}  // namespace quelt
