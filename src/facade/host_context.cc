/*
 * Moves a binding's settings into a shared record that receivers can only read, and answers
 * whether a call is cancelled.
 */
#include "facade/host_context.h"

#include <utility>

namespace quelt {

std::shared_ptr<const CallHostContext> build_host_context(HostSettings settings) {
  auto context = std::make_shared<CallHostContext>();
  context->host_name = std::move(settings.host_name);
  context->host_version = std::move(settings.host_version);
  context->batch_rows = settings.batch_rows;
  context->host_setting = settings.host_setting;
  context->resource_registry = std::move(settings.resource_registry);
  context->progress_sink = std::move(settings.progress_sink);
  context->host_language = settings.host_language;
  // Without a host language the port stays null in the record, even when the settings carry one.
  if (settings.host_language) context->host_port = std::move(settings.host_port);
  return context;
}

CancelToken new_cancellation_token() { return CancelToken{}; }

bool poll_cancellation(const CancelToken& token) {
  if (token.cancelled->load(std::memory_order_acquire)) return true;
  if (token.poll && token.poll()) {
    // Stored before returning, so that other copies of the token report the cancellation without
    // polling again.
    token.cancelled->store(true, std::memory_order_release);
    return true;
  }
  return false;
}

}  // namespace quelt
