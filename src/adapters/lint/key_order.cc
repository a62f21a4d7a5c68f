/*
 * Holds tables of key positions for the document classes and walks a parsed document against them.
 * lint_class_layout picks the class from the root's `type`; collect_key_orders then starts at the
 * root and pairs the mappings the tables reach with their expected order, and first_misordered_key
 * takes such a pair and finds the first key that stands too late. The tables are constants that
 * point at one another, so an inner order is defined above the child table that names it. The
 * header functions cut the root order in two at the class's first body key.
 */
#include "adapters/lint/key_order.h"

#include <algorithm>
#include <string_view>

#include "adapters/lint/lint_source.h"

namespace quelt {
namespace {

// Specification.
constexpr std::string_view kInputKeys[] = {
    "path",   "relative_to",  "types",   "encoding", "byte_order_mark",
    "schema", "empty_string", "ordinal", "key",      "require_match"};
constexpr std::string_view kOutputKeys[] = {"path",    "relative_to", "decimals",
                                            "columns", "report",      "order_by"};
constexpr std::string_view kIntermediateKeys[] = {
    "id",   "dataset", "inner_join", "key",    "between",       "filter",      "order_by",
    "keep", "nearest", "columns",    "absent", "require_match", "derivations", "verifications"};
constexpr std::string_view kColumnKeys[] = {"name",          "type",       "label",   "derivation",
                                            "verifications", "submission", "metadata"};
constexpr std::string_view kRowKeys[] = {"id", "dataset", "group_by", "filter", "derivations"};
// A key's index in this list is the rank that first_misordered_key compares, and it also fixes
// where the header ends: `output` is at index 11, so the eleven keys from `quelt` to `filter` are
// header keys. Moving a key across `output` changes how it must be spaced as well as its order.
constexpr std::string_view kSpecificationKeys[] = {
    "quelt",   "type",  "model",         "parent",     "include", "clear",   "domain",
    "keys",    "input", "base",          "filter",     "output",  "windows", "intermediates",
    "columns", "rows",  "verifications", "submission", "metadata"};

const CanonicalKeyOrder kInputOrder{kInputKeys, {}};
const CanonicalKeyOrder kOutputOrder{kOutputKeys, {}};
const CanonicalKeyOrder kIntermediateOrder{kIntermediateKeys, {}};
const CanonicalKeyOrder kColumnOrder{kColumnKeys, {}};
const CanonicalKeyOrder kRowOrder{kRowKeys, {}};
// Root keys without a row here, such as `windows` or `base`, are ranked among the root keys, but
// the walk does not go into their values. `input` is NamedMappings because its own keys are names:
// they have no rank, and the order applies one level below, to the mapping under a name.
const ChildKeyOrder kSpecificationChildren[] = {
    ChildKeyOrder{"input", ChildKind::NamedMappings, &kInputOrder},
    ChildKeyOrder{"output", ChildKind::Mapping, &kOutputOrder},
    ChildKeyOrder{"intermediates", ChildKind::MappingList, &kIntermediateOrder},
    ChildKeyOrder{"columns", ChildKind::MappingList, &kColumnOrder},
    ChildKeyOrder{"rows", ChildKind::MappingList, &kRowOrder},
};
const CanonicalKeyOrder kSpecificationOrder{kSpecificationKeys, kSpecificationChildren};

// Codelists, shared by projects and codelist files.
constexpr std::string_view kStandardKeys[] = {"name", "publishing_set", "version"};
constexpr std::string_view kCodelistKeys[] = {"id",    "name",        "data_type", "extensible",
                                              "alias", "format_name", "items",     "external"};
constexpr std::string_view kCodelistItemKeys[] = {"value", "decode", "rank", "alias", "extended"};
constexpr std::string_view kExternalKeys[] = {"dictionary", "version", "href"};
const CanonicalKeyOrder kStandardOrder{kStandardKeys, {}};
const CanonicalKeyOrder kCodelistItemOrder{kCodelistItemKeys, {}};
const CanonicalKeyOrder kExternalOrder{kExternalKeys, {}};
const ChildKeyOrder kCodelistChildren[] = {
    ChildKeyOrder{"items", ChildKind::MappingList, &kCodelistItemOrder},
    ChildKeyOrder{"external", ChildKind::Mapping, &kExternalOrder},
};
// Used twice: for the `codelists` of a codelist file, and one level deeper in a project, where an
// entry of the root `codelists` holds `standard` and its own `codelists`. A change here affects
// both classes.
const CanonicalKeyOrder kCodelistOrder{kCodelistKeys, kCodelistChildren};

// Project.
constexpr std::string_view kLockKeys[] = {"lock"};
const CanonicalKeyOrder kLockOrder{kLockKeys, {}};
constexpr std::string_view kEnvironmentKeys[] = {"python", "r"};
const ChildKeyOrder kEnvironmentChildren[] = {
    ChildKeyOrder{"python", ChildKind::Mapping, &kLockOrder},
    ChildKeyOrder{"r", ChildKind::Mapping, &kLockOrder},
};
const CanonicalKeyOrder kEnvironmentOrder{kEnvironmentKeys, kEnvironmentChildren};
constexpr std::string_view kProjectCodelistKeys[] = {"standard", "codelists"};
const ChildKeyOrder kProjectCodelistChildren[] = {
    ChildKeyOrder{"standard", ChildKind::Mapping, &kStandardOrder},
    ChildKeyOrder{"codelists", ChildKind::MappingList, &kCodelistOrder},
};
const CanonicalKeyOrder kProjectCodelistOrder{kProjectCodelistKeys, kProjectCodelistChildren};
constexpr std::string_view kStudyKeys[] = {"id", "name", "description", "protocol_name"};
const CanonicalKeyOrder kStudyOrder{kStudyKeys, {}};
constexpr std::string_view kStandardsKeys[] = {"name", "version", "status"};
constexpr std::string_view kDocumentKeys[] = {"id", "kind", "link", "title"};
constexpr std::string_view kMetadataVersionKeys[] = {"id", "name", "description"};
const CanonicalKeyOrder kStandardsOrder{kStandardsKeys, {}};
const CanonicalKeyOrder kDocumentOrder{kDocumentKeys, {}};
const CanonicalKeyOrder kMetadataVersionOrder{kMetadataVersionKeys, {}};
constexpr std::string_view kSectionKeys[] = {"specs",      "standards",  "define",
                                             "documents",  "transport",  "context",
                                             "xml_lang",   "file_oid",   "metadata_version",
                                             "originator", "stylesheet", "source_system_version"};
const ChildKeyOrder kSectionChildren[] = {
    ChildKeyOrder{"standards", ChildKind::MappingList, &kStandardsOrder},
    ChildKeyOrder{"documents", ChildKind::MappingList, &kDocumentOrder},
    ChildKeyOrder{"metadata_version", ChildKind::Mapping, &kMetadataVersionOrder},
};
const CanonicalKeyOrder kSectionOrder{kSectionKeys, kSectionChildren};
constexpr std::string_view kProjectKeys[] = {
    "quelt", "type", "functions", "environments", "codelists", "study", "sdtm", "adam", "send"};
const ChildKeyOrder kProjectChildren[] = {
    ChildKeyOrder{"environments", ChildKind::Mapping, &kEnvironmentOrder},
    ChildKeyOrder{"codelists", ChildKind::MappingList, &kProjectCodelistOrder},
    ChildKeyOrder{"study", ChildKind::Mapping, &kStudyOrder},
    ChildKeyOrder{"sdtm", ChildKind::Mapping, &kSectionOrder},
    ChildKeyOrder{"adam", ChildKind::Mapping, &kSectionOrder},
    ChildKeyOrder{"send", ChildKind::Mapping, &kSectionOrder},
};
const CanonicalKeyOrder kProjectOrder{kProjectKeys, kProjectChildren};

// Function.
constexpr std::string_view kParamKeys[] = {"name", "type", "required", "default",
                                           "accepts_missing"};
constexpr std::string_view kTestKeys[] = {"id", "covers", "args", "result"};
const CanonicalKeyOrder kParamOrder{kParamKeys, {}};
const CanonicalKeyOrder kTestOrder{kTestKeys, {}};
constexpr std::string_view kFunctionKeys[] = {"quelt",
                                              "type",
                                              "name",
                                              "description",
                                              "params",
                                              "returns",
                                              "may_return_missing",
                                              "comparison_decimals",
                                              "implementations",
                                              "tests"};
const ChildKeyOrder kFunctionChildren[] = {
    ChildKeyOrder{"params", ChildKind::MappingList, &kParamOrder},
    ChildKeyOrder{"tests", ChildKind::MappingList, &kTestOrder},
};
const CanonicalKeyOrder kFunctionOrder{kFunctionKeys, kFunctionChildren};

// Codelist files.
constexpr std::string_view kCodelistsFileKeys[] = {"quelt", "type", "standard", "codelists"};
const ChildKeyOrder kCodelistsFileChildren[] = {
    ChildKeyOrder{"standard", ChildKind::Mapping, &kStandardOrder},
    ChildKeyOrder{"codelists", ChildKind::MappingList, &kCodelistOrder},
};
const CanonicalKeyOrder kCodelistsFileOrder{kCodelistsFileKeys, kCodelistsFileChildren};

constexpr std::string_view kSpecificationLists[] = {"intermediates", "columns", "rows"};
constexpr std::string_view kFunctionLists[] = {"tests"};
constexpr std::string_view kCodelistsLists[] = {"codelists"};

// The second field is the boundary between header and body, and the third names the root lists
// whose multi-line entries need a blank line between them. This layout alone turns the authoring
// rules on.
const LintClassLayout kSpecificationLayout{&kSpecificationOrder, "output", kSpecificationLists,
                                           true};
const LintClassLayout kProjectLayout{&kProjectOrder, "sdtm", {}, false};
const LintClassLayout kFunctionLayout{&kFunctionOrder, "tests", kFunctionLists, false};
const LintClassLayout kCodelistsLayout{&kCodelistsFileOrder, "codelists", kCodelistsLists, false};

// Adds the mapping itself before its children, so a parent comes ahead of what it contains, and
// siblings follow the child table, not the document. The tables bound the depth: no order leads
// back to itself, so deep nesting in a document adds no recursion. `child.order` is followed
// without a null check, so a row of a child table must name an order.
void visit_mapping(const LintSource& source, std::size_t mapping, const CanonicalKeyOrder& order,
                   std::vector<KeyOrderTarget>& targets) {
  targets.push_back(KeyOrderTarget{order.keys, mapping});
  for (const ChildKeyOrder& child : order.children) {
    const std::optional<std::size_t> value = lint_mapping_value(source, mapping, child.key);
    if (!value) continue;
    std::vector<std::size_t> visit;
    const LintNode& node = node_at(source, *value);
    switch (child.kind) {
      case ChildKind::Mapping:
        visit.push_back(*value);
        break;
      case ChildKind::MappingList:
        visit.assign(node.items.begin(), node.items.end());
        break;
      case ChildKind::NamedMappings:
        // The values are taken and the names left out: for `input: {dm: {...}, ae: {...}}` the
        // mappings under `dm` and `ae` are visited, and the two names may stand in either order.
        for (const auto& entry : node.entries) visit.push_back(entry.second);
        break;
    }
    for (const std::size_t index : visit) {
      // An entry of another kind, such as a scalar in the list of columns, is passed over, since
      // it has no keys to order.
      if (node_at(source, index).kind == LintNodeKind::Mapping) {
        visit_mapping(source, index, *child.order, targets);
      }
    }
  }
}

}  // namespace

// A root that is not a mapping, an absent `type`, a `type` without scalar text and an unknown one
// all fall back to the specification layout, so callers get a layout for a faulty document too.
// The comparisons need no check for an empty optional, as that equals none of the strings. The
// reference is to a constant and outlives the source.
const LintClassLayout& lint_class_layout(const LintSource& source) {
  if (!source.root || node_at(source, *source.root).kind != LintNodeKind::Mapping) {
    return kSpecificationLayout;
  }
  const std::optional<std::size_t> type = lint_mapping_value(source, *source.root, "type");
  if (!type) return kSpecificationLayout;
  const std::optional<std::string_view> text = scalar_text(source, *type);
  if (text == "codelists") return kCodelistsLayout;
  if (text == "function") return kFunctionLayout;
  if (text == "project") return kProjectLayout;
  return kSpecificationLayout;
}

std::vector<KeyOrderTarget> collect_key_orders(const LintSource& source) {
  std::vector<KeyOrderTarget> targets;
  if (!source.root || node_at(source, *source.root).kind != LintNodeKind::Mapping) return targets;
  visit_mapping(source, *source.root, *lint_class_layout(source).order, targets);
  return targets;
}

// Compares a key's rank with the highest seen so far, not with its neighbour's. With the column
// order `name`, `type`, `label`, a mapping written `name`, `label`, `type` gives ranks 0, 2, 1:
// `type` falls below 2 and is returned together with `label`, the key it has to precede. Later
// breaks in the same mapping are not looked for.
std::optional<MisorderedKey> first_misordered_key(const LintSource& source, std::size_t mapping,
                                                  std::span<const std::string_view> keys) {
  const LintNode& node = node_at(source, mapping);
  if (node.kind != LintNodeKind::Mapping) return std::nullopt;
  std::optional<std::size_t> highest;
  std::string_view highest_key;
  for (const auto& [key, value] : node.entries) {
    const std::string_view text = scalar_text(source, key).value_or("");
    const auto last = std::find(keys.rbegin(), keys.rend(), text);
    // A key the order does not list is ignored and leaves the highest rank as it was, so it may
    // stand anywhere.
    if (last == keys.rend()) continue;
    // The search runs backwards, so the distance to `rend` is the index plus one: `type` in the
    // column keys gives 2 - 1 = 1.
    const auto position = static_cast<std::size_t>(keys.rend() - last) - 1;
    if (highest && position < *highest) return MisorderedKey{text, key, highest_key};
    if (!highest || position > *highest) {
      highest = position;
      highest_key = text;
    }
  }
  return std::nullopt;
}

// For a codelist file the boundary is `codelists` at index 3, which leaves `quelt`, `type` and
// `standard`. If the first body key were missing from the order, all root keys would count as
// header keys.
std::span<const std::string_view> header_keys(const LintClassLayout& layout) {
  const std::span<const std::string_view> keys = layout.order->keys;
  const auto body = std::find(keys.begin(), keys.end(), layout.first_body_key);
  return keys.first(static_cast<std::size_t>(body - keys.begin()));
}

bool is_header_key(const LintClassLayout& layout, std::string_view key) {
  const std::span<const std::string_view> headers = header_keys(layout);
  return std::find(headers.begin(), headers.end(), key) != headers.end();
}

}  // namespace quelt
