#include "adapters/lint/document_rules.h"

#include <algorithm>
#include <unordered_set>

#include "adapters/lint/finding_catalogue.h"
#include "adapters/lint/fix_rewrite.h"
#include "adapters/lint/key_order.h"
#include "adapters/lint/layout_rules.h"
#include "adapters/lint/lint_schema.h"
#include "adapters/lint/authoring_rules.h"
#include "adapters/lint/canonical_rules.h"
#include "adapters/lint/lint_source.h"
#include "adapters/yaml_decode/yaml_document_decoder.h"
#include "core/document/document_equality.h"
#include "core/document/language.h"
#include "core/schema/versioned_layer.h"
#include "core/overloaded.h"

namespace quelt {
namespace {

void append(std::vector<LintFinding>& to, std::vector<LintFinding> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

std::vector<LintFinding> field_order_findings(const LintSource& source) {
  std::vector<LintFinding> findings;
  for (const KeyOrderTarget& target : collect_key_orders(source)) {
    const std::optional<MisorderedKey> misordered =
        first_misordered_key(source, target.mapping, target.keys);
    if (!misordered) continue;
    const LintNode& key = node_at(source, misordered->key_node);
    LintFinding finding;
    finding.finding = kFieldOrder;
    finding.message = "write `" + std::string(misordered->key) + "` before `" +
                      std::string(misordered->before) + "`";
    finding.spec_path = std::string(node_spec_path(source, misordered->key_node));
    finding.line = key.start.line;
    finding.column = key.start.column;
    findings.push_back(std::move(finding));
  }
  return findings;
}

// What the fixer remembers of a refused fix.
std::string fix_identity(const LintSource& source, const LintFix& fix,
                         const LintFinding& finding) {
  return std::visit(
      Overloaded{
          [&](const lint_fix::ReorderEntries& reorder) {
            const auto misordered = first_misordered_key(source, reorder.mapping, reorder.keys);
            return "reorder:" +
                   (misordered ? std::string(node_spec_path(source, misordered->key_node)) : "");
          },
          [&](const lint_fix::WrapLine& wrap) {
            return "wrap:" + finding.spec_path + '\0' +
                   std::string(trim_text(source.lines[wrap.line]));
          },
          [&](const lint_fix::InsertBlankLines&) { return std::string("insert_blank_lines"); },
          [&](const lint_fix::RemoveBlankLines&) { return std::string("remove_blank_lines"); },
          [&](const auto&) {
            return "edit:" + finding.spec_path + '\0' + std::string(finding.finding);
          },
      },
      fix);
}

}  // namespace

std::vector<LintFinding> lint_document_rules(const LintSource& source) {
  std::vector<LintFinding> findings;
  if (!source.root) return findings;
  const LintClassLayout& layout = lint_class_layout(source);
  append(findings, field_order_findings(source));
  append(findings, root_spacing_findings(source, layout));
  append(findings, entry_spacing_findings(source, layout));
  append(findings, blank_line_findings(source));
  append(findings, line_width_findings(source));
  if (layout.runs_authoring_rules) append(findings, lint_authoring_rules(source));
  append(findings, lint_canonical_rules(source));
  sort_findings(findings);
  return findings;
}

std::vector<std::pair<LintFix, LintFinding>> build_lint_fixes(
    const LintSource& source, const std::vector<LintFinding>& findings) {
  std::vector<std::pair<LintFix, LintFinding>> fixes;
  std::unordered_set<std::string_view> misordered_paths;
  const LintFinding* first_order_finding = nullptr;
  for (const LintFinding& finding : findings) {
    if (finding.finding != kFieldOrder) continue;
    misordered_paths.insert(finding.spec_path);
    if (first_order_finding == nullptr) first_order_finding = &finding;
  }
  if (!misordered_paths.empty()) {
    for (const KeyOrderTarget& target : collect_key_orders(source)) {
      const auto misordered = first_misordered_key(source, target.mapping, target.keys);
      if (!misordered) continue;
      const std::string_view path = node_spec_path(source, misordered->key_node);
      if (!misordered_paths.contains(path)) continue;
      LintFinding finding = *first_order_finding;
      finding.spec_path = std::string(path);
      fixes.emplace_back(
          lint_fix::ReorderEntries{{target.keys.begin(), target.keys.end()},
                                   target.mapping,
                                   source.root && target.mapping == *source.root},
          std::move(finding));
    }
  }
  for (const LintFinding& finding : findings) {
    if (finding.finding == kLineWidth) fixes.emplace_back(lint_fix::WrapLine{finding.line}, finding);
  }
  std::vector<std::size_t> insert;
  for (const LintFinding& finding : findings) {
    if (finding.finding == kRootSpacing || finding.finding == kEntrySpacing) {
      insert.push_back(comment_block_start(source, finding.line));
    }
  }
  std::sort(insert.begin(), insert.end());
  insert.erase(std::unique(insert.begin(), insert.end()), insert.end());
  if (!insert.empty()) {
    fixes.emplace_back(lint_fix::InsertBlankLines{std::move(insert)}, LintFinding{});
  }
  if (std::any_of(findings.begin(), findings.end(),
                  [](const LintFinding& finding) { return finding.finding == kBlankLines; })) {
    fixes.emplace_back(lint_fix::RemoveBlankLines{}, LintFinding{});
  }
  for (const LintFinding& finding : findings) {
    if (finding.fix) fixes.emplace_back(*finding.fix, finding);
  }
  return fixes;
}

bool same_yaml_document(std::string_view a, std::string_view b) {
  auto left = decode_yaml_document(a);
  if (!left) return false;
  if (a == b) return true;
  auto right = decode_yaml_document(b);
  return right && documents_equal(left->document, right->document);
}

std::string fix_document(std::string_view text, bool is_fragment) {
  std::string current(text);
  std::set<std::string> tried;
  // The decoded current text and its comment counts, carried from the pass
  // that accepted it, so that every text is decoded once.
  auto decoded = decode_yaml_document(current);
  auto comments = comment_line_counts(current);
  for (std::size_t pass = 0; pass < kLintFixPassLimit; ++pass) {
    if (!decoded) return current;
    auto source = read_lint_source(current);
    if (!source) return current;
    source->document = decoded->document;
    source->fragment = is_fragment;
    const std::vector<LintFinding> findings =
        apply_suppressions(*source, lint_document_rules(*source));
    bool accepted = false;
    for (const auto& [fix, finding] : build_lint_fixes(*source, findings)) {
      std::string identity = fix_identity(*source, fix, finding);
      if (tried.contains(identity)) continue;
      std::optional<std::string> rewritten = rewrite_for_fix(*source, fix);
      std::optional<DecodedYamlDocument> rewritten_document;
      bool keeps_meaning = rewritten && *rewritten != current;
      if (keeps_meaning) {
        auto decoded_rewrite = decode_yaml_document(*rewritten);
        if (decoded_rewrite) rewritten_document = std::move(*decoded_rewrite);
        if (is_layout_fix(fix)) {
          keeps_meaning = decoded && rewritten_document &&
                          documents_equal(decoded->document, rewritten_document->document);
        } else {
          keeps_meaning = rewritten_document && canonical_edit_matches(*source, fix, *rewritten);
        }
      }
      auto rewritten_comments = keeps_meaning ? comment_line_counts(*rewritten)
                                              : decltype(comments){};
      if (!keeps_meaning || rewritten_comments != comments) {
        tried.insert(std::move(identity));
        continue;
      }
      current = *std::move(rewritten);
      decoded = *std::move(rewritten_document);
      comments = std::move(rewritten_comments);
      accepted = true;
      break;
    }
    if (!accepted) return current;
  }
  return current;
}

std::optional<SchemaFindingSet> schema_finding_set(std::string_view text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded || !declares_language_without_schema_version(decoded->document)) {
    return std::nullopt;
  }
  const std::optional<LintDocumentClass> document_class = read_document_class(decoded->document);
  if (!document_class) return std::nullopt;
  SchemaFindingSet set;
  const auto add = [&](const std::vector<ValidationFinding>& findings) {
    for (const ValidationFinding& finding : findings) {
      set.emplace(finding.path, static_cast<int>(finding.kind));
    }
  };
  if (document_class->is_specification) {
    auto findings = check_versioned_layer(document_class->bundle, decoded->document);
    if (!findings) return std::nullopt;
    add(*findings);
    return set;
  }
  auto validated = validate_against_layer(document_class->bundle, decoded->document);
  if (validated) return set;
  const auto* findings = std::get_if<VersionedLayerFindings>(&validated.error());
  if (findings == nullptr) return std::nullopt;
  add(findings->findings);
  return set;
}

std::string fix_document_checked(std::string_view text, bool is_fragment) {
  std::string fixed = fix_document(text, is_fragment);
  if (fixed == text) return fixed;
  if (fix_document(fixed, is_fragment) != fixed) return std::string(text);
  const std::optional<SchemaFindingSet> before = schema_finding_set(text);
  if (!before) return fixed;
  const std::optional<SchemaFindingSet> after = schema_finding_set(fixed);
  if (!after) return std::string(text);
  if (std::includes(before->begin(), before->end(), after->begin(), after->end())) return fixed;
  return std::string(text);
}

}  // namespace quelt
