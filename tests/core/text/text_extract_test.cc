/*
 * Prepares regular-expression extractions from a pattern and a group number given as text, then
 * applies them to cells. Failures come at two levels: a malformed declaration or an exceeded limit
 * makes preparation itself fail, while a bad pattern or an out-of-range group still yields an
 * operation, which carries a held diagnostic and reports it for the cells it is applied to. The
 * tests therefore inspect the prepared operation first and its outcomes second.
 */
#include "core/text/text_extract.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"

namespace quelt {
namespace {

// Diagnostics extend this path with the field at fault: ".source", ".group" or ".pattern".
constexpr std::string_view kPath = "columns.SITE.derivation";

// For declarations that must prepare. One with a held diagnostic counts as prepared, so callers
// check `held_diagnostic` themselves.
ExtractOperation prepare(std::string_view pattern, std::string_view group,
                         std::optional<OwnedCell> no_match = std::nullopt) {
  auto op = prepare_extract_operation("USUBJID", kPath, pattern, group, std::nullopt,
                                      std::move(no_match));
  EXPECT_TRUE(op.has_value()) << pattern;
  // A failed preparation has been recorded by now; the empty operation just lets the helper return
  // instead of reading a value that is not there.
  return std::move(op).value_or(ExtractOperation{});
}

// Turns the whole context into one string, so a comparison also catches extra keys and a number
// written as a string.
std::string context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

TEST(TextExtract, ReadsTheGroupOfTheLeftmostMatch) {
  // In "(a)|(b)" against "b" the pattern matches but group 1 takes no part, which gives a value
  // without text rather than a no-match. "x*" matches the empty string at the start of "abc", so
  // its result is empty text. Group "-0" reads as 0, the whole match.
  const struct {
    std::string_view pattern;
    std::string_view group;
    std::string_view text;
    std::optional<std::string_view> expected;
  } cases[] = {
      {R"((\d+)-(\d+))", "2", "ab12-34cd", "34"},
      {R"((\d+)-(\d+))", "0", "ab12-34cd", "12-34"},
      {R"((\d+)-(\d+))", "-0", "ab12-34cd", "12-34"},
      {"(a)|(b)", "1", "b", std::nullopt},
      {"(a)|(b)", "2", "b", "b"},
      {"[a-z]+", "0", "42 été x", "t"},  // ASCII letters only; "é" is none
      {"x*", "0", "abc", ""},
  };
  for (const auto& c : cases) {
    const ExtractOperation op = prepare(c.pattern, c.group);
    // With a held diagnostic the next check would compare a diagnostic with a value, so stop here
    // and name the pattern.
    ASSERT_FALSE(op.held_diagnostic.has_value()) << c.pattern;
    EXPECT_EQ(apply_extraction(op, CellRef{c.text}), ExtractOutcome{ExtractValue{c.expected}})
        << c.pattern << " group " << c.group;
  }
}

TEST(TextExtract, NoMatchMissingAndOtherKinds) {
  const ExtractOperation plain = prepare("x", "0");
  // Without a declared substitute, the no-match outcome carries the text that was searched.
  EXPECT_EQ(apply_extraction(plain, CellRef{std::string_view("abc")}),
            ExtractOutcome{ExtractNoMatch{"abc"}});
  const ExtractOperation with_no_match = prepare("x", "0", OwnedCell{std::string("none")});
  // The outcome says which substitute is wanted and does not contain its text, "none".
  EXPECT_EQ(apply_extraction(with_no_match, CellRef{std::string_view("abc")}),
            ExtractOutcome{ExtractSubstitute::NoMatch});
  // A missing cell asks for the substitute even when none is declared.
  EXPECT_EQ(apply_extraction(plain, CellRef{Missing{}}),
            ExtractOutcome{ExtractSubstitute::Missing});

  // An integer cell is not turned into text for matching; it gives a diagnostic. The outcome is
  // kept in a variable because `d` refers into it.
  const ExtractOutcome typed = apply_extraction(plain, CellRef{std::int64_t{5}});
  const Diagnostic& d = std::get<Diagnostic>(typed);
  EXPECT_EQ(d.code, DiagnosticKind::StrCaseInput);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.SITE.derivation.source"});
  EXPECT_EQ(context_json(d), R"({"actual":"int","expected":"str","source":"USUBJID"})");
}

TEST(TextExtract, GroupsOutsideThePatternAreHeld) {
  // The contexts use the raw-string delimiter j because they contain )" themselves, which would
  // end a plain raw string early.
  const struct {
    std::string_view pattern;
    std::string_view group;
    std::string_view context;
  } cases[] = {
      {"(a)", "2", R"j({"group":2,"group_count":1,"pattern":"(a)"})j"},
      {"(a)", "-1", R"j({"group":-1,"group_count":1,"pattern":"(a)"})j"},
      {"a", "1", R"j({"group":1,"group_count":0,"pattern":"a"})j"},
      {"(a)", "99999999999999999999999",
       R"j({"group":99999999999999999999999,"group_count":1,"pattern":"(a)"})j"},
  };
  for (const auto& c : cases) {
    const ExtractOperation op = prepare(c.pattern, c.group);
    ASSERT_TRUE(op.held_diagnostic.has_value()) << c.group;
    const Diagnostic& d = *op.held_diagnostic;
    EXPECT_EQ(d.code, DiagnosticKind::ExtractGroup);
    EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.SITE.derivation.group"});
    // The group keeps all its digits in the context, even when it is too large for a 64-bit
    // integer.
    EXPECT_EQ(context_json(d), c.context);
    // The rejected number is not stored; the field stays at zero, so only `held_diagnostic` tells
    // this operation from a valid one for group 0.
    EXPECT_EQ(op.group, 0u);
    // Every cell, missing ones included, reports the held diagnostic.
    EXPECT_EQ(apply_extraction(op, CellRef{Missing{}}), ExtractOutcome{d});
    EXPECT_EQ(apply_extraction(op, CellRef{std::string_view("a")}), ExtractOutcome{d});
  }
  EXPECT_EQ(diagnostic_message(*prepare("(a)", "2").held_diagnostic),
            "group 2 is not a capture group of (a) (group count 1)");
  // Group 0 is the whole match, so it is valid even for a pattern without capture groups.
  EXPECT_FALSE(prepare("abc", "0").held_diagnostic.has_value());
}

TEST(TextExtract, InvalidPatternsAreHeldWithAReason) {
  // The first three patterns use constructs that are not allowed; the other four are broken
  // syntax. Both kinds end in the same diagnostic and differ only in the reason.
  const struct {
    std::string_view pattern;
    std::string_view reason;
  } cases[] = {
      {"(?=a)", "a lookahead is not allowed"},
      {"(?<=a)b", "a lookbehind is not allowed"},
      {R"((a)\1)", "a backreference is not allowed"},
      {"a\\", "a trailing backslash escapes nothing"},
      {"[ab", "a character class is never closed"},
      {"a{", "expected quantifier digit"},
      {"a)", "unexpected closing delimiter"},
  };
  for (const auto& c : cases) {
    const ExtractOperation op = prepare(c.pattern, "0");
    ASSERT_TRUE(op.held_diagnostic.has_value()) << c.pattern;
    const Diagnostic& d = *op.held_diagnostic;
    EXPECT_EQ(d.code, DiagnosticKind::RegexInvalidPattern);
    EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.SITE.derivation.pattern"});
    EXPECT_EQ(d.context.find("reason")->as_string(), c.reason) << c.pattern;
    EXPECT_EQ(d.context.find("pattern")->as_string(), c.pattern);
    EXPECT_EQ(d.context.size(), 2u);
    // No compiled expression exists here, so code that uses `regex` has to look at the held
    // diagnostic first.
    EXPECT_FALSE(op.regex.has_value());
  }
  // The message quotes the pattern but leaves out the reason, which is found only in the context.
  EXPECT_EQ(diagnostic_message(*prepare("(?=a)", "0").held_diagnostic),
            "the pattern '(?=a)' is not a valid regular expression");
}

TEST(TextExtract, MalformedDeclarationsAndLimitsAreRefused) {
  // None of these is an integer in the accepted form, so preparation fails outright. "-1" is well
  // formed and gets a held diagnostic instead.
  for (std::string_view group : {"", "-", "+1", "1a", " 1"}) {
    auto op = prepare_extract_operation("X", kPath, "a", group, std::nullopt, std::nullopt);
    ASSERT_FALSE(op.has_value()) << group;
    EXPECT_TRUE(std::holds_alternative<ExtractMalformed>(op.error()));
  }
  EXPECT_FALSE(prepare_extract_operation("", kPath, "a", "0", std::nullopt, std::nullopt));
  EXPECT_FALSE(prepare_extract_operation("X", "", "a", "0", std::nullopt, std::nullopt));

  // The repeat count is 2^32. The syntax is fine, so this is reported as a limit and not as an
  // invalid pattern.
  auto oversized =
      prepare_extract_operation("X", kPath, "a{4294967296}", "0", std::nullopt, std::nullopt);
  ASSERT_FALSE(oversized.has_value());
  const auto& limit = std::get<PortableRegexLimitError>(oversized.error());
  EXPECT_EQ(limit.resource, PortableRegexResource::Regex);
  // 10485760 is 10 * 1024 * 1024.
  EXPECT_EQ(limit.limit, 10485760u);
}

}  // namespace
}  // namespace quelt
