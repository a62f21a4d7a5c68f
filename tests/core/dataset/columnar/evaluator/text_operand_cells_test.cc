/*
 * Calls the per-value text functions directly, with no plan or frame, and checks case conversion,
 * decimal text and the substitutes and diagnostics of extraction. Small builders make the calls,
 * and decimal_text folds the possible outcomes into one string so that a table can hold values and
 * failures side by side. Diagnostics are compared as findings: kind, spec path and context.
 */
#include "core/dataset/columnar/evaluator/text_operand_cells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/ast/ast_node.h"
#include "core/calls/str_case_call.h"
#include "core/calls/str_decimal_call.h"
#include "core/dataset/columnar/evaluator/text_case.h"
#include "core/diagnostic/diagnostic_kind.h"
#include "support/call_fixture.h"

namespace quelt {
namespace {

using testing::Finding;
using testing::findings_of;
using K = DiagnosticKind;

TEST(TextCase, WorkedCases) {
  const AsciiSet defaults = default_case_delimiters();
  // Title raises each ASCII letter that follows anything but an ASCII letter, so the apostrophe,
  // the digit and the accented character all start a new word. Proper raises only after a
  // delimiter, and the defaults do not include the apostrophe: "O'neil". Sentence looks at the
  // first character alone, so a leading space leaves "hello" as it is. Non-ASCII letters never
  // change case. The literals are split because a hex escape would otherwise take in the following
  // C or b as another digit.
  const std::tuple<const char*, CaseMode, const char*> cases[] = {
      {"o'neil", CaseMode::Title, "O'Neil"},
      {"abc1def", CaseMode::Title, "Abc1Def"},
      {"McDONALD", CaseMode::Title, "Mcdonald"},
      {"\xC3\x89"
       "COLE normale",
       CaseMode::Title,
       "\xC3\x89"
       "Cole Normale"},
      {"hELLO wORLD", CaseMode::Sentence, "Hello world"},
      {" hello", CaseMode::Sentence, " hello"},
      {"jean-luc (dupont).o'neil", CaseMode::Proper, "Jean-Luc (Dupont).O'neil"},
      {"a\xC3\xA9"
       "b",
       CaseMode::Proper,
       "A\xC3\xA9"
       "b"},
      {"Mixed \xC3\xA9t\xC3\xA9", CaseMode::Upper, "MIXED \xC3\xA9T\xC3\xA9"},
      {"Mixed \xC3\x89T\xC3\x89", CaseMode::Lower, "mixed \xC3\x89t\xC3\x89"},
  };
  for (const auto& [input, to, expected] : cases) {
    EXPECT_EQ(apply_text_case(input, to, defaults), expected) << input;
  }
  for (const CaseMode to :
       {CaseMode::Upper, CaseMode::Lower, CaseMode::Sentence, CaseMode::Title, CaseMode::Proper}) {
    EXPECT_EQ(apply_text_case("", to, defaults), "");
  }
  // A declared upper-case letter never delimits (the character before is
  // compared in lower case); a lower-case one delimits for both cases.
  AsciiSet upper_x;
  upper_x.insert('X');
  EXPECT_EQ(apply_text_case("axb", CaseMode::Proper, upper_x), "Axb");
  AsciiSet lower_x;
  lower_x.insert('x');
  // The X is lowered to x and then delimits, so b is raised; the second x does the same for c.
  EXPECT_EQ(apply_text_case("aXbxc", CaseMode::Proper, lower_x), "AxBxC");
}

StrCaseCall case_call() {
  return *new_str_case_arguments("NAME", "columns.N.derive", CaseMode::Upper, AsciiSet{},
                                 std::nullopt);
}

TEST(TextOperandCells, CaseCells) {
  EXPECT_EQ(std::get<std::string>(case_text_cell(case_call(), std::string_view("ab"))), "AB");
  // A missing cell passes through as missing, whereas the integer below is refused with a
  // diagnostic on the source path.
  EXPECT_TRUE(std::holds_alternative<Missing>(case_text_cell(case_call(), Missing{})));
  EXPECT_EQ(findings_of({std::get<Diagnostic>(case_text_cell(case_call(), std::int64_t{3}))}),
            (std::vector<Finding>{{K::StrCaseInput, "columns.N.derive.source",
                                   R"({"actual":"int","expected":"str","source":"NAME"})"}}));
}

// The decimals and width are passed as text, so they can exceed any integer type. If the call
// cannot be built, std::get throws and the test fails there.
StrDecimalCall decimal_call(std::string_view decimals, std::optional<std::string_view> width) {
  return std::get<StrDecimalCall>(
      build_str_decimal_call("AVAL", "columns.C.derive", decimals, width, std::nullopt));
}

std::string decimal_text(const StrDecimalCall& call, const CellRef& cell) {
  const DecimalTextCell result = decimal_text_cell(call, cell);
  if (const auto* text = std::get_if<std::string>(&result)) return *text;
  if (std::holds_alternative<Missing>(result)) return "missing";
  if (std::holds_alternative<DecimalTextUnrenderable>(result)) return "unrenderable";
  if (std::holds_alternative<TextResourceError>(result)) return "memory limit";
  // What is left is a diagnostic, written as its path and context; the kind is dropped.
  return std::get<1>(findings_of({std::get<Diagnostic>(result)})[0]) + " " +
         std::get<2>(findings_of({std::get<Diagnostic>(result)})[0]);
}

TEST(TextOperandCells, DecimalCells) {
  const StrDecimalCall two = decimal_call("2", std::nullopt);
  const StrDecimalCall padded = decimal_call("1", "8");
  // The lowest int64 has no positive counterpart in its type, so its digits cannot come from plain
  // negation. 2.25 is an exact tie and goes away from zero to 2.3, padded to 8 characters.
  // "123456789.0" is longer than the width and is kept whole. A bool is not taken as a number.
  const std::tuple<const StrDecimalCall*, CellRef, const char*> cases[] = {
      {&two, std::int64_t{3}, "3.00"},
      {&two, std::int64_t{-3}, "-3.00"},
      // Integers keep every digit: 2^53 + 1 does not become 2^53.
      {&two, std::int64_t{9'007'199'254'740'993}, "9007199254740993.00"},
      {&two, std::numeric_limits<std::int64_t>::min(), "-9223372036854775808.00"},
      {&two, 2.675, "2.68"},
      {&two, Missing{}, "missing"},
      {&two, std::numeric_limits<double>::infinity(), "unrenderable"},
      {&padded, 2.25, "     2.3"},
      {&padded, std::int64_t{123456789}, "123456789.0"},
      {&two, std::string_view("3"),
       R"(columns.C.derive.source {"actual":"str","expected":"numeric","source":"AVAL"})"},
      {&two, true,
       R"(columns.C.derive.source {"actual":"bool","expected":"numeric","source":"AVAL"})"},
  };
  for (const auto& [call, cell, expected] : cases) {
    EXPECT_EQ(decimal_text(*call, cell), expected) << expected;
  }
}

TEST(TextOperandCells, DocumentSizesAreCheckedBeforeAllocating) {
  // Decimals or a width beyond one text value are the memory-limit failure,
  // found before any text is built.
  EXPECT_EQ(decimal_text(decimal_call("2147483647", std::nullopt), 1.5), "memory limit");
  EXPECT_EQ(decimal_text(decimal_call("2147483647", std::nullopt), std::int64_t{1}),
            "memory limit");
  // This count does not fit in 64 bits and must still give the same outcome, not a parse error.
  EXPECT_EQ(decimal_text(decimal_call("99999999999999999999999", std::nullopt), 1.5),
            "memory limit");
  // Two widths one apart end in different outcomes, so this pair fixes the exact boundary.
  EXPECT_EQ(decimal_text(decimal_call("1", "10737418240"), 1.5), "memory limit");
  EXPECT_EQ(decimal_text(decimal_call("1", "10737418241"), 1.5), "unrenderable");
}

TEST(TextOperandCells, SubstitutesAndUnmatchedPatterns) {
  const ExtractOperation extract =
      *prepare_extract_operation("AETERM", "columns.T.derive", "^([A-Z]+)", "1",
                                 OwnedCell{std::string("none")}, OwnedCell{std::int64_t{0}});
  // The handler name is matched exactly: "Missing" with a capital finds nothing and gives a
  // missing cell, just like a handler that was not declared. A substitute need not be text, as the
  // integer 0 shows.
  EXPECT_EQ(declared_substitute(extract, "missing"), OwnedCell{std::string("none")});
  EXPECT_EQ(declared_substitute(extract, "no_match"), OwnedCell{std::int64_t{0}});
  EXPECT_EQ(declared_substitute(extract, "Missing"), OwnedCell{Missing{}});
  const ExtractOperation bare = *prepare_extract_operation(
      "AETERM", "columns.T.derive", "^([A-Z]+)", "1", std::nullopt, std::nullopt);
  EXPECT_EQ(declared_substitute(bare, "missing"), OwnedCell{Missing{}});

  const ExtractOutcome no_match = ExtractNoMatch{"lower case"};
  // The raw string uses the delimiter j because the pattern itself contains a parenthesis followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(findings_of({*report_unmatched_pattern(bare, no_match)}),
            (std::vector<Finding>{{K::ExtractNoMatch, "columns.T.derive",
                                   R"j({"pattern":"^([A-Z]+)","value":"lower case"})j"}}));
  // An outcome that did match gives no diagnostic.
  EXPECT_FALSE(report_unmatched_pattern(bare, ExtractOutcome{ExtractValue{}}));
}

}  // namespace
}  // namespace quelt
