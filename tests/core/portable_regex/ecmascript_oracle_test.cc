// Compares matching with a table of expected results produced by an
// independent implementation of the same pattern grammar (ECMAScript RegExp
// in Unicode mode).
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_text.h"
#include "core/portable_regex/portable_regex.h"

namespace quelt {
namespace {

// The table writes control bytes and "%" as %HH.
std::string decode_field(std::string_view field) {
  // A "%" counts as an escape when two more characters follow it inside the field, so "%0A"
  // becomes one line feed byte, while a "%" among the last two characters is copied as it stands.
  // Two characters that do not start with a hex digit make std::stoi throw.
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '%' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16));
      // Skips the two digits; the loop's own increment then passes the "%".
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Keeps empty fields, including a last one after a trailing tab, so the column counts asserted in
// the test are exact. The result has at least one element, which makes reading fields[0] valid for
// any line.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    // Without a further tab the count is npos minus start, which substr cuts to the rest of the
    // line.
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// No match gives "-", which stays distinct from an empty match such as "0-0".
std::string spans_text(const PortableRegex& regex, std::string_view text) {
  std::string out;
  for (const auto& span : find_all_match_spans(regex, text)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(span.start) + "-" + std::to_string(span.end);
  }
  return out.empty() ? "-" : out;
}

// Offsets come from pointer subtraction, so the groups must be views into the very buffer that
// text refers to. A group that took part but matched nothing prints equal ends such as "3-3", not
// "unset".
std::string captures_text(const PortableRegex& regex, std::string_view text) {
  const auto captures = first_match_captures(regex, text);
  if (!captures) return "-";
  std::string out;
  for (const auto& group : *captures) {
    if (!out.empty()) out += ' ';
    if (!group) {
      out += "unset";
    } else {
      const auto start = static_cast<std::size_t>(group->data() - text.data());
      out += std::to_string(start) + "-" + std::to_string(start + group->size());
    }
  }
  return out;
}

// Patterns the other implementation accepts and this one refuses as too
// large: the engine counts repetitions only up to 1000.
const std::set<std::string> kBeyondEngineCounts = {"x{1001}", "(?:ab){2000}", "x{2,5000}",
                                                   "(?:a{100}){100}"};

TEST(PortableRegexOracle, AgreesWithEcmascriptUnicodeMode) {
  std::ifstream in(std::string(QUELT_FIXTURES) + "/portable_regex/ecmascript_matches.tsv",
                   std::ios::binary);
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  std::size_t rows = 0;
  std::set<std::string> narrowed;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto fields = split_tabs(line);
    // Decoding comes after the split, so a tab written as %09 inside a pattern cannot be taken for
    // a column separator.
    const std::string pattern = decode_field(fields.at(1));
    const auto compiled = compile_portable_regex(pattern);
    ++rows;
    if (fields[0] == "refuse") {
      ASSERT_EQ(fields.size(), 2u) << line;
      ASSERT_FALSE(compiled.has_value()) << "accepted: " << pattern;
      // A refusal for size would not do here: the pattern has to be turned down as outside the
      // grammar.
      EXPECT_TRUE(std::holds_alternative<PortableRegexSyntaxError>(compiled.error()))
          << pattern << ": " << testing::error_text(compiled.error());
      continue;
    }
    ASSERT_EQ(fields.size(), 6u) << line;
    ASSERT_EQ(fields[0], "match") << line;
    // A "match" row may fail to compile only for a listed pattern, and only with the size limit as
    // its error.
    if (!compiled) {
      EXPECT_TRUE(kBeyondEngineCounts.contains(pattern))
          << pattern << ": " << testing::error_text(compiled.error());
      EXPECT_EQ(testing::error_text(compiled.error()), "limit regex_size 10485760") << pattern;
      narrowed.insert(pattern);
      continue;
    }
    const std::string text = decode_field(fields[2]);
    EXPECT_EQ(spans_text(*compiled, text), fields[3])
        << "pattern " << fields[1] << " text " << fields[2];
    EXPECT_EQ(captures_text(*compiled, text), fields[4])
        << "pattern " << fields[1] << " text " << fields[2];
    EXPECT_EQ(matches_whole_text(*compiled, text) ? "yes" : "no", fields[5])
        << "pattern " << fields[1] << " text " << fields[2];
  }
  // An emptied or truncated table would otherwise pass without comparing anything.
  EXPECT_GT(rows, 1000u);
  // Checks the list in the other direction too: a listed pattern that starts to compile, or
  // disappears from the table, is missing from narrowed and fails here.
  EXPECT_EQ(narrowed, kBeyondEngineCounts);
}

}  // namespace
}  // namespace quelt
