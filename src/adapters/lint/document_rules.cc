#include "adapters/lint/document_rules.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <span>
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
#include "adapters/yaml_decode/yaml_reader.h"
#include "core/document/document_equality.h"
#include "core/document/language.h"
#include "core/limit_exceeded.h"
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

namespace {

// Which rules a call runs: all of them for a lint, or for the fixer only
// those whose findings may carry a fix or become one. A finding that can
// never be fixed changes nothing the fixer does: suppressions drop findings
// one by one, and the fixes keep their order among themselves. The fixer
// runs the layout rules alone on a text whose canonical-form findings are
// known to carry no fix.
enum class DocumentRuleSet : std::uint8_t { All, Fixable, Layout };

std::vector<LintFinding> document_rule_findings(const LintSource& source, DocumentRuleSet rules) {
  std::vector<LintFinding> findings;
  if (!source.root) return findings;
  const LintClassLayout& layout = lint_class_layout(source);
  append(findings, field_order_findings(source));
  append(findings, root_spacing_findings(source, layout));
  append(findings, entry_spacing_findings(source, layout));
  append(findings, blank_line_findings(source));
  append(findings, line_width_findings(source));
  if (rules == DocumentRuleSet::All) {
    if (layout.runs_authoring_rules) append(findings, lint_authoring_rules(source));
    append(findings, lint_canonical_rules(source));
  } else if (rules == DocumentRuleSet::Fixable) {
    append(findings, lint_fixable_canonical_rules(source));
  }
  sort_findings(findings);
  return findings;
}

}  // namespace

std::vector<LintFinding> lint_document_rules(const LintSource& source) {
  return document_rule_findings(source, DocumentRuleSet::All);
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

namespace {

// A fix of the pass whose rewrite changes the text.
struct FixCandidate {
  std::size_t position = 0;  // in the pass's list of fixes
  const LintFix* fix = nullptr;
  std::string identity;
  LintRewrite rewrite;
};

// A fix the pass could not take because it declined: recorded as tried
// once the pass knows that no fix before it was accepted.
struct DeclinedFix {
  std::size_t position = 0;
  std::string identity;
};

// The text state the fixer carries from pass to pass, so that every text
// is read once: its document, and its source view for the next pass
// (nothing when the text has none).
struct FixerText {
  std::string text;
  Document document;
  std::map<std::string, std::size_t, std::less<>> comments;
  std::optional<LintSource> source;
};

// The events of a text, when it decodes.
// Each reading of the fixer writes into the memory of the reading before it
// (`spare`), which the pass no longer needs.
std::optional<YamlEvents> fixer_events(std::string_view text, YamlEvents& spare) {
  auto events = parse_yaml_text(text, kSpecBytesLimit, std::move(spare));
  spare = YamlEvents();
  if (!events) return std::nullopt;
  return *std::move(events);
}

std::optional<LintSource> fixer_source(std::string_view text,
                                       const YamlEvents& events) {
  auto source = lint_source_of_events(text, events);
  if (!source) return std::nullopt;
  return *std::move(source);
}

// Drops the edits that give back the bytes they replace; whether anything
// is left to change.
bool keep_changing_edits(std::string_view text, LintRewrite& rewrite) {
  std::erase_if(rewrite.edits, [&](const LintTextEdit& edit) {
    return text.substr(edit.start, edit.end - edit.start) == edit.replacement;
  });
  const bool final_break_changes =
      rewrite.final_break && !text.empty() && text.back() != '\n' && text.back() != '\r';
  rewrite.final_break = final_break_changes;
  return !rewrite.edits.empty() || rewrite.final_break;
}

// The byte where the text written before `at` ends once an edit ending at
// `at` replaced its bytes: the edit's last byte, or the text's.
char byte_before_edit_end(std::string_view text, const LintTextEdit& edit) {
  if (!edit.replacement.empty()) return edit.replacement.back();
  return edit.start > 0 ? text[edit.start - 1] : '\0';
}

// The byte ranges the fixes taken in a pass replace. Edits of two fixes may
// meet but not overlap; an insertion may stand at either end of another
// edit (it keeps its place before the line it was made before), but not
// inside it or at the place of another insertion. Where two edits meet,
// neither may sit next to a lone carriage return, which a line feed after it
// would join into one break. The edits of a rewrite that moves lines meet
// no other edit.
class TakenRanges {
 public:
  explicit TakenRanges(std::string_view text) : text_(text) {}

  bool admits(const LintRewrite& rewrite) const {
    for (const LintTextEdit& edit : rewrite.edits) {
      if (!admits(Taken{&edit, rewrite.moves_lines})) return false;
    }
    return true;
  }

  void take(const LintRewrite& rewrite) {
    for (const LintTextEdit& edit : rewrite.edits) {
      ranges_.emplace(Key{edit.start, edit.end}, Taken{&edit, rewrite.moves_lines});
    }
  }

 private:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  struct Taken {
    const LintTextEdit* edit = nullptr;
    bool moves_lines = false;
  };

  // Whether the text before `at`, with `left` written, and the text from
  // `at` on join without a lone carriage return between them.
  bool clean_meeting(const LintTextEdit& left, std::uint64_t at) const {
    if (at > 0 && text_[at - 1] == '\r') return false;
    return byte_before_edit_end(text_, left) != '\r';
  }

  bool compatible(const Taken& taken_range, const Taken& edit_range) const {
    const LintTextEdit& taken = *taken_range.edit;
    const LintTextEdit& edit = *edit_range.edit;
    if (taken_range.moves_lines || edit_range.moves_lines) {
      return taken.end < edit.start || edit.end < taken.start;
    }
    const bool taken_inserts = taken.start == taken.end;
    const bool edit_inserts = edit.start == edit.end;
    if (taken_inserts && edit_inserts) {
      return taken.start != edit.start;
    }
    if (taken.start < edit.end && edit.start < taken.end) return false;
    if (taken.end == edit.start) return clean_meeting(taken, edit.start);
    if (edit.end == taken.start) return clean_meeting(edit, taken.start);
    return true;
  }

  bool admits(const Taken& edit) const {
    const std::uint64_t start = edit.edit->start;
    const std::uint64_t end = edit.edit->end;
    const auto first = ranges_.lower_bound(Key{start, 0});
    // Stored ranges are apart, so the ones reaching `edit` from before it
    // stand directly before `first`.
    for (auto before = first; before != ranges_.begin();) {
      --before;
      if (before->second.edit->end < start) break;
      if (!compatible(before->second, edit)) return false;
    }
    for (auto after = first; after != ranges_.end() && after->first.first <= end; ++after) {
      if (!compatible(after->second, edit)) return false;
    }
    return true;
  }

  std::string_view text_;
  std::map<Key, Taken> ranges_;
};

LintRewrite gather_rewrites(std::span<const FixCandidate* const> candidates) {
  LintRewrite gathered;
  for (const FixCandidate* candidate : candidates) {
    gathered.edits.insert(gathered.edits.end(), candidate->rewrite.edits.begin(),
                          candidate->rewrite.edits.end());
    gathered.final_break = gathered.final_break || candidate->rewrite.final_break;
  }
  std::sort(gathered.edits.begin(), gathered.edits.end(),
            [](const LintTextEdit& left, const LintTextEdit& right) {
              return left.start != right.start ? left.start < right.start : left.end < right.end;
            });
  return gathered;
}

// The text with the rewrites of the candidates made, when it keeps the
// document's meaning (the layout fixes change none, the edit fixes exactly
// their edits) and its comment lines.
std::optional<FixerText> accepted_text(const LintSource& source, const FixerText& current,
                                       std::span<const FixCandidate* const> candidates,
                                       YamlEvents& spare) {
  std::string text = apply_rewrite(current.text, gather_rewrites(candidates), source.newline);
  if (text == current.text) return std::nullopt;
  std::optional<YamlEvents> events = fixer_events(text, spare);
  if (!events) return std::nullopt;
  // The events stay for the source view of a text that is taken.
  auto decoded = decode_yaml_events(*events);
  if (!decoded) return std::nullopt;
  std::vector<const LintFix*> edit_fixes;
  for (const FixCandidate* candidate : candidates) {
    if (!is_layout_fix(*candidate->fix)) edit_fixes.push_back(candidate->fix);
  }
  const bool keeps_meaning =
      edit_fixes.empty() ? documents_equal(*source.document, decoded->document)
                         : canonical_edits_match(source, edit_fixes, decoded->document);
  if (!keeps_meaning) return std::nullopt;
  auto comments = comment_line_counts(text);
  if (comments != current.comments) return std::nullopt;
  std::optional<LintSource> next_source = fixer_source(text, *events);
  spare = *std::move(events);
  return FixerText{std::move(text), std::move(decoded->document), std::move(comments),
                   std::move(next_source)};
}

}  // namespace

namespace {

// What the fixer gives, with what fixing again and the final check reuse.
struct FixOutcome {
  std::string text;
  // Whether fixing the text again would give it unchanged: the last pass
  // judged every fix of the text afresh and accepted none.
  bool settled = false;
  // The documents of the input and of the result, when they decode; the
  // input's only when the text changed.
  std::optional<Document> input;
  std::optional<Document> result;
  // Whether only layout fixes were made: each text then read as the same
  // document as the one before it, so the result reads as the input.
  bool layout_only = true;
  // Whether a pass gave back a text an earlier pass had made (or the
  // input): its fixes undo each other and would never settle.
  bool cycles = false;
};

// Each pass builds the fixes of the current text and takes, in order, every
// fix whose rewrite changes the text without meeting the edits of a fix
// taken before it; the taken rewrites are made together and checked as one
// text. The result is the text that accepting one fix per pass would give:
// a fix whose edits meet an earlier one's waits for the next pass, built
// afresh on the text the earlier one made, and when the joint text fails
// its check, the pass falls back to judging its fixes one at a time.
FixOutcome fix_text(std::string_view text, bool is_fragment) {
  YamlEvents spare;
  std::optional<YamlEvents> events = fixer_events(text, spare);
  if (!events) return FixOutcome{std::string(text), true, std::nullopt, std::nullopt};
  std::optional<LintSource> first_source = fixer_source(text, *events);
  auto decoded = decode_yaml_events(*events);
  if (!decoded) return FixOutcome{std::string(text), true, std::nullopt, std::nullopt};
  spare = *std::move(events);
  FixerText current{std::string(text), std::move(decoded->document), comment_line_counts(text),
                    std::move(first_source)};
  FixOutcome outcome;
  const auto finish = [&](bool settled) {
    outcome.text = std::move(current.text);
    outcome.settled = settled;
    outcome.result = std::move(current.document);
    return std::move(outcome);
  };
  std::set<std::string> tried;
  // The digests of the texts the passes made: a text seen again ends the
  // call (a digest that collides only ends it early, which gives back the
  // input text).
  std::unordered_set<std::size_t> seen{std::hash<std::string_view>{}(text)};
  // Whether the canonical-form findings of the current text carry no fix.
  // They read the document and the values of the source's scalars, which
  // layout fixes keep (each accepted text reads as the same document), so a
  // text that only layout fixes changed has none either.
  bool no_edit_fixes = false;
  for (std::size_t pass = 0; pass < kLintFixPassLimit; ++pass) {
    std::optional<LintSource> source = std::move(current.source);
    current.source.reset();
    if (!source) return finish(true);
    // The pass lends the text's document to its source view, and gives it
    // back when the pass ends without a new text.
    source->document = std::move(current.document);
    const auto finish_pass = [&](bool settled) {
      current.document = *std::move(source->document);
      return finish(settled);
    };
    source->fragment = is_fragment;
    std::vector<LintFinding> rule_findings = document_rule_findings(
        *source, no_edit_fixes ? DocumentRuleSet::Layout : DocumentRuleSet::Fixable);
    const bool carries_edit_fix =
        std::any_of(rule_findings.begin(), rule_findings.end(),
                    [](const LintFinding& finding) { return finding.fix.has_value(); });
    const std::vector<LintFinding> findings =
        apply_suppressions(*source, std::move(rule_findings));
    const std::vector<std::pair<LintFix, LintFinding>> fixes = build_lint_fixes(*source, findings);

    std::vector<FixCandidate> candidates;
    std::vector<DeclinedFix> declined;
    // The fixes skipped as tried: fixing the text again would judge them
    // afresh, so the text is settled only when each of them declines.
    std::vector<std::size_t> skipped_tried;
    TakenRanges taken(current.text);
    for (std::size_t position = 0; position < fixes.size(); ++position) {
      const auto& [fix, finding] = fixes[position];
      std::string identity = fix_identity(*source, fix, finding);
      if (tried.contains(identity)) {
        skipped_tried.push_back(position);
        continue;
      }
      std::optional<LintRewrite> rewrite = rewrite_edits_for_fix(*source, fix);
      if (!rewrite || !keep_changing_edits(current.text, *rewrite)) {
        declined.push_back(DeclinedFix{position, std::move(identity)});
        continue;
      }
      // A rewrite that meets an earlier fix's edits waits for the next pass.
      if (!taken.admits(*rewrite)) continue;
      candidates.push_back(FixCandidate{position, &fix, std::move(identity), std::move(*rewrite)});
      // The ranges point at the candidate's edits, whose storage stays put
      // when the candidate itself moves.
      taken.take(candidates.back().rewrite);
    }
    const auto settled = [&] {
      return std::all_of(skipped_tried.begin(), skipped_tried.end(), [&](std::size_t position) {
        std::optional<LintRewrite> rewrite = rewrite_edits_for_fix(*source, fixes[position].first);
        return !rewrite || !keep_changing_edits(current.text, *rewrite);
      });
    };
    const auto record_declined_before = [&](std::size_t position) {
      for (DeclinedFix& fix : declined) {
        if (fix.position < position) tried.insert(std::move(fix.identity));
      }
    };
    if (candidates.empty()) {
      record_declined_before(fixes.size());
      return finish_pass(settled());
    }

    std::vector<const FixCandidate*> all;
    for (const FixCandidate& candidate : candidates) all.push_back(&candidate);
    std::optional<FixerText> next = accepted_text(*source, current, all, spare);
    // The candidates whose rewrites made the next text.
    std::span<const FixCandidate* const> made = all;
    std::vector<const FixCandidate*> accepted;
    if (!next) {
      // Judge each fix alone, in order: the refused ones before the first
      // accepted one are tried; the accepted ones are made together.
      std::optional<FixerText> first_alone;
      for (const FixCandidate* candidate : all) {
        std::optional<FixerText> alone =
            accepted_text(*source, current, std::span(&candidate, 1), spare);
        if (!alone) {
          if (accepted.empty()) tried.insert(candidate->identity);
          continue;
        }
        if (accepted.empty()) first_alone = std::move(alone);
        accepted.push_back(candidate);
      }
      if (accepted.empty()) {
        record_declined_before(fixes.size());
        return finish_pass(settled());
      }
      record_declined_before(accepted.front()->position);
      made = accepted;
      if (accepted.size() > 1) next = accepted_text(*source, current, accepted, spare);
      if (!next) {
        next = std::move(first_alone);
        made = made.first(1);
      }
    } else {
      record_declined_before(candidates.front().position);
    }
    const bool made_layout_only =
        std::all_of(made.begin(), made.end(),
                    [](const FixCandidate* candidate) { return is_layout_fix(*candidate->fix); });
    outcome.layout_only = outcome.layout_only && made_layout_only;
    no_edit_fixes = !carries_edit_fix && made_layout_only;
    // The input's document is kept once the first pass made a new text; a
    // text no pass changed needs no check against it.
    if (!outcome.input) outcome.input = *std::move(source->document);
    current = std::move(*next);
    if (!seen.insert(std::hash<std::string_view>{}(current.text)).second) {
      outcome.cycles = true;
      return finish(false);
    }
  }
  return finish(false);
}

}  // namespace

std::string fix_document(std::string_view text, bool is_fragment) {
  return fix_text(text, is_fragment).text;
}

namespace {

std::optional<SchemaFindingSet> document_schema_finding_set(const Document& document) {
  if (!declares_language_without_schema_version(document)) return std::nullopt;
  const LintDocumentClass* document_class = read_document_class(document);
  if (!document_class) return std::nullopt;
  SchemaFindingSet set;
  const auto add = [&](const std::vector<ValidationFinding>& findings) {
    for (const ValidationFinding& finding : findings) {
      set.emplace(finding.path, static_cast<int>(finding.kind));
    }
  };
  if (document_class->is_specification) {
    auto findings = check_versioned_layer(document_class->bundle, document);
    if (!findings) return std::nullopt;
    add(*findings);
    return set;
  }
  auto validated = validate_against_layer(document_class->bundle, document);
  if (validated) return set;
  const auto* findings = std::get_if<VersionedLayerFindings>(&validated.error());
  if (findings == nullptr) return std::nullopt;
  add(findings->findings);
  return set;
}

}  // namespace

std::optional<SchemaFindingSet> schema_finding_set(std::string_view text) {
  auto decoded = decode_yaml_document(text);
  if (!decoded) return std::nullopt;
  return document_schema_finding_set(decoded->document);
}

std::string fix_document_checked(std::string_view text, bool is_fragment) {
  FixOutcome outcome = fix_text(text, is_fragment);
  std::string fixed = std::move(outcome.text);
  if (fixed == text) return fixed;
  if (outcome.cycles) return std::string(text);
  if (!outcome.settled && fix_document(fixed, is_fragment) != fixed) return std::string(text);
  // The schema findings of a document are those of any document equal to
  // it, so a text that reads as its input adds none.
  if (outcome.layout_only) return fixed;
  // A text that changed decoded before and after.
  const std::optional<SchemaFindingSet> before = document_schema_finding_set(*outcome.input);
  if (!before) return fixed;
  const std::optional<SchemaFindingSet> after = document_schema_finding_set(*outcome.result);
  if (!after) return std::string(text);
  if (std::includes(before->begin(), before->end(), after->begin(), after->end())) return fixed;
  return std::string(text);
}

}  // namespace quelt
