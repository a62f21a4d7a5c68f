/*
 * Runs four checks over a specification and returns their findings sorted. The entry point at the
 * end turns the source nodes into one value tree and hands both forms to the checks: they decide
 * on the value tree, then look the place up again in the nodes to report it, and drop the finding
 * when that place is not there. The checks do not use one another's results; they share just the
 * findings vector they append to. Pointers into the value tree are kept throughout, so the tree
 * has to outlive the checks.
 */
#include "adapters/lint/authoring_rules.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/lint_source.h"
#include "adapters/lint/lint_value.h"
#include "core/expression/expression_tree.h"
#include "core/expression/parser.h"
#include "core/schema/derivation_kind.h"

namespace quelt {
namespace {

// Borrows an element of the value tree and must not outlive it. The position is the element's
// index in the original sequence, which is also its index in the items of the source node.
struct ListItem {
  const LintValue* value = nullptr;
  std::size_t position = 0;
};

// The mapping items of a sequence value, each with its position among all
// the elements.
std::vector<ListItem> mapping_items(const LintValue* list) {
  std::vector<ListItem> items;
  if (list == nullptr || list->sequence() == nullptr) return items;
  for (std::size_t at = 0; at < list->sequence()->size(); ++at) {
    const LintValue& item = (*list->sequence())[at];
    // Elements that are not mappings are dropped but still counted: for a text followed by two
    // mappings, the results carry positions 1 and 2. Renumbering them would make findings point at
    // the wrong item.
    if (item.mapping()) items.push_back(ListItem{&item, at});
  }
  return items;
}

// Returns null both for a missing key and for a value that is not text, so callers treat a wrongly
// typed field like one that was not written.
const std::string* text_field(const LintValue& value, std::string_view key) {
  const LintValue* field = find_mapping_value(value, key);
  return field == nullptr ? nullptr : field->text();
}

// A key written with a null value counts as not present. Code that must see such a key calls
// find_mapping_value directly.
bool present(const LintValue& value, std::string_view key) {
  const LintValue* field = find_mapping_value(value, key);
  return field != nullptr && !field->is_null();
}

// The alternative is tested first because std::get throws when the variant holds something else.
// Text spelling "true" does not count.
bool is_true(const LintValue* value) {
  return value != nullptr && std::holds_alternative<bool>(value->data) &&
         std::get<bool>(value->data);
}

std::vector<std::string_view> texts_of(const LintValue& value) {
  std::vector<std::string_view> texts;
  collect_value_texts(value, texts);
  return texts;
}

// Searches mapping keys at any depth, since an operation is written as a key with its arguments
// below it. A scalar gives false, even when its text equals an operation name.
bool names_row_dependent_operation(const LintValue& value) {
  if (const auto* entries = value.mapping()) {
    for (const LintValueEntry& entry : *entries) {
      if (const std::string* key = entry.key.text()) {
        const DerivationKind kind = derivation_kind_from_name(*key);
        if (kind == DerivationKind::RowNumber || kind == DerivationKind::Rank ||
            kind == DerivationKind::RowValue || kind == DerivationKind::Locf ||
            kind == DerivationKind::BaselineFlag || kind == DerivationKind::Aggregate) {
          return true;
        }
      }
      if (names_row_dependent_operation(entry.value)) return true;
    }
    return false;
  }
  if (const auto* items = value.sequence()) {
    return std::any_of(items->begin(), items->end(), names_row_dependent_operation);
  }
  return false;
}

// With no names to look for it returns before the texts are collected.
bool mentions_any_qualifier(const LintValue& value, const std::vector<std::string>& names) {
  if (names.empty()) return false;
  for (const std::string_view text : texts_of(value)) {
    for (const std::string& name : names) {
      if (mentions_qualified_name(text, name)) return true;
    }
  }
  return false;
}

// Accepts null, an integer, a float, or text whose whole expression is a string literal, with or
// without parentheses around it. Booleans, text that does not parse, and text that parses to
// something else, such as a column name, are not counted as constant.
bool is_constant_derivation(const LintValue& value) {
  if (value.is_null() || std::holds_alternative<std::int64_t>(value.data) ||
      std::holds_alternative<double>(value.data)) {
    return true;
  }
  const std::string* text = value.text();
  if (text == nullptr) return false;
  const auto parsed = parse_expression(*text);
  if (!parsed) return false;
  return std::holds_alternative<StringNode>(
      parsed->node(unwrap_groups(*parsed, parsed->root)).payload);
}

// Looks at bare identifiers, those collect_bare_identifiers finds in the texts; qualified reads
// are tested separately by mentions_any_qualifier.
bool mentions_dependent_column(const LintValue& value,
                               const std::unordered_set<std::string>& dependent) {
  if (dependent.empty()) return false;
  for (const std::string_view text : texts_of(value)) {
    for (const std::string& name : collect_bare_identifiers(text)) {
      if (dependent.contains(name)) return true;
    }
  }
  return false;
}

// Goes on into the value of an "aggregate" key after recording it, so an aggregate nested in
// another one is collected too. The pointers refer into the given value.
void collect_aggregate_values(const LintValue& value, std::vector<const LintValue*>& out) {
  if (const auto* items = value.sequence()) {
    for (const LintValue& item : *items) collect_aggregate_values(item, out);
  } else if (const auto* entries = value.mapping()) {
    for (const LintValueEntry& entry : *entries) {
      if (entry.key.text() && *entry.key.text() == "aggregate") out.push_back(&entry.value);
      collect_aggregate_values(entry.value, out);
    }
  }
}

// Unlike mentions_any_qualifier this skips parts of the tree, and it tests mapping keys as well as
// their values.
bool value_mentions_qualifier(const LintValue& value, std::string_view name) {
  if (const std::string* text = value.text()) return mentions_qualified_name(*text, name);
  if (const auto* items = value.sequence()) {
    return std::any_of(items->begin(), items->end(),
                       [&](const LintValue& item) { return value_mentions_qualifier(item, name); });
  }
  if (const auto* entries = value.mapping()) {
    for (const LintValueEntry& entry : *entries) {
      // An aggregate with its own `key` does not depend on the key the input declares, so nothing
      // below it counts as a mention. An aggregate whose `key` is null is still searched.
      if (entry.key.text() && *entry.key.text() == "aggregate" && entry.value.mapping() &&
          present(entry.value, "key")) {
        continue;
      }
      if (value_mentions_qualifier(entry.key, name) ||
          value_mentions_qualifier(entry.value, name)) {
        return true;
      }
    }
  }
  return false;
}

// Source locations, always through the first root key of a name.
std::optional<std::size_t> list_item_node(const LintSource& source, std::string_view list,
                                          std::size_t position) {
  if (!source.root) return std::nullopt;
  const std::optional<std::size_t> value = lint_mapping_value(source, *source.root, list);
  if (!value) return std::nullopt;
  const LintNode& node = node_at(source, *value);
  // The position comes from the value tree, so the kind and the length are checked against the
  // nodes before indexing.
  if (node.kind != LintNodeKind::Sequence || position >= node.items.size()) return std::nullopt;
  const std::size_t item = node.items[position];
  if (node_at(source, item).kind != LintNodeKind::Mapping) return std::nullopt;
  return item;
}

// The finding at a list item's field key (the item itself without one).
void report_at_item_field(const LintSource& source, std::string_view list, std::size_t position,
                          std::string_view field, std::string_view name, std::string message,
                          std::vector<LintFinding>& findings) {
  const std::optional<std::size_t> item = list_item_node(source, list, position);
  if (!item) return;
  const std::size_t at = mapping_key_node(source, *item, field).value_or(*item);
  findings.push_back(node_finding(source, name, std::move(message), at, *item));
}

// A document with a parent or an include may get content from elsewhere, so checks that conclude
// something from an absence leave it alone.
bool declares_inheritance(const LintSource& source) {
  return root_declares_key(source, "parent") || root_declares_key(source, "include");
}

// Takes the names listed under output.columns, finds the column declared with each name and
// reports it when it has no label. A listed name without a declared column is passed over, as
// there is no item to report at.
void missing_label(const LintSource& source, const LintValue& root,
                   std::vector<LintFinding>& findings) {
  const LintValue* output = find_mapping_value(root, "output");
  if (output == nullptr || output->mapping() == nullptr) return;
  if (source.fragment || declares_inheritance(source)) return;
  const LintValue* listed = find_mapping_value(*output, "columns");
  if (listed == nullptr || listed->sequence() == nullptr) return;
  // Keeps the first column of each name, in document order, so a later duplicate neither supplies
  // a label nor receives the finding.
  std::vector<std::pair<std::string_view, ListItem>> index;
  for (const ListItem& item : mapping_items(find_mapping_value(root, "columns"))) {
    const std::string* name = text_field(*item.value, "name");
    if (name == nullptr) continue;
    const bool known = std::any_of(index.begin(), index.end(),
                                   [&](const auto& entry) { return entry.first == *name; });
    if (!known) index.emplace_back(*name, item);
  }
  std::unordered_set<std::string_view> examined;
  for (const LintValue& element : *listed->sequence()) {
    const std::string* name = element.text();
    // The insert fails for a name that was already listed, which limits a column to one finding
    // however often the output repeats it.
    if (name == nullptr || !examined.insert(*name).second) continue;
    const auto column = std::find_if(index.begin(), index.end(),
                                     [&](const auto& entry) { return entry.first == *name; });
    if (column == index.end()) continue;
    const std::string* label = text_field(*column->second.value, "label");
    // An empty label and a label that is not text are reported like a missing one.
    if (label != nullptr && !label->empty()) continue;
    report_at_item_field(source, "columns", column->second.position, "name", kMissingLabel,
                         "output column `" + *name + "` has no label; declare `label:`", findings);
  }
}

// Works in two stages. It first gathers what would make a move to the column level unsound: names
// already derived there, columns that depend on other rows, and words used in row filters. It then
// walks the derivations of the first template and reports those that are identical in all
// templates and pass every exclusion.
void repeated_row_derivation(const LintSource& source, const LintValue& root,
                             std::vector<LintFinding>& findings) {
  const std::vector<ListItem> templates = mapping_items(find_mapping_value(root, "rows"));
  if (templates.size() < 2) return;
  const std::vector<ListItem> columns = mapping_items(find_mapping_value(root, "columns"));
  // A column that already has its own derivation has no free place to move to, so its name is
  // excluded below.
  std::unordered_set<std::string> derived;
  for (const ListItem& column : columns) {
    const std::string* name = text_field(*column.value, "name");
    if (name != nullptr && present(*column.value, "derivation")) derived.insert(*name);
  }
  // Ids of intermediates built over SELF. Reading a field through one of them counts as depending
  // on other rows, just like an operation such as rank.
  std::vector<std::string> self_intermediates;
  for (const ListItem& item : mapping_items(find_mapping_value(root, "intermediates"))) {
    const std::string* id = text_field(*item.value, "id");
    const std::string* dataset = text_field(*item.value, "dataset");
    if (id != nullptr && dataset != nullptr && *dataset == "SELF" &&
        std::find(self_intermediates.begin(), self_intermediates.end(), *id) ==
            self_intermediates.end()) {
      self_intermediates.push_back(*id);
    }
  }
  // Columns whose values depend on other rows, closed over what reads them.
  std::unordered_set<std::string> dependent;
  // The bare names each column's derivation reads, one entry per column name. When a name is
  // declared twice the later derivation replaces the earlier reads, while a mark already set in
  // `dependent` stays.
  std::vector<std::pair<std::string, std::unordered_set<std::string>>> reads;
  for (const ListItem& column : columns) {
    const std::string* name = text_field(*column.value, "name");
    const LintValue* derivation = find_mapping_value(*column.value, "derivation");
    if (name == nullptr || derivation == nullptr || derivation->is_null()) continue;
    if (names_row_dependent_operation(*derivation) ||
        mentions_any_qualifier(*derivation, self_intermediates)) {
      dependent.insert(*name);
    }
    std::unordered_set<std::string> names;
    union_bare_identifiers(texts_of(*derivation), names);
    const auto earlier = std::find_if(reads.begin(), reads.end(),
                                      [&](const auto& entry) { return entry.first == *name; });
    if (earlier != reads.end()) {
      earlier->second = std::move(names);
    } else {
      reads.emplace_back(*name, std::move(names));
    }
  }
  // Repeats until a pass adds nothing, because a column may be listed before the one it reads.
  // With c reading b, b reading a, and a using rank, in the order c, b, a: pass one adds b, pass
  // two adds c, pass three adds nothing and ends. The set only grows and is bounded by the
  // columns, so the loop terminates.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [name, names] : reads) {
      if (dependent.contains(name)) continue;
      if (std::any_of(names.begin(), names.end(),
                      [&](const std::string& read) { return dependent.contains(read); })) {
        dependent.insert(name);
        grew = true;
      }
    }
  }
  // Words found in the row filters. The scan does not parse, so keywords, qualifiers and words
  // inside quotes are collected as well; an extra word can only suppress a finding, not cause one.
  // For `AGE_2 >= 18 and a.b` the set gets AGE_2, and, a and b.
  std::unordered_set<std::string> filtered;
  for (const ListItem& row : templates) {
    const std::string* filter = text_field(*row.value, "filter");
    if (filter == nullptr) continue;
    for (std::size_t at = 0; at < filter->size();) {
      const char c = (*filter)[at];
      const bool word =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9');
      if (!word) {
        ++at;
        continue;
      }
      std::size_t end = at;
      while (end < filter->size()) {
        const char d = (*filter)[end];
        if (!((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || d == '_' ||
              (d >= '0' && d <= '9'))) {
          break;
        }
        ++end;
      }
      // A run that starts with a digit is taken as a number and skipped whole, letters included.
      if (!(c >= '0' && c <= '9')) filtered.insert(filter->substr(at, end - at));
      // The run holds at least the character at `at`, so this step moves forward and the loop
      // ends.
      at = end;
    }
  }
  // Stands in for a missing dataset, so that a template without one and a template with an
  // explicit null are compared alike. It is a named local because first_dataset may point to it.
  const LintValue null_value{LintValue::Null{}};
  const LintValue* first_dataset = find_mapping_value(*templates[0].value, "dataset");
  if (first_dataset == nullptr) first_dataset = &null_value;
  bool same_dataset = true;
  for (const ListItem& row : templates) {
    const LintValue* dataset = find_mapping_value(*row.value, "dataset");
    if (!values_match(dataset == nullptr ? null_value : *dataset, *first_dataset)) {
      same_dataset = false;
    }
  }
  for (const ListItem& row : templates) {
    const LintValue* derivations = find_mapping_value(*row.value, "derivations");
    // One template without a derivations mapping means no derivation can be in all of them, so the
    // whole check ends. The loop below also relies on this when it dereferences each template's
    // derivations without a test.
    if (derivations == nullptr || derivations->mapping() == nullptr) return;
  }
  const LintValue& first = *find_mapping_value(*templates[0].value, "derivations");
  // Walking the first template is enough, since a derivation present in all templates is present
  // there.
  for (const LintValueEntry& entry : *first.mapping()) {
    const std::string* key = entry.key.text();
    // A column used in a row filter stays in the templates, because the filter refers to its value
    // while the rows are being chosen.
    if (key == nullptr || derived.contains(*key) || filtered.contains(*key)) continue;
    bool identical = true;
    for (const ListItem& row : templates) {
      const LintValue* other =
          find_mapping_value(*find_mapping_value(*row.value, "derivations"), *key);
      if (other == nullptr || !values_identical(*other, entry.value)) identical = false;
    }
    if (!identical) continue;
    // Identical text is not enough for a derivation that looks at other rows: its result depends
    // on which rows it is evaluated over, not just on its own row.
    if (names_row_dependent_operation(entry.value) ||
        mentions_any_qualifier(entry.value, self_intermediates)) {
      continue;
    }
    // The same text can read different data when the templates use different datasets, so then
    // only constants qualify. A string literal in two templates over A and B is reported; a column
    // name in both is not.
    if (!same_dataset && !is_constant_derivation(entry.value)) continue;
    // Reading a row-dependent column makes the derivation row-dependent at one remove, which is
    // why the closed set is used here.
    if (mentions_dependent_column(entry.value, dependent)) continue;
    // The finding goes to the key in the first template, found anew in the source nodes; if any
    // step of the lookup fails, this key is passed over and the loop continues.
    const std::optional<std::size_t> item = list_item_node(source, "rows", templates[0].position);
    if (!item) continue;
    const std::optional<std::size_t> held = lint_mapping_value(source, *item, "derivations");
    if (!held || node_at(source, *held).kind != LintNodeKind::Mapping) continue;
    const std::optional<std::size_t> key_node = mapping_key_node(source, *held, *key);
    if (!key_node) continue;
    findings.push_back(node_finding(source, kRepeatedRowDerivation,
                                    "derivation of `" + *key +
                                        "` is identical in every row template; move it to "
                                        "columns[].derivation",
                                    *key_node, *key_node));
  }
}

// Reports an intermediate that adds nothing to the join its input already gives: no shaping field,
// no special handling of missing matches, and a key that pairs each key column of the input with
// itself.
void redundant_intermediate(const LintSource& source, const LintValue& root,
                            std::vector<LintFinding>& findings) {
  const LintValue* inputs = find_mapping_value(root, "input");
  std::vector<std::string_view> all_texts;
  bool texts_collected = false;
  for (const ListItem& item : mapping_items(find_mapping_value(root, "intermediates"))) {
    const LintValue& intermediate = *item.value;
    const std::string* id = text_field(intermediate, "id");
    const std::string* dataset = text_field(intermediate, "dataset");
    // SELF names the rows being built rather than an input, so it has no declared key to compare
    // with.
    if (id == nullptr || dataset == nullptr || *dataset == "SELF") continue;
    bool shaped = false;
    for (const std::string_view field : {"filter", "between", "order_by", "keep", "derivations",
                                         "verifications", "columns", "inner_join"}) {
      // Any one of these fields changes what the intermediate yields, so it no longer equals the
      // plain join. A field set to null does not count.
      if (present(intermediate, field)) shaped = true;
    }
    if (shaped || inputs == nullptr || inputs->mapping() == nullptr) continue;
    const LintValue* input = find_mapping_value(*inputs, *dataset);
    if (input == nullptr) continue;
    const LintValue* input_key = find_mapping_value(*input, "key");
    if (input_key == nullptr || input_key->sequence() == nullptr) continue;
    std::unordered_set<std::string_view> keys;
    bool texts_only = true;
    for (const LintValue& key : *input_key->sequence()) {
      if (key.text() == nullptr) {
        // A key element that is not text cannot be compared by name, so the intermediate is left
        // alone rather than judged on the remaining elements.
        texts_only = false;
      } else {
        keys.insert(*key.text());
      }
    }
    if (!texts_only) continue;
    // These settings change what happens to a row without a match, so the intermediate is not a
    // mere repetition even if its key is the same.
    if (is_true(find_mapping_value(*input, "require_match")) ||
        is_true(find_mapping_value(intermediate, "require_match")) ||
        present(intermediate, "absent")) {
      continue;
    }
    const LintValue* pairs = find_mapping_value(intermediate, "key");
    if (pairs == nullptr || pairs->mapping() == nullptr) continue;
    // The sizes must agree and every pair must map a key column to itself. For the input key [ID,
    // VISIT], {ID: ID, VISIT: VISIT} passes, {ID: ID} fails on size and {ID: SUBJ, VISIT: VISIT}
    // fails on the unequal pair.
    bool same = pairs->mapping()->size() == keys.size();
    for (const LintValueEntry& pair : *pairs->mapping()) {
      if (!pair.key.text() || !pair.value.text() || *pair.key.text() != *pair.value.text() ||
          !keys.contains(*pair.key.text())) {
        same = false;
      }
    }
    if (!same) continue;
    // The texts of the whole document are gathered once, and not before an intermediate has passed
    // all the cheaper tests.
    if (!texts_collected) {
      collect_value_texts(root, all_texts);
      texts_collected = true;
    }
    // When no text reads through the id there is no read to redirect to the dataset, so the
    // message would not apply.
    if (std::none_of(all_texts.begin(), all_texts.end(),
                     [&](std::string_view text) { return mentions_qualified_name(text, *id); })) {
      continue;
    }
    report_at_item_field(source, "intermediates", item.position, "id", kRedundantIntermediate,
                         "intermediate `" + *id + "` reads exactly what the implicit join to `" +
                             *dataset + "` reads; read `" + *dataset + "` directly",
                         findings);
  }
}

// Goes through the inputs that declare a `key` and looks for a reader: a keyless aggregate, a
// column copy, or, for inputs other than the base, a qualified mention elsewhere in the document.
// The key is reported when none is found.
void unused_input_key(const LintSource& source, const LintValue& root,
                      std::vector<LintFinding>& findings) {
  if (source.fragment || declares_inheritance(source)) return;
  const LintValue* inputs = find_mapping_value(root, "input");
  if (inputs == nullptr || inputs->mapping() == nullptr) return;
  std::vector<const LintValue*> aggregates;
  collect_aggregate_values(root, aggregates);
  const std::string* base = text_field(root, "base");
  std::optional<std::string_view> only_input;
  std::size_t text_keys = 0;
  for (const LintValueEntry& entry : *inputs->mapping()) {
    if (entry.key.text()) {
      ++text_keys;
      only_input = *entry.key.text();
    }
  }
  // Without a declared base, a sole input takes that role. The loop above leaves the last name in
  // only_input, so it is cleared unless exactly one text key was counted.
  if (base == nullptr && text_keys != 1) only_input.reset();
  for (const LintValueEntry& entry : *inputs->mapping()) {
    const std::string* name = entry.key.text();
    if (name == nullptr || entry.value.mapping() == nullptr ||
        find_mapping_value(entry.value, "key") == nullptr) {
      continue;
    }
    // An aggregate can be a mapping, where `expr` is searched provided it has no `key` of its own,
    // or a short form, where all of its texts are searched.
    const bool keyless_read =
        std::any_of(aggregates.begin(), aggregates.end(), [&](const LintValue* aggregate) {
          if (aggregate->mapping()) {
            if (present(*aggregate, "key")) return false;
            const LintValue* expr = find_mapping_value(*aggregate, "expr");
            if (expr == nullptr) return false;
            const auto texts = texts_of(*expr);
            return std::any_of(texts.begin(), texts.end(), [&](std::string_view text) {
              return mentions_qualified_name(text, *name);
            });
          }
          const auto texts = texts_of(*aggregate);
          return std::any_of(texts.begin(), texts.end(), [&](std::string_view text) {
            return mentions_qualified_name(text, *name);
          });
        });
    if (keyless_read) continue;
    bool copied = false;
    for (const ListItem& column : mapping_items(find_mapping_value(root, "columns"))) {
      const LintValue* copy = find_mapping_value(*column.value, "copy");
      if (copy != nullptr && copy->mapping() && text_field(*copy, "dataset") &&
          *text_field(*copy, "dataset") == *name) {
        copied = true;
      }
    }
    if (copied) continue;
    // An empty only_input compares unequal to any name, so with several inputs and no base none of
    // them is treated as the base.
    const bool is_base = base != nullptr ? *base == *name : only_input == std::string_view(*name);
    // Mentions of the base do not count as joins, so for it the aggregates and copies tested above
    // decide alone.
    if (!is_base) {
      bool read = false;
      for (const LintValueEntry& root_entry : *root.mapping()) {
        if (read) break;
        const std::string* key = root_entry.key.text();
        if (key != nullptr && *key == "input") continue;
        if (key != nullptr && *key == "intermediates") {
          if (root_entry.value.sequence() == nullptr) continue;
          for (const LintValue& item : *root_entry.value.sequence()) {
            // An intermediate over this input joins by its own key, so what it says about the
            // input is no use of the declared key. Other intermediates are searched in full.
            if (item.mapping() && text_field(item, "dataset") &&
                *text_field(item, "dataset") == *name) {
              continue;
            }
            if (value_mentions_qualifier(item, *name)) {
              read = true;
              // Leaves just the loop over the intermediates; the test of `read` at the top of the
              // outer loop then ends that one as well.
              break;
            }
          }
          continue;
        }
        read = value_mentions_qualifier(root_entry.value, *name);
      }
      if (read) continue;
    }
    // The root is dereferenced without a test because lint_authoring_rules returns early when
    // there is none.
    const std::optional<std::size_t> input_node = lint_mapping_value(source, *source.root, "input");
    if (!input_node || node_at(source, *input_node).kind != LintNodeKind::Mapping) continue;
    const std::optional<std::size_t> declared = lint_mapping_value(source, *input_node, *name);
    if (!declared || node_at(source, *declared).kind != LintNodeKind::Mapping) continue;
    const std::optional<std::size_t> key_node = mapping_key_node(source, *declared, "key");
    if (!key_node) continue;
    findings.push_back(node_finding(source, kUnusedInputKey,
                                    "no implicit join or keyless aggregate reads input `" + *name +
                                        "` by its declared `key`; remove the `key`",
                                    *key_node, *key_node));
  }
}

}  // namespace

std::vector<LintFinding> lint_authoring_rules(const LintSource& source) {
  std::vector<LintFinding> findings;
  if (!source.root) return findings;
  const LintValue root = build_value_from_node(source, *source.root);
  // The checks look keys up in the root and one iterates its entries directly, so a root that is a
  // list or a scalar ends here with no findings.
  if (root.mapping() == nullptr) return findings;
  missing_label(source, root, findings);
  repeated_row_derivation(source, root, findings);
  redundant_intermediate(source, root, findings);
  unused_input_key(source, root, findings);
  sort_findings(findings);
  return findings;
}

}  // namespace quelt
