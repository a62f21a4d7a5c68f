/*
 * Turns short YAML fragments into codelist sources and checks which terminology problems they
 * raise. Each fragment passes through decode_source, the sources go to check_codelist_terminology
 * as one list, and the returned issues are compared as a whole vector, so their order and number
 * count as much as their content. Positions in an issue are zero-based. The last test skips the
 * fragments and calls compare_codelist_values on pairs of cells.
 */
#include "core/codelist_source/codelist_terminology.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/codelist_source/codelist_file.h"
#include "support/normalised_document.h"

namespace quelt {
namespace {

using P = TerminologyProblem;

// The header lands at the top level between the fixed preamble and the codelists key, so a
// non-empty header must end with its own newline. The codelists text must be indented to nest
// under that key. A failure yields an empty source, which lets the remaining cases of a table
// still run.
CodelistSource decode_source(std::string_view header, std::string_view codelists) {
  const std::string text = "quelt: '1.0'\ntype: codelists\n" + std::string(header) +
                           "codelists:\n" + std::string(codelists);
  const std::optional<Document> document =
      testing::normalised_document(text, DocumentClass::CodelistFile);
  if (!document) return {};
  auto decoded = decode_codelist_file(*document);
  EXPECT_TRUE(decoded.has_value()) << text;
  if (!decoded) return {};
  return std::move(decoded->source);
}

constexpr std::string_view kStandard =
    "standard: {name: CDISC/NCI, publishing_set: SDTM, version: '2024-03-29'}\n";

// Takes the item last, although TerminologyIssue holds it second, so that an issue about a
// codelist as a whole can leave it out. No item and item 0 are different results.
TerminologyIssue issue(P problem, std::uint64_t source, std::uint64_t codelist,
                       std::optional<std::uint64_t> item = std::nullopt) {
  return TerminologyIssue{problem, item, source, codelist};
}

struct TerminologyCase {
  const char* name;
  std::string_view header;
  std::string_view codelists;
  std::vector<TerminologyIssue> expected;
};

TEST(CodelistTerminology, ChecksEachCodelistInOrder) {
  // Item issues name the offending position: of the integers 1, 2.0, 2.5 only item 2 fails, and in
  // 2, 2.0 the repeat is item 1, not its first holder. A misfit doesn't stop the duplicate check:
  // in Y, 1, Y item 1 has the wrong type and item 2 is still a duplicate. Partial decodes and
  // partial ranks give one issue per codelist, decodes first.
  const std::vector<TerminologyCase> cases = {
      {"a sound codelist", kStandard,
       "  - {id: NY, name: No Yes, data_type: text, extensible: true, format_name: $NY,\n"
       "     items: [{value: Y, decode: 'Yes'}, {value: N, decode: 'No'},\n"
       "             {value: U, decode: Unknown, extended: true}]}\n",
       {}},
      {"text format without $", "",
       "  - {id: SEX, name: Sex, data_type: text, format_name: SEX, items: []}\n", {issue(P::FormatNameMismatch, 0, 0)}},
      {"integer format with $", "",
       "  - {id: AGEU, name: Age unit, data_type: integer, format_name: $AGEU, items: []}\n",
       {issue(P::FormatNameMismatch, 0, 0)}},
      {"float without format name", "",
       "  - {id: DOSE, name: Dose, data_type: float, items: [{value: 1.5}]}\n", {}},
      {"neither items nor external", "",
       "  - {id: X, name: X, data_type: text}\n", {issue(P::ItemsAndExternal, 0, 0)}},
      {"both items and external", "",
       "  - {id: X, name: X, data_type: text, items: [{value: a}],\n"
       "     external: {dictionary: MEDDRA, version: '26.0'}}\n",
       {issue(P::ItemsAndExternal, 0, 0)}},
      {"integer codelist: 2.0 fits, 2.5 does not", "",
       "  - {id: N, name: N, data_type: integer, items: [{value: 1}, {value: 2.0}, {value: 2.5}]}\n",
       {issue(P::ItemValueType, 0, 0, 2)}},
      {"integer codelist: 2 and 2.0 are one value", "",
       "  - {id: N, name: N, data_type: integer, items: [{value: 2}, {value: 2.0}]}\n",
       {issue(P::DuplicateItemValue, 0, 0, 1)}},
      {"text codelist: 1 does not fit and is no duplicate of Y", "",
       "  - {id: T, name: T, data_type: text, items: [{value: Y}, {value: 1}, {value: Y}]}\n",
       {issue(P::ItemValueType, 0, 0, 1), issue(P::DuplicateItemValue, 0, 0, 2)}},
      {"text codelist: 1 and 1.0 differ", "",
       "  - {id: T, name: T, data_type: text, items: [{value: 1}, {value: 1.0}]}\n",
       {issue(P::ItemValueType, 0, 0, 0), issue(P::ItemValueType, 0, 0, 1)}},
      {"decodes on some items: one problem", "",
       "  - {id: T, name: T, data_type: text,\n"
       "     items: [{value: a, decode: A}, {value: b}, {value: c}]}\n",
       {issue(P::PartialDecodes, 0, 0)}},
      {"ranks on some items, then decodes", "",
       "  - {id: T, name: T, data_type: text,\n"
       "     items: [{value: a, rank: 1}, {value: b, decode: B}]}\n",
       {issue(P::PartialDecodes, 0, 0), issue(P::PartialRanks, 0, 0)}},
      {"extension without standard, with alias", "",
       "  - {id: T, name: T, data_type: text, extensible: true,\n"
       "     items: [{value: a, extended: true, alias: C1}]}\n",
       {issue(P::ExtensionNotAllowed, 0, 0, 0), issue(P::ExtendedAlias, 0, 0, 0)}},
      {"extension of a closed codelist", kStandard,
       "  - {id: T, name: T, data_type: text, extensible: false,\n"
       "     items: [{value: a, extended: true}]}\n",
       {issue(P::ExtensionNotAllowed, 0, 0, 0)}},
      {"an empty item list", "", "  - {id: T, name: T, data_type: text, items: []}\n", {}},
      {"repeated id and name in one source, issues in codelist order", "",
       "  - {id: T, name: T, data_type: text, items: []}\n"
       "  - {id: T, name: T, data_type: text}\n",
       {issue(P::DuplicateId, 0, 1), issue(P::DuplicateName, 0, 1),
        issue(P::ItemsAndExternal, 0, 1)}},
  };
  for (const TerminologyCase& c : cases) {
    // Each case is checked alone, so the source position is 0 throughout and ids such as T can
    // recur between cases without clashing.
    const std::vector<CodelistSource> sources = {decode_source(c.header, c.codelists)};
    EXPECT_EQ(check_codelist_terminology(sources), c.expected) << c.name;
  }
}

TEST(CodelistTerminology, IdentifiersAndNamesAreUniqueAcrossSources) {
  const std::vector<CodelistSource> sources = {
      decode_source("", "  - {id: SEX, name: Sex, data_type: text, items: []}\n"),
      decode_source("", "  - {id: RACE, name: Race, data_type: text, items: []}\n"
                        "  - {id: SEX, name: Sex2, data_type: text, items: []}\n"
                        "  - {id: SEX2, name: Sex, data_type: text, items: []}\n"),
  };
  // The first holder isn't reported. Source 1 repeats the id SEX at codelist 1 and the name Sex at
  // codelist 2. Ids and names are tracked apart, so codelist 1, whose name Sex2 is new, raises the
  // id issue alone.
  EXPECT_EQ(check_codelist_terminology(sources),
            (std::vector<TerminologyIssue>{issue(P::DuplicateId, 1, 1),
                                           issue(P::DuplicateName, 1, 2)}));
}

TEST(CodelistTerminology, ValueOrderOfTheDuplicateCheck) {
  struct OrderCase {
    const char* name;
    bool first_numeric;
    OwnedCell first;
    bool second_numeric;
    OwnedCell second;
    std::strong_ordering expected;
  };
  // The flag decides before the values do: an unflagged 9 sorts before a flagged 1. With both
  // flags set, 1 and 1.0 are equal. The kind of cell outranks its value, so the date 9999-12-31
  // comes before a date-time in year 1, and true comes after 1e300.
  const std::vector<OrderCase> cases = {
      {"flag first", false, std::int64_t{9}, true, std::int64_t{1}, std::strong_ordering::less},
      {"numeric: int and float one value", true, std::int64_t{1}, true, 1.0,
       std::strong_ordering::equal},
      {"text: int before float", false, 5.0, false, std::int64_t{1},
       std::strong_ordering::greater},
      {"missing first", false, Missing{}, false, std::string(""), std::strong_ordering::less},
      {"missing equals missing", true, Missing{}, true, Missing{}, std::strong_ordering::equal},
      {"bools", false, false, false, true, std::strong_ordering::less},
      {"bool after numbers", true, true, true, 1e300, std::strong_ordering::greater},
      {"str bytes", false, std::string("ab"), false, std::string("abc"),
       std::strong_ordering::less},
      {"dates before date-times", false, CalendarDate{9999, 12, 31}, false,
       DateTime{CalendarDate{1, 1, 1}}, std::strong_ordering::less},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(compare_codelist_values(c.first_numeric, c.first, c.second_numeric, c.second),
              c.expected)
        << c.name;
  }
}

}  // namespace
}  // namespace quelt
