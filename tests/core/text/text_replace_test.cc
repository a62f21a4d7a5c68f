/*
 * Checks text replacement along its whole path: a pattern and a replacement are prepared into an
 * operation, a search of one cell yields spans, no value or a diagnostic, and a builder turns the
 * spans into new text. The table of cases runs all the steps through two helpers, while the other
 * tests stop at one step to look at its result. The builder also accepts spans made by hand, which
 * is how its refusals are reached without a search.
 */
#include "core/text/text_replace.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

constexpr std::string_view kReplacePath = "columns.TERM.derivation";

ReplaceOperation prepare_replace(std::string_view pattern, std::string_view replacement) {
  auto op = prepare_replace_operation("AETERM", kReplacePath, pattern, std::nullopt, replacement);
  EXPECT_TRUE(op.has_value()) << pattern;
  return std::move(op).value_or(ReplaceOperation{});
}

// Folds every outcome into one string for the table. A pattern that matches nothing still gives a
// span list, so "z" over "abc" returns the text unchanged and not "<no spans>".
std::string replace(const ReplaceOperation& op, std::string_view text) {
  const ReplacementSearch search = find_replacement_spans(op, CellRef{text});
  const auto* found = std::get_if<ReplacementSpans>(&search);
  if (found == nullptr) return "<no spans>";
  auto out = build_replaced_text(op, found->text, found->spans);
  return out.value_or("<refused>");
}

TEST(TextReplace, ReplacesEverySuccessiveMatch) {
  const struct {
    std::string_view pattern;
    std::string_view replacement;
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"a", "x", "banana", "bxnxnx"}, {"a*", "-", "baaac", "-b--c-"},
      {"", "-", "abc", "-a-b-c-"},    {"", "-", "", "-"},
      {"é", "e", "café", "cafe"},     {"(b)", "$1", "abc", "a$1c"},  // no group references
      {"z", "x", "abc", "abc"},       {"\\s+", " ", "a \t b\u3000c", "a b c"},
      {"^a|c$", "", "abca", "bca"},   {"\\bno\\b", "NO", "no one knows no", "NO one knows NO"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace(prepare_replace(c.pattern, c.replacement), c.text), c.expected)
        << c.pattern << " over " << c.text;
  }
}

TEST(TextReplace, SpansOfEmptyMatchesFollowNonEmptyOnes) {
  const ReplaceOperation op = prepare_replace("a*", "-");
  const ReplacementSearch search = find_replacement_spans(op, CellRef{std::string_view("baaac")});
  // Spans are half-open byte ranges. After "aaa" at {1, 4} the search still reports the empty
  // match at 4, before "c", so the built text has two dashes in a row: "-b--c-".
  EXPECT_EQ(std::get<ReplacementSpans>(search).spans,
            (std::vector<MatchSpan>{{0, 0}, {1, 4}, {4, 4}, {5, 5}}));
}

TEST(TextReplace, RequestIsTheWholeMatchWithTheDeclaredMissing) {
  const auto op = prepare_replace_operation("AETERM", kReplacePath, "a", OwnedCell{std::string("?")},
                                            "x");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->extract.group, 0u);
  EXPECT_EQ(op->extract.no_match, std::nullopt);
  EXPECT_EQ(op->extract.missing, OwnedCell{std::string("?")});
  EXPECT_EQ(op->replacement, "x");
  EXPECT_EQ(prepare_replace("a", "x").extract.missing, std::nullopt);
}

TEST(TextReplace, MissingOtherKindsAndHeldDiagnostics) {
  // A missing cell ends as NoValue, without a diagnostic, while an integer cell is a type error
  // reported under the operation's path with ".source" added.
  const ReplaceOperation op = prepare_replace("a", "x");
  EXPECT_TRUE(std::holds_alternative<NoValue>(find_replacement_spans(op, CellRef{Missing{}})));
  const ReplacementSearch typed = find_replacement_spans(op, CellRef{std::int64_t{3}});
  const Diagnostic& d = std::get<Diagnostic>(typed);
  EXPECT_EQ(d.code, DiagnosticKind::StrCaseInput);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.TERM.derivation.source"});
  EXPECT_EQ(d.context.find("actual")->as_string(), "int");

  const ReplaceOperation lookbehind = prepare_replace("(?<=a)b", "x");
  ASSERT_TRUE(lookbehind.extract.held_diagnostic.has_value());
  // A diagnostic held since preparation wins over the cell: even Missing, which gives NoValue for
  // a valid pattern, returns the pattern error here.
  for (const CellRef& cell : {CellRef{std::string_view("ab")}, CellRef{Missing{}}}) {
    const ReplacementSearch held = find_replacement_spans(lookbehind, cell);
    const Diagnostic& h = std::get<Diagnostic>(held);
    EXPECT_EQ(h.code, DiagnosticKind::RegexInvalidPattern);
    EXPECT_EQ(h.context.find("reason")->as_string(), "a lookbehind is not allowed");
  }
}

TEST(TextReplace, RefusesResultsBeyondTheTextCap) {
  const ReplaceOperation op = prepare_replace("a", std::string(1024, 'x'));
  // Spans that would add 2^31 bytes are refused before anything is built.
  const std::vector<MatchSpan> spans(2 * 1024 * 1024, MatchSpan{0, 0});
  // 2,097,152 empty spans times 1,024 bytes each is 2,147,483,648, the length the error must
  // carry.
  auto out = build_replaced_text(op, "", spans);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            (TextResourceError{TextResourceError::Kind::MemoryExhausted, 2147483648u}));

  // A span whose end lies before its start has no valid length and is refused with a different
  // kind from the size cap.
  auto reversed = build_replaced_text(op, "abc", {MatchSpan{2, 1}});
  ASSERT_FALSE(reversed.has_value());
  EXPECT_EQ(reversed.error().kind, TextResourceError::Kind::CapacityOverflow);
}

}  // namespace
}  // namespace quelt
