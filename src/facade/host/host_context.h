// The two per-call records every facade operation receives besides its
// arguments: the host context (who calls, and what the host offers: its
// resource registry, its port for project functions, its progress sink,
// its host language) and the cancellation token through which an operation
// notices that the user interrupted the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/project_function/host_language.h"
#include "core/specification_run/host_execution.h"

namespace quelt {

class HostPort;
class HostResolver;
class ProgressSink;

// One per routine call, shared read-only by everything the call starts.
struct CallHostContext {
  std::string host_name;
  std::string host_version;
  // The most rows one batch of a streamed run may hold (before the fixed
  // cap); none leaves it unset.
  std::optional<std::uint64_t> batch_rows;
  // The binding's own setting, passed on unread.
  std::uint64_t host_setting = 0;
  // When present, documents are read through it instead of the file system.
  std::shared_ptr<HostResolver> resource_registry;
  // Never present with host language none.
  std::shared_ptr<HostPort> host_port;
  std::shared_ptr<ProgressSink> progress_sink;
  std::optional<HostLanguage> host_language;
  // How the host asks datasets to be cut for derivation; none derives each
  // in one pass over the whole table.
  std::optional<HostExecution> execution;
};

// The binding's settings as the call's shared record; the host port is
// dropped when the host language is none.
std::shared_ptr<const CallHostContext> build_host_context(CallHostContext settings);

// A sticky cancelled flag shared by every copy, and the binding's optional
// interrupt poll. Copies share the flag; a streamed run keeps a token whose
// poll outlives the call that made it.
struct CancelToken {
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  std::function<bool()> poll;
};

CancelToken new_cancellation_token();
// True at once when the flag is set; otherwise asks the poll, and sets the
// flag when it reports an interrupt.
bool poll_cancellation(const CancelToken& token);

}  // namespace quelt
