/*
 * Checks operations that count or cut text by character: the length of a cell, a substring by
 * start and length, and a numbered piece of text wrapped at word breaks. Each operation is
 * prepared from declared texts, which may be refused with a reason, and then applied to cells. A
 * cell gives a value, no value or a diagnostic, and one helper renders these as short strings so
 * that tables can compare them. Numbers too large for 64 bits are accepted at preparation and take
 * effect only when applied.
 */
#include "core/text/text_position.h"

#include <gtest/gtest.h>

#include "core/diagnostic/diagnostic_kind.h"
#include "core/diagnostic/message_template.h"
#include "core/json/json_value.h"
#include "core/text/text_chars.h"

namespace quelt {
namespace {

using Opt = std::optional<std::string_view>;
constexpr std::string_view kPositionPath = "columns.X.derivation";
// Above the 64-bit maximum, yet a valid positive integer, so the tests use it as a start, a length
// and a piece number.
constexpr std::string_view kTwenty9s = "99999999999999999999";

std::string position_context_json(const Diagnostic& d) {
  return to_compact_json(JsonValue::object(d.context));
}

// The result as a short text: the string, "<missing>", "<none>" or the
// diagnostic's kind name.
std::string show(const TextCellResult& result) {
  // "No value" and a missing cell are different results: the first is an alternative of the outer
  // variant, the second a value inside a cell.
  if (std::holds_alternative<NoValue>(result)) return "<none>";
  if (std::holds_alternative<Diagnostic>(result)) return "<diagnostic>";
  const auto& cell = std::get<OwnedCell>(result);
  if (std::holds_alternative<Missing>(cell)) return "<missing>";
  if (const auto* s = std::get_if<std::string>(&cell)) return *s;
  // Whatever is left has to be an integer; another kind makes std::get throw and fails the test.
  // The "<int ...>" wrapper keeps the number 0 apart from the text "0".
  return "<int " + std::to_string(std::get<std::int64_t>(cell)) + ">";
}

TEST(TextChars, CountsCharactersNotBytes) {
  // 40 + 3 + 33 gives 76 characters, while the three middle ones take 2, 3 and 4 bytes, for 82
  // bytes in all. The string is a named variable because the table keeps only a view of it.
  const std::string long_text = std::string(40, 'a') + "é€😀" + std::string(33, 'b');
  const struct {
    std::string_view text;
    std::uint64_t chars;
  } cases[] = {{"", 0}, {"é", 1}, {"abc", 3}, {"😀x", 2}, {long_text, 76}};
  for (const auto& c : cases) EXPECT_EQ(count_text_chars(c.text), c.chars) << c.text;
}

TEST(TextLength, CountsTextCellsAndRejectsOtherKinds) {
  const auto op = new_text_length_operation("TERM", kPositionPath, std::nullopt);
  ASSERT_TRUE(op.has_value());
  // Empty text has a length, zero; a missing cell has none and gives no value.
  EXPECT_EQ(show(text_length(*op, CellRef{std::string_view("")})), "<int 0>");
  EXPECT_EQ(show(text_length(*op, CellRef{std::string_view("é")})), "<int 1>");
  EXPECT_EQ(show(text_length(*op, CellRef{Missing{}})), "<none>");

  // Named because `d` refers into it; a reference taken from a temporary result would dangle.
  const auto result = text_length(*op, CellRef{std::int64_t{7}});
  const auto& d = std::get<Diagnostic>(result);
  EXPECT_EQ(d.code, DiagnosticKind::StrCaseInput);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.X.derivation.source"});
  EXPECT_EQ(position_context_json(d), R"({"actual":"int","expected":"str","source":"TERM"})");
  EXPECT_EQ(diagnostic_message(d),
            "columns.X.derivation.source reads a value of type int, which it does not accept");

  // The remaining cell kinds are refused too, each with its own word under "actual".
  const struct {
    CellRef cell;
    std::string_view word;
  } kinds[] = {{CellRef{2.5}, "float"},
               {CellRef{true}, "bool"},
               {CellRef{CalendarDate{2024, 1, 2}}, "date"},
               {CellRef{DateTime{}}, "datetime"}};
  for (const auto& k : kinds) {
    const auto r = text_length(*op, k.cell);
    EXPECT_EQ(std::get<Diagnostic>(r).context.find("actual")->as_string(), k.word);
  }

  // Both the source name and the path are required.
  EXPECT_FALSE(new_text_length_operation("", kPositionPath, std::nullopt).has_value());
  EXPECT_FALSE(new_text_length_operation("TERM", "", std::nullopt).has_value());
}

TEST(Substring, PreparationRefusals) {
  // The rows fix which refusal wins. A piece without a length asks for the length, and with
  // neither start nor piece the refusal says one of them is needed. Sign and form are separate:
  // "-3" is a proper integer that is not positive, while "-0", "+1" and "01" are not canonical.
  const struct {
    Opt start, length, piece;
    SubstringRefusal refusal;
  } cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, SubstringRefusal::StartOrPieceRequired},
      {std::nullopt, std::nullopt, "1", SubstringRefusal::LengthRequiredForPiece},
      {std::nullopt, "3", "0", SubstringRefusal::PieceNotPositive},
      {std::nullopt, "3", "-2", SubstringRefusal::PieceNotPositive},
      {std::nullopt, "3", "01", SubstringRefusal::NotCanonical},
      {std::nullopt, "0", "1", SubstringRefusal::LengthNotPositive},
      {std::nullopt, "x", "1", SubstringRefusal::NotCanonical},
      // `piece` beside `start` is refused before `start` is read.
      {"0", std::nullopt, "1", SubstringRefusal::StartBesidePiece},
      {"0", std::nullopt, std::nullopt, SubstringRefusal::StartNotPositive},
      {"-3", std::nullopt, std::nullopt, SubstringRefusal::StartNotPositive},
      {"-0", std::nullopt, std::nullopt, SubstringRefusal::NotCanonical},
      {"+1", std::nullopt, std::nullopt, SubstringRefusal::NotCanonical},
      {"", std::nullopt, std::nullopt, SubstringRefusal::NotCanonical},
      {"1", "-1", std::nullopt, SubstringRefusal::LengthNotPositive},
  };
  for (const auto& c : cases) {
    auto op = prepare_substring_operation("TERM", kPositionPath, c.start, c.length, c.piece,
                                          std::nullopt);
    // The "-" in the message stands for a start or length that the row leaves out.
    ASSERT_FALSE(op.has_value()) << c.start.value_or("-") << " " << c.length.value_or("-");
    EXPECT_EQ(op.error(), c.refusal) << c.start.value_or("-") << " " << c.length.value_or("-");
  }
  // An empty source is NotCanonical even though the start is valid.
  EXPECT_EQ(
      prepare_substring_operation("", kPositionPath, "1", std::nullopt, std::nullopt, std::nullopt)
          .error(),
      SubstringRefusal::NotCanonical);
}

TEST(Substring, RefusalDiagnostics) {
  // A bad start and a bad length share one kind, so the path and the expected text tell them
  // apart. The two missing-field refusals likewise share a kind and differ by field.
  const struct {
    SubstringRefusal refusal;
    DiagnosticKind kind;
    std::string_view path;
    std::string_view context;
  } cases[] = {
      {SubstringRefusal::StartNotPositive, DiagnosticKind::StrSubstrPosition,
       "columns.X.derivation.start", R"({"expected":"a positive integer start"})"},
      {SubstringRefusal::LengthNotPositive, DiagnosticKind::StrSubstrPosition,
       "columns.X.derivation.length", R"({"expected":"a positive integer length"})"},
      {SubstringRefusal::PieceNotPositive, DiagnosticKind::StrSubstrPiece,
       "columns.X.derivation.piece", R"({"expected":"a positive integer piece"})"},
      {SubstringRefusal::StartBesidePiece, DiagnosticKind::StrSubstrStartBesidePiece,
       "columns.X.derivation.start",
       R"({"class":"str_substr","field":"start","identifier":"start"})"},
      {SubstringRefusal::StartOrPieceRequired, DiagnosticKind::StrSubstrFieldRequired,
       "columns.X.derivation.start", R"({"class":"str_substr","field":"start"})"},
      {SubstringRefusal::LengthRequiredForPiece, DiagnosticKind::StrSubstrFieldRequired,
       "columns.X.derivation.length", R"({"class":"str_substr","field":"length"})"},
  };
  for (const auto& c : cases) {
    const auto d = substring_declaration_diagnostic(c.refusal, kPositionPath);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->code, c.kind);
    EXPECT_EQ(d->spec_paths, std::vector<std::string>{std::string(c.path)});
    EXPECT_EQ(position_context_json(*d), c.context);
  }
  // NotCanonical has no diagnostic, and neither has any refusal without a path, so callers must
  // handle an empty result.
  EXPECT_FALSE(substring_declaration_diagnostic(SubstringRefusal::NotCanonical, kPositionPath));
  EXPECT_FALSE(substring_declaration_diagnostic(SubstringRefusal::StartNotPositive, ""));
}

TEST(Substring, ByPosition) {
  // Positions start at 1 and count characters: start 2 with length 2 in "aé😀b" takes two
  // characters, which are six bytes. A length past the end is cut to the text, so 5 and 10 on
  // "abcdef" give "ef". A start past the last character gives missing, not empty text, and for an
  // empty text that is already so at start 1.
  const struct {
    std::string_view text;
    Opt start, length;
    std::string_view expected;
  } cases[] = {
      {"", "1", std::nullopt, "<missing>"},
      {"abcdef", "2", "3", "bcd"},
      {"abcdef", "5", "10", "ef"},
      {"abcdef", "6", std::nullopt, "f"},
      {"abcdef", "7", std::nullopt, "<missing>"},
      {"éa", "2", std::nullopt, "a"},
      {"aé😀b", "2", "2", "é😀"},
      // A start beyond 64 bits never finds its character; such a length
      // runs to the end of the text.
      {"abcdef", kTwenty9s, std::nullopt, "<missing>"},
      {"abcdef", "3", kTwenty9s, "cdef"},
  };
  for (const auto& c : cases) {
    auto op = prepare_substring_operation("TERM", kPositionPath, c.start, c.length, std::nullopt,
                                          std::nullopt);
    ASSERT_TRUE(op.has_value());
    // The message dereferences the start, so each row has to have one.
    EXPECT_EQ(show(apply_substring(*op, CellRef{c.text})), c.expected)
        << c.text << " start " << *c.start;
  }
}

TEST(Substring, ByPiece) {
  // With limit 10, the first ten characters of the first text end in the space after "quick"; the
  // piece drops that space and the next one begins at "brown". Trailing spaces alone make no
  // further piece, as "abc   " shows. The limit counts characters, so "été à" fits in 5 although
  // it takes eight bytes. The no-break space and U+3000 also separate words.
  const struct {
    std::string_view text;
    std::string_view length;
    std::vector<std::string_view> pieces;  // pieces 1, 2, ... then missing
  } cases[] = {
      {"the quick brown fox jumps", "10", {"the quick", "brown fox", "jumps"}},
      {"abcdefgh", "3", {"abc", "def", "gh"}},
      {"abc def", "3", {"abc", "def"}},
      {"abc   ", "3", {"abc"}},
      {"", "3", {}},
      // Leading whitespace stays in the piece; a word longer than the limit
      // is cut hard.
      {"  ab cd", "4", {"  ab", "cd"}},
      {"été à la mer", "5", {"été à", "la", "mer"}},
      {"a\u00A0b\u3000c", "2", {"a", "b", "c"}},
      {"no limit here", kTwenty9s, {"no limit here"}},
  };
  for (const auto& c : cases) {
    // Runs one number past the last piece, which must be missing; the empty text has no pieces, so
    // its first is missing already.
    for (std::size_t k = 1; k <= c.pieces.size() + 1; ++k) {
      const std::string piece = std::to_string(k);
      auto op = prepare_substring_operation("TERM", kPositionPath, std::nullopt, c.length, piece,
                                            std::nullopt);
      ASSERT_TRUE(op.has_value());
      // Pieces are numbered from 1 and the vector from 0, hence k - 1.
      const std::string_view expected = k <= c.pieces.size() ? c.pieces[k - 1] : "<missing>";
      EXPECT_EQ(show(apply_substring(*op, CellRef{c.text})), expected) << c.text << " piece " << k;
    }
  }
  auto huge = prepare_substring_operation("TERM", kPositionPath, std::nullopt, "3", kTwenty9s,
                                          std::nullopt);
  // A piece number beyond 64 bits is simply past the last piece.
  EXPECT_EQ(show(apply_substring(*huge, CellRef{std::string_view("abc")})), "<missing>");
}

TEST(Substring, SplitReportsPieceEndAndNextStart) {
  // The piece ends at 3 and the three spaces are skipped, so the next starts at 6. In the second
  // check no space is found within 4, so the word is cut there and both numbers are equal.
  EXPECT_EQ(split_text_piece("abc   def", 4), (TextPieceSplit{3, 6}));
  EXPECT_EQ(split_text_piece("abcdef", 4), (TextPieceSplit{4, 4}));
  EXPECT_EQ(split_text_piece("ab", 4), (TextPieceSplit{2, 2}));
  // The next start, 3, is the end of the text: the trailing space is consumed and nothing follows.
  EXPECT_EQ(split_text_piece("ab ", 2), (TextPieceSplit{2, 3}));
}

TEST(Substring, MissingAndNonTextCells) {
  // Declares "?" as the substitute for a missing cell.
  auto op = prepare_substring_operation("TERM", kPositionPath, "1", std::nullopt, std::nullopt,
                                        OwnedCell{std::string("?")});
  ASSERT_TRUE(op.has_value());
  // The result is "no value" and not "?", so putting the substitute in is left to the caller.
  EXPECT_EQ(show(apply_substring(*op, CellRef{Missing{}})), "<none>");
  // A date is not rendered as text and then cut; it is refused like other cells that hold no text.
  const auto r = apply_substring(*op, CellRef{CalendarDate{2024, 2, 29}});
  const auto& d = std::get<Diagnostic>(r);
  EXPECT_EQ(d.spec_paths, std::vector<std::string>{"columns.X.derivation.source"});
  EXPECT_EQ(position_context_json(d), R"({"actual":"date","expected":"str","source":"TERM"})");
}

}  // namespace
}  // namespace quelt
