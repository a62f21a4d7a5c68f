#include "core/specification/intermediates/key_derivation.h"

#include <algorithm>
#include <string_view>

#include "core/result.h"
#include "core/specification/expression_binding.h"

namespace quelt {

namespace {

constexpr std::uint8_t kOneChildForms[] = {3, 6, 7, 8, 9, 10, 11, 12, 15, 20};
constexpr std::uint8_t kListForms[] = {4, 5, 21, 22};

bool has_children_form(std::uint8_t form) {
  return std::ranges::find(kOneChildForms, form) != std::end(kOneChildForms) ||
         std::ranges::find(kListForms, form) != std::end(kListForms);
}

bool has_optional_part(const BoundDerivation& node) {
  return std::ranges::any_of(node.optional_parts, [](bool present) { return present; });
}

// The part of a key name after its first "."; none for a name without one.
std::optional<std::string_view> key_name_column(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return name.substr(dot + 1);
}

bool key_matches(const KeyEntry& key, const DerivationRead& read) {
  if (const auto* column = std::get_if<derivation_read::ByColumnId>(&read)) {
    if (const auto* named = std::get_if<key_entry::Named>(&key)) return named->id == column->column;
    if (const auto* qualified = std::get_if<key_entry::Qualified>(&key)) {
      return qualified->id == column->column;
    }
    if (const auto* by_id = std::get_if<key_entry::ById>(&key)) return by_id->id == column->column;
    return false;
  }
  if (const auto* other = std::get_if<derivation_read::ByOtherId>(&read)) {
    const auto* plain = std::get_if<key_entry::Plain>(&key);
    return plain != nullptr && plain->id == other->id;
  }
  if (const auto* by_reference = std::get_if<derivation_read::ByReference>(&read)) {
    const DerivationReference& reference = by_reference->reference;
    if (reference.of_source) {
      const auto* named = std::get_if<key_entry::Named>(&key);
      return named != nullptr && named->source == reference.source && named->id == reference.id &&
             key_name_column(named->name) == std::string_view(reference.name);
    }
    const auto* qualified = std::get_if<key_entry::Qualified>(&key);
    return qualified != nullptr && qualified->id == reference.id &&
           key_name_column(qualified->name) == std::string_view(reference.name);
  }
  return false;  // a key read is no read of a column
}

void become_key_read(BoundDerivation& node, std::uint64_t key) {
  node.form = derivation_form::kColumnRead;
  node.read = derivation_read::KeyRead{key};
}

std::expected<void, KeyDerivationRefusal> rewrite_expression_reads(
    ExpressionDerivation& derivation, const std::vector<KeyEntry>& keys) {
  constexpr auto refused = std::unexpected(KeyDerivationRefusal::Refused);
  if (derivation.expression == nullptr) return refused;
  std::vector<BoundReference> mapped = derivation.references;
  for (BoundReference& reference : mapped) {
    // A reference of another kind reads a bare name of the scope by its
    // position, as a plain key is matched.
    const DerivationRead read = reference.kind == BoundReadKind::Other
                                    ? DerivationRead(derivation_read::ByOtherId{reference.target})
                                    : DerivationRead(derivation_read::ByColumnId{
                                          reference.target, std::nullopt, std::nullopt});
    QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, find_key_for_read(keys, read));
    reference.target = key;
  }
  auto attached = attach_bound_references(*derivation.expression, std::move(mapped));
  if (!attached) return refused;
  derivation.expression = std::make_shared<const BoundExpression>(std::move(attached->expression));
  derivation.references = std::move(attached->references);
  return {};
}

}  // namespace

KeyDerivationScan scan_key_derivation(const BoundDerivation& node, std::uint64_t depth) {
  if (depth > kKeyDerivationDepthLimit) return {true, false};
  if (node.form == 13 || (node.form == derivation_form::kOptionalParts && has_optional_part(node))) {
    return {true, false};
  }
  if (node.form == 24 || node.form == 25) return {false, true};
  if (!has_children_form(node.form)) return {};
  KeyDerivationScan scan;
  for (const BoundDerivation& child : node.children) {
    const KeyDerivationScan answer = scan_key_derivation(child, depth + 1);
    if (answer.refused) return answer;
    scan.exempt = scan.exempt || answer.exempt;
  }
  return scan;
}

std::expected<std::uint64_t, KeyDerivationRefusal> find_key_for_read(
    const std::vector<KeyEntry>& keys, const DerivationRead& read) {
  for (std::size_t position = 0; position < keys.size(); ++position) {
    if (key_matches(keys[position], read)) return position;
  }
  return std::unexpected(KeyDerivationRefusal::Refused);
}

std::expected<void, KeyDerivationRefusal> rewrite_key_reads(BoundDerivation& node,
                                                            const std::vector<KeyEntry>& keys) {
  constexpr auto refused = std::unexpected(KeyDerivationRefusal::Refused);
  switch (node.form) {
    case derivation_form::kReferenceRead:
    case derivation_form::kColumnRead:
    case derivation_form::kRefinedColumnRead:
    case derivation_form::kOtherIdRead: {
      if (!node.read) return refused;
      if (const auto* column = std::get_if<derivation_read::ByColumnId>(&*node.read)) {
        if (column->first_refinement || column->second_refinement) return refused;
      }
      QUELT_ASSIGN_OR_RETURN(const std::uint64_t key, find_key_for_read(keys, *node.read));
      become_key_read(node, key);
      return {};
    }
    case derivation_form::kExpression:
      if (!node.expression) return refused;
      return rewrite_expression_reads(*node.expression, keys);
    case 14:
      return {};
    default:
      if (!has_children_form(node.form)) return refused;
      for (BoundDerivation& child : node.children) QUELT_RETURN_IF_ERROR(rewrite_key_reads(child, keys));
      return {};
  }
}

std::expected<KeyedDerivation, KeyDerivationRefusal> check_key_derivation(
    BoundDerivation derivation, std::vector<KeyEntry> keys, std::vector<std::string> names,
    ValueKinds kinds) {
  const KeyDerivationScan scan = scan_key_derivation(derivation, 0);
  if (scan.refused) return std::unexpected(KeyDerivationRefusal::Refused);
  if (!scan.exempt) QUELT_RETURN_IF_ERROR(rewrite_key_reads(derivation, keys));
  return KeyedDerivation{std::move(derivation), std::move(keys), std::move(names), scan.exempt,
                         kinds};
}

}  // namespace quelt
