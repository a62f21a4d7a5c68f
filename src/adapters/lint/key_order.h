// The canonical key orders of the four document classes lint reads, the
// walk that pairs each reachable mapping with the order it must follow, and
// the first key of a mapping that breaks its order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quelt {

struct LintSource;

enum class ChildKind : std::uint8_t { Mapping = 0, MappingList = 1, NamedMappings = 2 };

struct CanonicalKeyOrder;

struct ChildKeyOrder {
  std::string_view key;
  ChildKind kind = ChildKind::Mapping;
  const CanonicalKeyOrder* order = nullptr;
};

struct CanonicalKeyOrder {
  std::span<const std::string_view> keys;
  std::span<const ChildKeyOrder> children;
};

struct LintClassLayout {
  const CanonicalKeyOrder* order = nullptr;
  std::string_view first_body_key;
  std::span<const std::string_view> spaced_lists;
  bool runs_authoring_rules = false;
};

struct KeyOrderTarget {
  std::span<const std::string_view> keys;
  std::size_t mapping = 0;
};

struct MisorderedKey {
  std::string_view key;
  std::size_t key_node = 0;
  std::string_view before;
};

const LintClassLayout& lint_class_layout(const LintSource& source);
std::vector<KeyOrderTarget> collect_key_orders(const LintSource& source);
std::optional<MisorderedKey> first_misordered_key(const LintSource& source, std::size_t mapping,
                                                  std::span<const std::string_view> keys);
// The root keys that stand before the class's first body key.
std::span<const std::string_view> header_keys(const LintClassLayout& layout);
bool is_header_key(const LintClassLayout& layout, std::string_view key);

}  // namespace quelt
