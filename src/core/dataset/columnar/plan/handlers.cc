#include "core/dataset/columnar/plan/handlers.h"

#include <expected>
#include <algorithm>
#include <functional>

#include "core/dataset/columnar/buffers/execution_error.h"
#include "core/dataset/columnar/buffers/execution_failure.h"
#include "core/internal_error.h"

namespace quelt {
namespace {

inline constexpr std::uint64_t kSaturatedCount = UINT64_MAX;

std::uint64_t saturating_count_add(std::uint64_t left, std::uint64_t right) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(left, right, &sum) ? kSaturatedCount : sum;
}

std::string_view handler_name_text(const HandlerEntry& entry) {
  return entry.name ? std::string_view(*entry.name) : std::string_view();
}

}  // namespace

std::size_t HandlerKeyHash::operator()(const HandlerKey& key) const {
  const std::size_t name = std::hash<std::string_view>()(key.name ? *key.name : std::string_view());
  return name ^ (std::size_t{key.kind} * 0x9e3779b97f4a7c15u);
}

bool HandlerKeyEqual::operator()(const HandlerKey& a, const HandlerKey& b) const {
  const std::string_view left = a.name ? *a.name : std::string_view();
  const std::string_view right = b.name ? *b.name : std::string_view();
  return a.kind == b.kind && left == right;
}

void index_handler_slots(std::span<const HandlerEntry> entries, std::uint64_t first,
                         HandlerNameIndex& index) {
  for (std::uint64_t position = 0; position < entries.size(); ++position) {
    std::uint64_t slot = 0;
    if (__builtin_add_overflow(first, position, &slot) || slot > UINT32_MAX) {
      internal_error("a table slot");
    }
    const HandlerEntry& entry = entries[position];
    index.insert_or_assign(HandlerKey{entry.name, entry.kind}, static_cast<std::uint32_t>(slot));
  }
}

HandlerRegistry new_handler_registry(std::span<const HandlerEntry> entries) {
  HandlerRegistry registry;
  index_handler_slots(entries, 0, registry.name_index);
  registry.use_counts.assign(entries.size(), 0);
  registry.unavailable.assign(entries.size(), 0);
  return registry;
}

std::expected<void, ExecutionError> count_handler_use(HandlerRegistry& registry,
                                                      std::span<const HandlerEntry> handlers,
                                                      std::uint64_t index, std::uint64_t times) {
  QUELT_CHECK_LT(index, registry.use_counts.size(), "a handler index within the counters");
  if (index < registry.unavailable.size() && registry.unavailable[index] != 0) {
    QUELT_CHECK_LT(index, handlers.size(), "a counted handler is a plan handler");
    return std::unexpected(ExecutionError(execution_failure::HandlerUnavailable{
        std::string(handler_name_text(handlers[index])), handlers[index].kind}));
  }
  registry.use_counts[index] = saturating_count_add(registry.use_counts[index], times);
  return {};
}

std::optional<UnavailableHandler> intern_handler_name(HandlerRegistry& registry,
                                                      std::span<const HandlerEntry> handlers,
                                                      std::string_view name, std::uint8_t kind,
                                                      std::uint64_t times) {
  const auto shared = std::make_shared<const std::string>(name);
  const auto found = registry.name_index.find(HandlerKey{shared, kind});
  if (found != registry.name_index.end()) {
    auto counted = count_handler_use(registry, handlers, found->second, times);
    if (!counted) return UnavailableHandler{std::string(name), kind};
    return std::nullopt;
  }
  ExtraHandler* entry = nullptr;
  for (ExtraHandler& extra : registry.extra) {
    if (extra.kind == kind && extra.name == name) {
      entry = &extra;
      break;
    }
  }
  if (entry == nullptr) entry = &registry.extra.emplace_back(ExtraHandler{std::string(name), 0, kind, false});
  if (entry->unavailable) return UnavailableHandler{entry->name, kind};
  entry->count = saturating_count_add(entry->count, times);
  return std::nullopt;
}

HandlerUseCounts clone_handler_registry(const HandlerRegistry& registry) {
  return HandlerUseCounts{registry.use_counts, registry.unavailable, registry.extra};
}

void assign_handler_registry(HandlerRegistry& registry, HandlerUseCounts counts) {
  registry.use_counts = std::move(counts.use_counts);
  registry.unavailable = std::move(counts.unavailable);
  registry.extra = std::move(counts.extra);
}

bool handler_registries_equal(const HandlerUseCounts& left, const HandlerUseCounts& right) {
  return left == right;
}

void merge_handler_use(HandlerUseCounts& target, const HandlerUseCounts& source) {
  const std::size_t common = std::min(target.use_counts.size(), source.use_counts.size());
  for (std::size_t position = 0; position < common; ++position) {
    target.use_counts[position] =
        saturating_count_add(target.use_counts[position], source.use_counts[position]);
    if (position < source.unavailable.size() && position < target.unavailable.size() &&
        source.unavailable[position] != 0) {
      target.unavailable[position] = 1;
    }
  }
  for (const ExtraHandler& extra : source.extra) {
    ExtraHandler* match = nullptr;
    for (ExtraHandler& candidate : target.extra) {
      if (candidate.kind == extra.kind && candidate.name == extra.name) {
        match = &candidate;
        break;
      }
    }
    if (match == nullptr) {
      target.extra.push_back(extra);
    } else {
      match->count = saturating_count_add(match->count, extra.count);
      match->unavailable = match->unavailable || extra.unavailable;
    }
  }
}

std::vector<HandlerUse> handler_use_report(std::span<const HandlerEntry> handlers,
                                           const HandlerUseCounts& counts) {
  std::vector<HandlerUse> report;
  const std::size_t common = std::min(handlers.size(), counts.use_counts.size());
  for (std::size_t position = 0; position < common; ++position) {
    report.push_back(HandlerUse{std::string(handler_name_text(handlers[position])),
                                counts.use_counts[position], handlers[position].kind});
  }
  for (const ExtraHandler& extra : counts.extra) {
    report.push_back(HandlerUse{extra.name, extra.count, extra.kind});
  }
  return report;
}

std::string key_part_label(KeyBindingForm form, std::string_view binding_name,
                           std::string_view column_name) {
  switch (form) {
    case KeyBindingForm::Named:
      return std::string(binding_name);
    case KeyBindingForm::ColumnReference:
      return std::string(column_name);
    case KeyBindingForm::Computed:
      break;
  }
  return "key[" + std::string(column_name) + "]";
}

}  // namespace quelt
