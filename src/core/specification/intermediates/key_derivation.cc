#include "core/specification/intermediates/key_derivation.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/expression/bound_expression.h"
#include "core/overloaded.h"
#include "core/result.h"
#include "core/specification/binder/builtin_call_binding.h"
#include "core/specification/binder/expression_completion.h"

namespace quelt {

namespace {

namespace bound = binder::bound;

constexpr auto kRefused = KeyDerivationRefusal::Refused;

// Calls `visit` on each derivation held directly below `node` (a case's
// results, the bound candidates, a call's operands), in stored order, until
// it answers false; answers false then, and also for a candidate the binder
// kept as a bare name.
template <typename Node, typename Visit>
bool each_child(Node& node, Visit&& visit) {
  if (auto* case_node = std::get_if<bound::Case>(&node)) {
    for (auto& arm : case_node->arms) {
      if (arm.then != nullptr && !visit(*arm.then)) return false;
    }
  } else if (auto* candidates = std::get_if<bound::Candidates>(&node)) {
    if (candidates->list == nullptr) return true;
    for (auto& candidate : candidates->list->candidates) {
      auto* value = std::get_if<binder::BoundDerivation>(&candidate.value);
      if (value == nullptr || !visit(*value)) return false;
    }
  } else if (auto* call = std::get_if<bound::Call>(&node)) {
    if (call->call == nullptr) return true;
    for (auto& operand : call->call->operands) {
      if (!visit(operand.value)) return false;
    }
  }
  return true;
}

// The nodes whose reads another binder resolved: the check cannot rewrite
// them, and they exempt the whole derivation.
bool exempting(const binder::BoundDerivation& node) {
  return std::holds_alternative<bound::External>(node) ||
         std::holds_alternative<bound::Flag>(node) ||
         std::holds_alternative<bound::Aggregate>(node) ||
         std::holds_alternative<bound::Odm>(node) || std::holds_alternative<bound::Source>(node);
}

// Nodes a key derivation may not hold: an unbound node, a name kept as text
// and a named value read through a filter, a range or options.
bool forbidden(const binder::BoundDerivation& node) {
  if (node.unbound() || std::holds_alternative<bound::NameText>(node)) return true;
  const auto* value = std::get_if<bound::NamedValue>(&node);
  return value != nullptr && (value->filter || value->range || !value->options.empty());
}

// The part of a name after its first "."; none for a name without one.
std::optional<std::string_view> name_column(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

bool key_matches(const KeyEntry& key, const binder::BoundRead& read) {
  switch (read.kind) {
    case binder::ReadKind::DeclaredColumn: {
      const auto* plain = std::get_if<key_entry::Plain>(&key);
      return plain != nullptr && plain->id == read.target;
    }
    case binder::ReadKind::NamedValue:
      return std::visit(
          Overloaded{
              [&](const key_entry::Named& named) { return named.id == read.target; },
              [&](const key_entry::Qualified& qualified) { return qualified.id == read.target; },
              [&](const key_entry::ById& by_id) { return by_id.id == read.target; },
              [](const key_entry::Plain&) { return false; }},
          key);
    case binder::ReadKind::SourceColumn: {
      const auto* named = std::get_if<key_entry::Named>(&key);
      if (named == nullptr || named->source != read.target || named->id != read.field) return false;
      const std::optional<std::string_view> key_column = name_column(named->name);
      if (!key_column) return false;
      return read.name.empty() || name_column(read.name) == key_column;
    }
  }
  return false;
}

// The read a node of one read names, as an expression would record it.
std::optional<binder::BoundRead> read_of_node(const binder::BoundDerivation& node) {
  if (const auto* column = std::get_if<bound::DeclaredColumn>(&node)) {
    return binder::BoundRead{binder::ReadKind::DeclaredColumn, column->position, 0, {}};
  }
  if (const auto* column = std::get_if<bound::SourceColumn>(&node)) {
    return binder::BoundRead{binder::ReadKind::SourceColumn, column->source, column->column, {}};
  }
  if (const auto* value = std::get_if<bound::NamedValue>(&node)) {
    return binder::BoundRead{binder::ReadKind::NamedValue, value->entry, 0, {}};
  }
  return std::nullopt;
}

// Records the key each read of the expression names, then attaches the
// reads to the expression again: they must still match the names it reads.
std::expected<void, KeyDerivationRefusal> rewrite_expression_reads(
    bound::Expression& expression, const std::vector<KeyEntry>& keys) {
  if (expression.expression == nullptr) return std::unexpected(kRefused);
  std::vector<binder::BoundRead> reads = expression.reads;
  for (binder::BoundRead& read : reads) {
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, find_key_for_read(keys, read));
    read.key = key;
  }
  auto attached = binder::attach_bound_references(*expression.expression, std::move(reads));
  if (!attached) return std::unexpected(kRefused);
  expression.expression = std::make_unique<BoundExpression>(std::move(attached->expression));
  expression.reads = std::move(attached->operands);
  return {};
}

}  // namespace

KeyDerivationScan scan_key_derivation(const binder::BoundDerivation& node, std::uint64_t depth) {
  if (depth > kKeyDerivationDepthLimit || forbidden(node)) return {true, false};
  if (exempting(node)) return {false, true};
  KeyDerivationScan scan;
  const bool whole = each_child(node, [&](const binder::BoundDerivation& child) {
    const KeyDerivationScan answer = scan_key_derivation(child, depth + 1);
    scan.exempt = scan.exempt || answer.exempt;
    scan.refused = answer.refused;
    return !answer.refused;
  });
  if (!whole) return {true, false};
  return scan;
}

std::expected<std::uint64_t, KeyDerivationRefusal> find_key_for_read(
    const std::vector<KeyEntry>& keys, const binder::BoundRead& read) {
  for (std::size_t position = 0; position < keys.size(); ++position) {
    if (key_matches(keys[position], read)) return position;
  }
  return std::unexpected(kRefused);
}

std::expected<void, KeyDerivationRefusal> rewrite_key_reads(binder::BoundDerivation& node,
                                                            const std::vector<KeyEntry>& keys) {
  if (std::optional<binder::BoundRead> read = read_of_node(node)) {
    if (forbidden(node)) return std::unexpected(kRefused);
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, find_key_for_read(keys, *read));
    node = bound::KeyRead{key};
    return {};
  }
  if (auto* expression = std::get_if<bound::Expression>(&node)) {
    return rewrite_expression_reads(*expression, keys);
  }
  if (std::holds_alternative<bound::Literal>(node)) return {};
  const bool has_children = std::holds_alternative<bound::Case>(node) ||
                            std::holds_alternative<bound::Candidates>(node) ||
                            std::holds_alternative<bound::Call>(node);
  // Anything else (a key read already, an unbound or exempting node) is no
  // read the rewrite can make.
  if (!has_children) return std::unexpected(kRefused);
  std::expected<void, KeyDerivationRefusal> result;
  const bool whole = each_child(node, [&](binder::BoundDerivation& child) {
    result = rewrite_key_reads(child, keys);
    return result.has_value();
  });
  if (!whole && result) return std::unexpected(kRefused);
  return result;
}

std::expected<KeyedDerivation, KeyDerivationRefusal> check_key_derivation(
    binder::BoundDerivation derivation, std::vector<KeyEntry> keys, std::vector<std::string> names,
    ValueKinds kinds) {
  const KeyDerivationScan scan = scan_key_derivation(derivation, 0);
  if (scan.refused) return std::unexpected(kRefused);
  if (!scan.exempt) QUELT_RETURN_IF_ERROR(rewrite_key_reads(derivation, keys));
  return KeyedDerivation{std::move(derivation), std::move(keys), std::move(names), scan.exempt,
                         kinds};
}

}  // namespace quelt
