/*
 * Finds places where a document spells something in a longer or less direct way than needed, and
 * checks that a set of fixes changes the document as intended. For findings, the decoded document
 * is paired node by node with the source, traced against its schema, and each trace record goes to
 * the rule for its kind. For the check, the fixes become edits on document nodes, the document is
 * rebuilt with them, and the result is compared with the document decoded from the edited text.
 * Two numberings meet here, document nodes and source nodes, and the map built first translates
 * between them.
 */
#include "adapters/lint/canonical_rules.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/lint_schema.h"
#include "adapters/lint/lint_source.h"
#include "adapters/yaml_decode/plain_scalar.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/document/document_equality.h"
#include "core/document/language.h"
#include "core/expression/expression_tree.h"
#include "core/expression/parser.h"
#include "core/expression/syntax_queries.h"
#include "core/overloaded.h"
#include "core/schema/bundle.h"
#include "core/schema/document_trace.h"
#include "core/schema/versioned_layer.h"

namespace quelt {
namespace {

// The largest index value, used for "no counterpart" in both directions of the map and in the
// parent table. It must be tested for before a result is used as an index.
constexpr std::size_t kNoNode = static_cast<std::size_t>(-1);

// Walks both trees in step and records the source node for each document node. It stops with false
// at the first difference in shape, leaving the map partly filled, so the caller has to discard it
// then.
bool map_nodes(const LintSource& source, const Document& document, std::uint64_t document_node,
               std::size_t lint_node, std::vector<std::size_t>& map) {
  map[document_node] = lint_node;
  const DocumentNode& node = document.node(document_node);
  const LintNode& lint = node_at(source, lint_node);
  switch (node.kind()) {
    case DocumentNodeKind::Sequence: {
      // The lengths are compared before the loop because it indexes both lists with the same
      // counter.
      if (lint.kind != LintNodeKind::Sequence || lint.items.size() != node.items().size()) {
        return false;
      }
      for (std::size_t item_idx = 0; item_idx < lint.items.size(); ++item_idx) {
        if (!map_nodes(source, document, node.items()[item_idx], lint.items[item_idx], map)) {
          return false;
        }
      }
      return true;
    }
    case DocumentNodeKind::Mapping: {
      if (lint.kind != LintNodeKind::Mapping || lint.entries.size() != node.entries().size()) {
        return false;
      }
      // Entries are paired by position, not by key, so both trees must hold them in the same
      // order.
      for (std::size_t entry_idx = 0; entry_idx < lint.entries.size(); ++entry_idx) {
        const MappingEntry& entry = node.entries()[entry_idx];
        if (!map_nodes(source, document, entry.key, lint.entries[entry_idx].first, map) ||
            !map_nodes(source, document, entry.value, lint.entries[entry_idx].second, map)) {
          return false;
        }
      }
      return true;
    }
    case DocumentNodeKind::Null:
    case DocumentNodeKind::Bool:
    case DocumentNodeKind::Integer:
    case DocumentNodeKind::Float:
    case DocumentNodeKind::Text:
      // Any scalar kind matches a scalar source node; neither type nor text is compared, as this
      // only aligns the trees.
      return lint.kind == LintNodeKind::Scalar;
  }
  return lint.kind == LintNodeKind::Scalar;
}

// Both fields are source node indexes: the key node of an entry and the mapping node that holds
// it.
struct EntryPlace {
  std::size_t key = 0;
  std::size_t mapping = 0;
};

// For every source node, its key and its mapping when it is a mapping
// value; kNoNode as the mapping otherwise.
std::vector<EntryPlace> parent_map(const LintSource& source) {
  std::vector<EntryPlace> parents(source.nodes.size(), EntryPlace{kNoNode, kNoNode});
  for (std::size_t index = 0; index < source.nodes.size(); ++index) {
    // Only values are filled in, so the root, sequence items and the keys themselves keep kNoNode
    // and can be told apart from entries.
    for (const auto& [key, value] : source.nodes[index].entries) parents[value] = {key, index};
  }
  return parents;
}

// A class and field for which an explicit null equals leaving the field out although its
// definition declares no default. restated_default consults the table in just that case.
struct ImplicitDefault {
  std::string_view class_name;
  std::string_view field;
};

constexpr ImplicitDefault kImplicitDefaults[] = {
    {"cut", "missing"},
    {"mapping", "missing"},
    {"str_case", "missing"},
    {"str_substr", "missing"},
    {"str_length", "missing"},
    {"str_extract", "missing"},
    {"str_replace", "missing"},
    {"str_decimal", "missing"},
    {"first_available", "missing"},
    {"flag_class", "false_value"},
    {"flag_class", "missing"},
    {"intermediate_class", "absent"},
    {"source_binding_class", "absent"},
};

bool is_implicit_default(std::string_view class_name, std::string_view field) {
  return std::any_of(std::begin(kImplicitDefaults), std::end(kImplicitDefaults),
                     [&](const ImplicitDefault& entry) {
                       return entry.class_name == class_name && entry.field == field;
                     });
}

// The style is checked first because a quoted "true" is text in YAML, not a Boolean. Just a plain
// scalar is resolved to a type.
bool plain_true(const LintSource& source, std::size_t node) {
  const LintNode& lint = node_at(source, node);
  if (lint.kind != LintNodeKind::Scalar || lint.scalar_style != YamlScalarStyle::Plain) {
    return false;
  }
  const std::optional<DocumentNode> typed = resolve_plain_scalar(lint.text);
  return typed && typed->kind() == DocumentNodeKind::Bool && typed->bool_value();
}

// Bundles references to what one run owns, so it must not outlive that run. `map` is indexed by
// document node and `parents` by source node; mixing the two would read an unrelated entry.
struct Context {
  const LintSource& source;
  const Document& document;
  const SchemaBundle& bundle;
  const std::vector<std::size_t>& map;
  const std::vector<EntryPlace>& parents;
};

// Turns an index beyond the map into kNoNode too, so callers need a single test for both cases.
std::size_t lint_node_of(const Context& context, std::uint64_t document_node) {
  return document_node < context.map.size() ? context.map[document_node] : kNoNode;
}

void redundant_long_form(const Context& context, const SchemaTraceLongForm& record,
                         std::vector<LintFinding>& findings) {
  const std::size_t long_form = lint_node_of(context, record.long_form);
  if (long_form == kNoNode) return;
  // The node the fix overwrites. It can differ from the long form, where the finding is placed,
  // when the record names a separate replacement.
  const std::size_t target =
      record.replacement ? lint_node_of(context, *record.replacement) : long_form;
  if (target == kNoNode) return;
  std::optional<std::size_t> shorthand;
  if (record.shorthand) {
    shorthand = lint_node_of(context, *record.shorthand);
    // The optional is engaged whenever the record has a shorthand, so a failed lookup shows up as
    // kNoNode inside it rather than as an empty optional.
    if (*shorthand == kNoNode) return;
  }
  // With a shorthand node the suggestion is that node's source text; without one the field name
  // itself is the short spelling. The fix chosen below follows the same split.
  const std::string text =
      shorthand ? std::string(lint_node_text(context.source, *shorthand)) : record.field;
  LintFinding finding = node_finding(
      context.source, kRedundantLongForm,
      "the long form of `" + record.field + "` only restates its shorthand; write `" + text + "`",
      long_form, long_form);
  if (shorthand) {
    finding.fix = lint_fix::ReplaceLongFormWithNode{*shorthand, target};
  } else {
    finding.fix = lint_fix::ReplaceLongForm{record.field, target};
  }
  findings.push_back(std::move(finding));
}

// Reports a field whose value equals what the schema assumes without it, and attaches a fix that
// removes the entry. The run may strip that fix again afterwards.
void restated_default(const Context& context, const SchemaTraceFieldValue& record,
                      std::vector<LintFinding>& findings) {
  const std::size_t value = lint_node_of(context, record.node);
  if (value == kNoNode) return;
  // The finding sits at the entry's key and the fix removes the entry, so a value that belongs to
  // no mapping, such as a list item, is passed over.
  if (value >= context.parents.size() || context.parents[value].mapping == kNoNode) return;
  const auto [key, mapping] = context.parents[value];
  const std::optional<DeclaredDefault> declared =
      definition_default(context.bundle, record.definition);
  if (declared) {
    // The comparison is by value, so a default written with its mapping keys in another order is
    // still recognised. When a default is declared, the table of implicit ones is not consulted.
    if (!nodes_equivalent(context.document, record.node, *declared->document, declared->node)) {
      return;
    }
  } else {
    if (context.document.node(record.node).kind() != DocumentNodeKind::Null) return;
    if (!is_implicit_default(record.class_name, record.field)) return;
    // With a `false_value` beside it, a null `missing` is not treated as a restatement, so it
    // keeps its place. Without `false_value` the same null is reported.
    if (record.class_name == "flag_class" && record.field == "missing" &&
        mapping_key_node(context.source, mapping, "false_value")) {
      return;
    }
    // A null `absent` next to `require_match: true` is left alone as well. A quoted "true" does
    // not count, so in that case the finding is still made.
    if (record.field == "absent") {
      const std::optional<std::size_t> require =
          lint_mapping_value(context.source, mapping, "require_match");
      if (require && plain_true(context.source, *require)) return;
    }
  }
  LintFinding finding =
      node_finding(context.source, kRestatedDefault,
                   "`" + std::string(record.field) + ": " + std::string(lint_node_text(context.source, value)) +
                       "` restates the default; remove it",
                   key, value);
  finding.fix = lint_fix::RemoveEntry{key};
  findings.push_back(std::move(finding));
}

// True for a named type that resolves to an expression definition listing int, float, null or bool
// among its names. Where none of these is listed, writing a bare YAML scalar in place of the text
// would not fit the type.
bool type_admits_yaml_scalar(const SchemaBundle& bundle, std::string_view type_name) {
  const auto named = find_named_type(bundle, type_name);
  if (!named || named->second->kind != NamedTypeKind::Definition) return false;
  const TypeDescriptor& descriptor = bundle.definition(named->second->index).descriptor;
  if (descriptor.kind != DefinitionKind::Expression) return false;
  return std::any_of(descriptor.names.begin(), descriptor.names.end(), [](const std::string& name) {
    return name == "int" || name == "float" || name == "null" || name == "bool";
  });
}

std::optional<std::int64_t> read_int64(std::string_view text) {
  std::int64_t value = 0;
  // std::from_chars does not accept a leading plus sign, so it is dropped first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed and the value must fit: "+5" gives 5, while "5x", an empty
  // text and a number beyond 64 bits give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Same contract as read_int64. std::from_chars also reads "nan", which is why the caller tests for
// it.
std::optional<double> read_double(std::string_view text) {
  double value = 0;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `yaml` is the text the fix writes. `what` views a string literal for the message, so it needs no
// owner.
struct ScalarSpelling {
  std::string yaml;
  std::string_view what;
};

// The YAML scalar an expression text spells, when its root is a literal
// that YAML reads as the same value.
std::optional<ScalarSpelling> yaml_scalar_of(std::string_view text) {
  const auto parsed = parse_expression(text);
  if (!parsed) return std::nullopt;
  // Parentheses around the literal are removed, so `(5)` counts as the number 5, while `5 + 1` has
  // an operator at its root and yields nothing.
  const ExpressionNode& root = parsed->node(unwrap_groups(*parsed, parsed->root));
  ScalarSpelling spelling;
  // At most one of these two is set: is_float for a number, truth for a Boolean, neither for null.
  // The comparison below chooses its branch by them.
  std::optional<bool> is_float;
  std::optional<bool> truth;
  if (const auto* number = std::get_if<NumberNode>(&root.payload)) {
    spelling = {number->text, "a number"};
    is_float = number->is_float;
  } else if (const auto* literal = std::get_if<TruthNode>(&root.payload)) {
    spelling = {literal->value ? "true" : "false", "a Boolean"};
    truth = literal->value;
  } else if (std::holds_alternative<NullNode>(root.payload)) {
    spelling = {"null", "the missing value"};
  } else {
    return std::nullopt;
  }
  // The spelling is decoded as YAML and must come back with the same kind and value. Without this
  // round trip the fix could change the meaning, since the two grammars need not read the same
  // characters alike.
  const auto decoded = decode_yaml_document(spelling.yaml);
  if (!decoded) return std::nullopt;
  const DocumentNode& yaml = decoded->document.root_node();
  if (is_float) {
    if (!*is_float) {
      if (yaml.kind() != DocumentNodeKind::Integer) return std::nullopt;
      const auto literal = read_int64(spelling.yaml);
      const auto read = read_int64(yaml.integer_text());
      // Both sides are compared as 64-bit values. 99999999999999999999 does not fit, so it yields
      // no spelling and no finding.
      if (!literal || !read || *literal != *read) return std::nullopt;
    } else {
      if (yaml.kind() != DocumentNodeKind::Float) return std::nullopt;
      const auto literal = read_double(spelling.yaml);
      // The literal differs from itself exactly when it is NaN, which could not be confirmed as
      // equal and is refused.
      if (!literal || *literal != *literal || *literal != yaml.float_value()) return std::nullopt;
    }
  } else if (truth) {
    if (yaml.kind() != DocumentNodeKind::Bool || yaml.bool_value() != *truth) return std::nullopt;
  } else if (yaml.kind() != DocumentNodeKind::Null) {
    return std::nullopt;
  }
  return spelling;
}

// Reports expression text that is just a number, a Boolean or null where the type also takes the
// YAML scalar. `seen` and `admits` belong to the caller and must persist across the records of one
// run.
void scalar_as_text(const Context& context, const SchemaTraceExpressionValue& record,
                    std::set<std::uint64_t>& seen, std::map<std::string, bool, std::less<>>& admits,
                    std::vector<LintFinding>& findings) {
  const DocumentNode& value = context.document.node(record.node);
  if (value.kind() != DocumentNodeKind::Text) return;
  // A value typed through several expression types (a derivation is an
  // expression) is examined once, under the first type that admits a YAML
  // scalar.
  auto known = admits.find(record.type_name);
  // The answer depends on the type name alone, so it is computed once per name and kept.
  if (known == admits.end()) {
    known =
        admits.emplace(record.type_name, type_admits_yaml_scalar(context.bundle, record.type_name))
            .first;
  }
  if (!known->second) return;
  // This has to come after the type test. A node recorded first under a type that admits no scalar
  // would otherwise be marked as seen and skipped under a later type that does.
  if (!seen.insert(record.node).second) return;
  const std::size_t node = lint_node_of(context, record.node);
  if (node == kNoNode) return;
  // Uses the decoded text, in which YAML quoting is already resolved, while the message shows the
  // text as written in the source.
  const std::optional<ScalarSpelling> spelling = yaml_scalar_of(value.text_value());
  if (!spelling) return;
  LintFinding finding = node_finding(context.source, kScalarAsText,
                                     "`" + std::string(lint_node_text(context.source, node)) +
                                         "` is grammar text for " + std::string(spelling->what) +
                                         "; write the YAML scalar `" + spelling->yaml + "`",
                                     node, node);
  finding.fix = lint_fix::ReplaceScalar{spelling->yaml, node};
  findings.push_back(std::move(finding));
}

// Finds the name of the source that the filter in this mapping selects from, read from the fields
// beside it. Without one clear name it returns nothing and the filter is not examined.
std::optional<std::string> filter_donor(const Context& context, std::string_view class_name,
                                        std::size_t mapping) {
  const auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
    const std::optional<std::size_t> value = lint_mapping_value(context.source, mapping, key);
    if (!value) return std::nullopt;
    return text_scalar(context.source, *value);
  };
  if (class_name == "intermediate_class") {
    const auto dataset = text_of("dataset");
    if (!dataset) return std::nullopt;
    return std::string(*dataset);
  }
  if (class_name == "source_binding_class") {
    const auto variable = text_of("variable");
    if (!variable) return std::nullopt;
    // The part before the first dot is the source: `A.X` gives A. A variable without a dot names
    // none.
    const std::size_t dot = variable->find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    return std::string(variable->substr(0, dot));
  }
  if (class_name == "aggregate_class") {
    const auto expr = text_of("expr");
    if (!expr) return std::nullopt;
    const auto parsed = parse_expression(*expr);
    if (!parsed) return std::nullopt;
    std::set<std::string_view> qualifiers;
    // Carries the position of the search from call to call, so it has to live outside the loop.
    SyntaxScan scan;
    while (const auto qualifier = next_identifier_qualifier(*parsed, scan)) {
      qualifiers.insert(*qualifier);
    }
    // The set counts a repeated qualifier once: `A.X + A.Y` gives the donor A, whereas `A.X + B.Y`
    // gives two names and an expression without qualifiers gives none, and both of those are
    // refused.
    if (qualifiers.size() != 1) return std::nullopt;
    return std::string(*qualifiers.begin());
  }
  return std::nullopt;
}

// Reports parts of a filter that equate a field of the donor with a value from elsewhere. It
// attaches no fix, which is why the run for fixable findings leaves it out.
void equality_filter(const Context& context, const SchemaTraceFieldValue& record,
                     std::vector<LintFinding>& findings) {
  if (record.field != "filter") return;
  const DocumentNode& value = context.document.node(record.node);
  if (value.kind() != DocumentNodeKind::Text) return;
  const std::size_t node = lint_node_of(context, record.node);
  if (node == kNoNode) return;
  // The donor is read from the filter's sibling fields, so the filter must be the value of a
  // mapping entry.
  if (node >= context.parents.size() || context.parents[node].mapping == kNoNode) return;
  const std::optional<std::string> donor =
      filter_donor(context, record.class_name, context.parents[node].mapping);
  if (!donor) return;
  const auto parsed = parse_expression(value.text_value());
  if (!parsed) return;
  std::vector<NodeIndex> conjuncts;
  collect_operand_nodes(*parsed, parsed->root, conjuncts);
  // The parts are judged one by one, so a filter with two such comparisons gives two findings,
  // both at the filter's node and told apart by the quoted text.
  for (const NodeIndex conjunct : conjuncts) {
    const auto* comparison = std::get_if<ComparisonNode>(&parsed->node(conjunct).payload);
    if (comparison == nullptr || comparison->op != ComparisonOperator::Equal) continue;
    // One side must belong to the donor and the other must refer solely to other sources. The test
    // runs both ways below, so `A.X = Y` and `Y = A.X` are treated alike, while `A.X = A.Y` stays
    // a plain filter.
    const auto donor_side = [&](NodeIndex side, NodeIndex other) {
      return operand_has_qualifier(*parsed, *donor, side) &&
             references_only_other_sources(*parsed, *donor, other);
    };
    if (!donor_side(comparison->left, comparison->right) &&
        !donor_side(comparison->right, comparison->left)) {
      continue;
    }
    findings.push_back(node_finding(context.source, kEqualityFilter,
                                    "`" + std::string(node_source_text(*parsed, conjunct)) +
                                        "` compares a donor field with a current-row value; "
                                        "declare the pair in `key`",
                                    node, node));
  }
}

// Restates a fix on source nodes as an edit on document nodes. Nothing is returned for a node
// without a counterpart or a kind of fix not handled here, and the caller then rejects the whole
// batch.
std::optional<CanonicalEdit> document_edit(const LintSource& source,
                                           const std::vector<std::size_t>& inverse,
                                           const LintFix& fix) {
  const auto document_node = [&](std::size_t lint) -> std::optional<std::uint64_t> {
    if (lint >= inverse.size() || inverse[lint] == kNoNode) return std::nullopt;
    return inverse[lint];
  };
  return std::visit(
      Overloaded{
          [&](const lint_fix::RemoveEntry& edit) -> std::optional<CanonicalEdit> {
            const auto key = document_node(edit.key);
            if (!key) return std::nullopt;
            return canonical_edit::RemoveEntry{*key};
          },
          [&](const lint_fix::ReplaceScalar& edit) -> std::optional<CanonicalEdit> {
            const auto target = document_node(edit.node);
            if (!target) return std::nullopt;
            const auto decoded = decode_yaml_document(edit.replacement);
            // An edit carries a single node, and a collection would need its children as well, so
            // just a scalar replacement is accepted.
            if (!decoded || decoded->document.root_node().is_collection()) return std::nullopt;
            return canonical_edit::Replace{*target, decoded->document.root_node()};
          },
          [&](const lint_fix::ReplaceLongForm& edit) -> std::optional<CanonicalEdit> {
            const auto target = document_node(edit.mapping);
            if (!target) return std::nullopt;
            // The shorthand is a field name and becomes a text node directly. Decoding it as YAML
            // could turn a name that looks like another type into something else.
            return canonical_edit::Replace{*target, DocumentNode::text(edit.shorthand)};
          },
          [&](const lint_fix::ReplaceLongFormWithNode& edit) -> std::optional<CanonicalEdit> {
            const auto target = document_node(edit.mapping);
            const auto shorthand = document_node(edit.shorthand);
            // Redirecting a node to itself would make append_edited_node recurse without end.
            if (!target || !shorthand || *target == *shorthand) return std::nullopt;
            return canonical_edit::Redirect{*target, *shorthand};
          },
          [&](const auto&) -> std::optional<CanonicalEdit> { return std::nullopt; },
      },
      fix);
  (void)source;
}

}  // namespace

// Returns the source node for each document node, or nothing when the two trees do not line up.
// Document nodes that cannot be reached from the root keep kNoNode.
std::optional<std::vector<std::size_t>> map_document_to_source(const LintSource& source) {
  if (!source.document || !source.root) return std::nullopt;
  const Document& document = *source.document;
  std::vector<std::size_t> map(document.nodes().size(), kNoNode);
  if (!map_nodes(source, document, document.root(), *source.root, map)) return std::nullopt;
  return map;
}

// Compares two subtrees by value, possibly from different documents. Kinds must match, so the
// integer 1 and the float 1.0 differ; sequences compare in order and mappings regardless of order.
bool nodes_equivalent(const Document& a, std::uint64_t a_node, const Document& b,
                      std::uint64_t b_node) {
  const DocumentNode& left = a.node(a_node);
  const DocumentNode& right = b.node(b_node);
  if (left.kind() != right.kind()) return false;
  switch (left.kind()) {
    case DocumentNodeKind::Null:
      return true;
    case DocumentNodeKind::Bool:
      return left.bool_value() == right.bool_value();
    case DocumentNodeKind::Integer:
      // Integers are compared as their stored text, which avoids any limit on their size.
      return left.integer_text() == right.integer_text();
    case DocumentNodeKind::Float:
      return left.float_value() == right.float_value();
    case DocumentNodeKind::Text:
      return left.text_value() == right.text_value();
    case DocumentNodeKind::Sequence: {
      if (left.items().size() != right.items().size()) return false;
      for (std::size_t item_idx = 0; item_idx < left.items().size(); ++item_idx) {
        if (!nodes_equivalent(a, left.items()[item_idx], b, right.items()[item_idx])) return false;
      }
      return true;
    }
    case DocumentNodeKind::Mapping: {
      if (left.entries().size() != right.entries().size()) return false;
      for (const MappingEntry& entry : left.entries()) {
        // With equal sizes and distinct keys, finding a partner for each left entry is enough.
        // Both key and value must match in the same entry.
        const bool matched = std::any_of(right.entries().begin(), right.entries().end(),
                                         [&](const MappingEntry& other) {
                                           return nodes_equivalent(a, entry.key, b, other.key) &&
                                                  nodes_equivalent(a, entry.value, b, other.value);
                                         });
        if (!matched) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

// The edits of several fixes, by the node each concerns. The edits of one
// batch concern different parts of the text, so no node carries two.
struct CanonicalEditSet {
  // Points at replacement nodes inside the edits given to add(), so those edits must stay alive
  // and in place for as long as the set is used.
  std::unordered_map<std::uint64_t, const DocumentNode*> replaced;
  std::unordered_map<std::uint64_t, std::uint64_t> redirected;
  // Key nodes of the entries to leave out. The key identifies the entry, and its value goes with
  // it.
  std::unordered_set<std::uint64_t> removed_keys;

  void add(const CanonicalEdit& edit) {
    std::visit(Overloaded{
                   [&](const canonical_edit::Replace& replace) {
                     replaced.emplace(replace.target, &replace.replacement);
                   },
                   [&](const canonical_edit::RemoveEntry& remove) {
                     removed_keys.insert(remove.key);
                   },
                   [&](const canonical_edit::Redirect& redirect) {
                     redirected.emplace(redirect.from, redirect.to);
                   },
               },
               edit);
  }
};

// Copies a subtree with the edits applied and returns the index of its new root. Children are
// appended before their parent, which needs their new indexes: an unedited list of two scalars
// becomes nodes 0 and 1, then the list as node 2. Nodes dropped by an edit are not copied at all.
std::uint64_t append_edited_node(const Document& document, std::uint64_t node,
                                 const CanonicalEditSet& edits,
                                 std::vector<DocumentNode>& nodes) {
  if (const auto replaced = edits.replaced.find(node); replaced != edits.replaced.end()) {
    // The replacement stands for the whole subtree, so the children of the old node are not
    // visited.
    nodes.push_back(*replaced->second);
    return nodes.size() - 1;
  }
  if (const auto redirected = edits.redirected.find(node);
      redirected != edits.redirected.end()) {
    // Copies the other node's subtree to this place. It goes through the same function, so edits
    // inside that subtree are applied too.
    return append_edited_node(document, redirected->second, edits, nodes);
  }
  const DocumentNode& original = document.node(node);
  if (original.kind() == DocumentNodeKind::Sequence) {
    std::vector<std::uint64_t> items;
    for (const std::uint64_t item : original.items()) {
      items.push_back(append_edited_node(document, item, edits, nodes));
    }
    nodes.push_back(DocumentNode::sequence(std::move(items)));
    return nodes.size() - 1;
  }
  if (original.kind() == DocumentNodeKind::Mapping) {
    std::vector<MappingEntry> entries;
    for (const MappingEntry& entry : original.entries()) {
      // Leaves out key and value together; the remaining entries keep their order.
      if (edits.removed_keys.contains(entry.key)) continue;
      const std::uint64_t key = append_edited_node(document, entry.key, edits, nodes);
      const std::uint64_t value = append_edited_node(document, entry.value, edits, nodes);
      entries.push_back(MappingEntry{key, value});
    }
    nodes.push_back(DocumentNode::mapping(std::move(entries)));
    return nodes.size() - 1;
  }
  nodes.push_back(original);
  return nodes.size() - 1;
}

}  // namespace

// Applies one edit to the subtree at `node` and appends the result to `nodes`, which may already
// hold other nodes: the returned index counts from the start of that vector. The temporary set
// points into `edit`, which outlives it here.
std::uint64_t append_canonical_node(const Document& document, std::uint64_t node,
                                    const CanonicalEdit& edit, std::vector<DocumentNode>& nodes) {
  CanonicalEditSet edits;
  edits.add(edit);
  return append_edited_node(document, node, edits, nodes);
}

// Tells whether the document decoded from the edited text equals the original document with the
// fixes applied to its nodes. Whatever prevents the comparison, such as a fix that cannot be
// translated, gives false rather than an assumed match.
bool canonical_edits_match(const LintSource& source, std::span<const LintFix* const> fixes,
                           const Document& edited_text) {
  if (!source.document) return false;
  const std::optional<std::vector<std::size_t>> map = map_document_to_source(source);
  if (!map) return false;
  // The map turned around, from source node to document node. Source nodes without a counterpart
  // keep kNoNode, which document_edit refuses.
  std::vector<std::size_t> inverse(source.nodes.size(), kNoNode);
  for (std::size_t document_node = 0; document_node < map->size(); ++document_node) {
    if ((*map)[document_node] != kNoNode) inverse[(*map)[document_node]] = document_node;
  }
  std::vector<CanonicalEdit> edits;
  edits.reserve(fixes.size());
  for (const LintFix* fix : fixes) {
    std::optional<CanonicalEdit> edit = document_edit(source, inverse, *fix);
    if (!edit) return false;
    edits.push_back(std::move(*edit));
  }
  // Filled after the vector of edits is complete, because the set keeps pointers into its elements
  // and a vector that still grows may move them.
  CanonicalEditSet edit_set;
  for (const CanonicalEdit& edit : edits) edit_set.add(edit);
  const Document& document = *source.document;
  std::vector<DocumentNode> nodes;
  const std::uint64_t root = append_edited_node(document, document.root(), edit_set, nodes);
  // The rebuilt nodes must first be accepted as a document; if they are not, the result is false.
  // The nodes are moved from and not used afterwards.
  auto edited = admit_document(std::move(nodes), root);
  return edited && documents_equal(*edited, edited_text);
}

namespace {

// Runs the rules over one trace of the document, one pass per rule, so the findings come grouped
// by rule and not by position. Any step that fails before the passes gives an empty list: no
// decoded document, an unknown class, trees that do not line up, or no trace.
std::vector<LintFinding> canonical_rule_findings(const LintSource& source,
                                                 bool with_equality_filter) {
  std::vector<LintFinding> findings;
  if (!source.document) return findings;
  const Document& document = *source.document;
  if (!declares_language_without_schema_version(document)) return findings;
  const LintDocumentClass* document_class = read_document_class(document);
  if (!document_class) return findings;
  const std::optional<std::vector<std::size_t>> map = map_document_to_source(source);
  if (!map) return findings;
  auto trace =
      trace_document_schema(document_class->bundle, document, document_class->is_specification);
  if (!trace) return findings;
  // Held in a local because Context stores just a reference to it, as it does for the map.
  const auto parents = parent_map(source);
  const Context context{source, document, document_class->bundle, *map, parents};

  for (const SchemaTraceRecord& record : trace->records()) {
    if (const auto* long_form = std::get_if<SchemaTraceLongForm>(&record)) {
      redundant_long_form(context, *long_form, findings);
    }
  }
  // With inheritance, a value equal to the default may be there to override an inherited one, so
  // neither the finding nor the fix would hold.
  if (!uses_inheritance(source)) {
    // Marks where the findings of this rule begin. If two long-form findings came first, the loop
    // below clears fixes from index 2 on and leaves those two intact.
    const std::size_t first_default = findings.size();
    for (const SchemaTraceRecord& record : trace->records()) {
      if (const auto* field = std::get_if<SchemaTraceFieldValue>(&record)) {
        restated_default(context, *field, findings);
      }
    }
    // A document linted alone may be a fragment another specification
    // includes, where removing a value equal to its default changes what
    // it overrides. Only a document complete on its own gets the fix.
    if (findings.size() > first_default &&
        !validate_against_layer(document_class->bundle, document)) {
      for (std::size_t at = first_default; at < findings.size(); ++at) findings[at].fix.reset();
    }
  }
  // These outlive the single record on purpose: they make a node count once across records and let
  // a type be looked up once.
  std::set<std::uint64_t> seen;
  std::map<std::string, bool, std::less<>> admits;
  for (const SchemaTraceRecord& record : trace->records()) {
    if (const auto* expression = std::get_if<SchemaTraceExpressionValue>(&record)) {
      scalar_as_text(context, *expression, seen, admits, findings);
    }
  }
  if (!with_equality_filter) return findings;
  for (const SchemaTraceRecord& record : trace->records()) {
    if (const auto* field = std::get_if<SchemaTraceFieldValue>(&record)) {
      equality_filter(context, *field, findings);
    }
  }
  return findings;
}

}  // namespace

// Gives the full set of findings, including the equality filters that come without a fix.
std::vector<LintFinding> lint_canonical_rules(const LintSource& source) {
  return canonical_rule_findings(source, true);
}

// Leaves out the one rule that offers no fix. Some findings may still lack one, as the fixes of
// restated defaults can be withdrawn, so callers have to test for it.
std::vector<LintFinding> lint_fixable_canonical_rules(const LintSource& source) {
  return canonical_rule_findings(source, false);
}

}  // namespace quelt
