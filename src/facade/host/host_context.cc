/*
 * Builds the read-only record of a call and tells whether the call is cancelled, through a flag
 * that copies of a token share.
 */
#include "facade/host/host_context.h"

#include <utility>

namespace quelt {

std::shared_ptr<const CallHostContext> build_host_context(CallHostContext settings) {
  if (!settings.host_language) settings.host_port.reset();
  return std::make_shared<const CallHostContext>(std::move(settings));
}

CancelToken new_cancellation_token() { return CancelToken{}; }

bool poll_cancellation(const CancelToken& token) {
  if (token.cancelled->load(std::memory_order_acquire)) return true;
  // An empty poll is skipped, since calling an empty std::function throws.
  if (token.poll && token.poll()) {
    token.cancelled->store(true, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace quelt
