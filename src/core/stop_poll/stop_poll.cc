/*
 * Keeps one poll pointer per thread, which scopes swap in and put back, so nested scopes must end
 * in reverse order.
 */
#include "core/stop_poll/stop_poll.h"

namespace quelt {
namespace {
thread_local StopPoll* installed_stop_poll = nullptr;
}  // namespace

StopPollScope::StopPollScope(StopPoll* poll) : displaced_(installed_stop_poll) {
  installed_stop_poll = poll;
}

StopPollScope::~StopPollScope() { installed_stop_poll = displaced_; }

bool stop_polled() { return installed_stop_poll != nullptr && installed_stop_poll->stop_requested(); }

}  // namespace quelt
