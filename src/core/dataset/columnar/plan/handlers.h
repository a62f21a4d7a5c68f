// The run's handler registry: one use count per handler the plan registers,
// further (name, kind) entries met at run time, and the marks of handlers
// the host made unavailable. Counts saturate at 2^64 - 1; unavailability is
// a mark of its own, so a saturated count never reads as unavailable.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quelt {

class ExecutionError;

// A handler as a plan lists it: its name, shared with the plan, and its kind.
struct HandlerEntry {
  std::shared_ptr<const std::string> name;
  std::uint8_t kind = 0;
};

struct HandlerKey {
  std::shared_ptr<const std::string> name;
  std::uint8_t kind = 0;
};
struct HandlerKeyHash {
  std::size_t operator()(const HandlerKey& key) const;
};
struct HandlerKeyEqual {
  bool operator()(const HandlerKey& a, const HandlerKey& b) const;
};
using HandlerNameIndex = std::unordered_map<HandlerKey, std::uint32_t, HandlerKeyHash, HandlerKeyEqual>;

// A (name, kind) the plan does not register, in order of first use.
struct ExtraHandler {
  std::string name;
  std::uint64_t count = 0;
  std::uint8_t kind = 0;
  bool unavailable = false;
  friend bool operator==(const ExtraHandler&, const ExtraHandler&) = default;
};

// The counts of a registry without its name index: what snapshots, merges
// and reports work on.
struct HandlerUseCounts {
  std::vector<std::uint64_t> use_counts;
  std::vector<std::uint8_t> unavailable;  // one mark per plan handler
  std::vector<ExtraHandler> extra;
  friend bool operator==(const HandlerUseCounts&, const HandlerUseCounts&) = default;
};

struct HandlerRegistry {
  HandlerNameIndex name_index;
  std::vector<std::uint64_t> use_counts;
  std::vector<std::uint8_t> unavailable;
  std::vector<ExtraHandler> extra;
};

// Enters entry k with slot first + k; a (name, kind) already in the index
// takes the new slot and keeps the key it holds. A slot beyond 32 bits breaks
// the invariant "a table slot".
void index_handler_slots(std::span<const HandlerEntry> entries, std::uint64_t first,
                         HandlerNameIndex& index);

// The registry of a plan's handler list, in plan order from slot 0: counts 0,
// every handler available.
HandlerRegistry new_handler_registry(std::span<const HandlerEntry> entries);

// `times` uses of plan handler `index`; the handler-unavailable failure (the
// count unchanged) when it is marked.
std::expected<void, ExecutionError> count_handler_use(HandlerRegistry& registry,
                                                      std::span<const HandlerEntry> handlers,
                                                      std::uint64_t index, std::uint64_t times = 1);

// `times` uses of the handler known by (name, kind): the plan's when it
// registers one, otherwise an extra entry (made on first use). The handler's
// name and kind when it is unavailable.
struct UnavailableHandler {
  std::string name;
  std::uint8_t kind = 0;
  friend bool operator==(const UnavailableHandler&, const UnavailableHandler&) = default;
};
std::optional<UnavailableHandler> intern_handler_name(HandlerRegistry& registry,
                                                      std::span<const HandlerEntry> handlers,
                                                      std::string_view name, std::uint8_t kind,
                                                      std::uint64_t times = 1);

HandlerUseCounts clone_handler_registry(const HandlerRegistry& registry);
// The counts and extra entries replaced; the name index stays.
void assign_handler_registry(HandlerRegistry& registry, HandlerUseCounts counts);
bool handler_registries_equal(const HandlerUseCounts& left, const HandlerUseCounts& right);
// Adds the source's counts into the target, saturating: position by position
// over the shorter counter list, then each extra entry into the target's
// entry of the same name and kind (appended when there is none). A mark of
// unavailability carries over.
void merge_handler_use(HandlerUseCounts& target, const HandlerUseCounts& source);

struct HandlerUse {
  std::string name;
  std::uint64_t count = 0;
  std::uint8_t kind = 0;
  friend bool operator==(const HandlerUse&, const HandlerUse&) = default;
};
// One line per plan handler (up to the shorter of the handler and counter
// lists), then one per extra entry.
std::vector<HandlerUse> handler_use_report(std::span<const HandlerEntry> handlers,
                                           const HandlerUseCounts& counts);

// How a key part is named in a type conflict: a named key binding by its
// name, a direct column reference by the column's name, any other form as
// "key[<column>]".
enum class KeyBindingForm : std::uint8_t { Named, ColumnReference, Computed };
std::string key_part_label(KeyBindingForm form, std::string_view binding_name,
                           std::string_view column_name);

}  // namespace quelt
