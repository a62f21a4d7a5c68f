/*
 * Tests the values a run report draws from its data and its project: counts per column, column
 * positions looked up by name, and JSON objects for the observed function bindings. The profile
 * tests pass names, fields, buffers and row ranges to one function and compare its answer with
 * counts written by hand or taken cell by cell. The stop poll reaches that function through a
 * scope object, not as an argument. The binding test builds a small project whose index,
 * definitions and declared files must agree, then breaks that agreement in one place at a time and
 * expects no result.
 */
#include "adapters/run_outcome/report_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/json_wire/exact_json.h"
#include "core/dataset/columnar/buffers/column_buffer.h"
#include "core/function_definition/function_definition.h"
#include "core/project_preparation/prepared_project.h"
#include "support/column_cells.h"
#include "support/counting_stop_poll.h"

namespace quelt {
namespace {

// Writes the objects as one JSON array, so a comparison covers the order of the objects and of
// their keys as well as the values.
std::string objects_text(const JsonArray& objects) {
  std::string text;
  write_json_value(JsonValue::array(objects), text);
  return text;
}

// An expected profile holds the longest text in characters, the name, the missing cells and the
// rows counted, in that order. An integer column has no longest text (nullopt), whereas a text
// column whose counted cells are all missing has 0.
TEST(ReportRecords, ColumnProfiles) {
  const std::vector<ColumnField> fields = {{"TERM", ColumnKind::Str}, {"N", ColumnKind::Int}};
  std::vector<ColumnBuffer> columns;
  // "éé" takes four bytes and two characters.
  columns.push_back(testing::buffer_of({std::string("ab"), Missing{}, std::string("\xC3\xA9\xC3\xA9"),
                                        std::string("xyz"), Missing{}, std::string("")}));
  columns.push_back(testing::buffer_of(
      {std::int64_t{1}, Missing{}, std::int64_t{3}, Missing{}, Missing{}, std::int64_t{6}}));

  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<RowRange> ranges;
    std::vector<ColumnProfile> expected;
  };
  // Ranges are half open. {1, 3} covers rows 1 and 2, a missing cell and "éé", hence 1 missing of
  // 2 rows and a maximum of 2. {5, 4} adds nothing, so its length must not be taken as end minus
  // start. For N, {3, 6} covers two missing cells and a 6, hence 2 of 3, and a name asked for
  // twice is answered twice.
  const Case cases[] = {
      {"characters, not bytes",
       {"TERM"},
       {{1, 3}},
       {ColumnProfile{2, "TERM", 1, 2}}},
      {"a range ending before its start counts no row",
       {"TERM", "N"},
       {{0, 3}, {5, 4}},
       {ColumnProfile{2, "TERM", 1, 3}, ColumnProfile{std::nullopt, "N", 1, 3}}},
      {"a text column without text cells", {"TERM"}, {{4, 5}}, {ColumnProfile{0, "TERM", 1, 1}}},
      {"one name twice", {"N", "N"}, {{3, 6}},
       {ColumnProfile{std::nullopt, "N", 2, 3}, ColumnProfile{std::nullopt, "N", 2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(profile_report_columns(c.names, fields, columns, 6, c.ranges), c.expected);
  }

  // Long texts count their characters past the first eight bytes too,
  // wherever the multi-byte ones lie.
  for (const std::string& long_text : {std::string("abcdefgh\xC3\xA9ij"), std::string("\xC3\xA9" "abcdefghi"),
                                      std::string("abcdefghijklmnop\xC3\xA9")}) {
    // One buffer is enough although the fields list two columns: TERM is the first field, so
    // profiling it needs the first buffer alone.
    const std::vector<ColumnBuffer> long_column{testing::buffer_of({long_text})};
    const std::vector<std::string> name = {"TERM"};
    const std::vector<RowRange> row = {{0, 1}};
    const auto profiled = profile_report_columns(name, fields, long_column, 1, row);
    ASSERT_TRUE(profiled.has_value());
    // Each text holds a single two-byte character, so it has one character fewer than bytes: 12
    // bytes give 11, 11 give 10 and 18 give 17. The second literal is split after its escape
    // because a hex escape would otherwise swallow the letters a to f as digits.
    EXPECT_EQ(profiled->front().text_max_chars, long_text.size() - 1) << long_text;
  }

  // A range that ends past the row count is refused as a whole: {4, 7} over 6 rows is not cut down
  // to {4, 6}.
  const std::vector<std::string> term = {"TERM"};
  const std::vector<std::string> unknown = {"AGE"};
  const std::vector<RowRange> past_the_end = {{4, 7}};
  const std::vector<RowRange> all = {{0, 6}};
  EXPECT_FALSE(profile_report_columns(term, fields, columns, 6, past_the_end));
  EXPECT_FALSE(profile_report_columns(unknown, fields, columns, 6, all));
  // A field without its buffer.
  EXPECT_FALSE(profile_report_columns(term, fields, std::span(columns).first(0), 6, all));
}

// Typed buffers are profiled a validity word at a time and skip texts too
// short in bytes to be the longest; the same cells held as owned cells are
// read one by one. Both must agree with a count over the cells, on ranges
// that start and end inside validity words.
TEST(ReportRecords, ColumnProfilesOfTypedAndOwnedBuffersAgree) {
  // Missing cells recur every 7 and every 11 rows. Neither step divides a power of two, so the
  // gaps fall on different bits from one validity word to the next.
  const std::uint64_t rows = 300;
  std::vector<OwnedCell> texts;
  std::vector<OwnedCell> floats;
  for (std::uint64_t row = 0; row < rows; ++row) {
    // Row 200 holds the most characters; rows 150 and 250 more bytes but
    // fewer characters.
    std::string text = row == 200 ? std::string(7, 'x')
                       : row % 100 == 50 ? std::string("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9")
                                         : std::string(row % 5, 'a');
    // Row 200 leaves 4 when divided by 7, so its text survives and its 7 characters are the
    // maximum of the full range.
    texts.push_back(row % 7 == 3 ? OwnedCell(Missing{}) : OwnedCell(std::move(text)));
    floats.push_back(row % 11 == 0 ? OwnedCell(Missing{}) : OwnedCell(static_cast<double>(row)));
  }
  const std::vector<ColumnField> fields = {{"TERM", ColumnKind::Str}, {"X", ColumnKind::Float}};
  const std::vector<std::string> names = {"TERM", "X"};
  // The first set includes row 200 and expects 7 characters. The next three avoid that row and
  // expect 4, and the empty {5, 5} expects 0 characters and 0 rows.
  const std::vector<std::vector<RowRange>> range_sets = {
      {{0, rows}}, {{3, 61}, {70, 190}}, {{130, 199}}, {{64, 128}, {201, 299}}, {{5, 5}}};
  for (const bool owned : {false, true}) {
    std::vector<ColumnBuffer> columns;
    for (const std::vector<OwnedCell>* cells : {&texts, &floats}) {
      columns.push_back(owned ? ColumnBuffer(column_storage::Owned{*cells})
                              : testing::buffer_of(*cells));
    }
    // Without this check both passes might run over the same kind of buffer, and their agreement
    // would show nothing.
    ASSERT_EQ(columns[0].variant(), owned ? BufferVariant::Owned : BufferVariant::Text);
    for (const std::vector<RowRange>& ranges : range_sets) {
      // The text maximum starts at 0 and not at nullopt, because a text column has a maximum even
      // when no row is counted.
      std::vector<ColumnProfile> expected = {ColumnProfile{0, "TERM", 0, 0},
                                             ColumnProfile{std::nullopt, "X", 0, 0}};
      for (const RowRange& range : ranges) {
        for (std::uint64_t row = range.start; row < range.end; ++row) {
          const auto* text = std::get_if<std::string>(&texts[row]);
          if (text == nullptr) ++expected[0].missing;
          // The count comes from how the rows were filled, not from decoding: rows ending in 50
          // hold four two-byte characters, and the others are plain ASCII, where bytes and
          // characters are equal in number.
          const std::uint64_t characters =
              text == nullptr ? 0 : (row % 100 == 50 ? 4 : text->size());
          expected[0].text_max_chars = std::max(*expected[0].text_max_chars, characters);
          if (std::holds_alternative<Missing>(floats[row])) ++expected[1].missing;
        }
        expected[0].rows += range.end - range.start;
        expected[1].rows += range.end - range.start;
      }
      SCOPED_TRACE(::testing::Message() << "owned " << owned << ", from row " << ranges[0].start);
      EXPECT_EQ(profile_report_columns(names, fields, columns, rows, ranges), expected);
    }
  }
}

// Two columns of 40,000 rows in two ranges: each asks the poll before its
// pass and twice within it (once per 16,384 rows, across the ranges); a
// stop at any question is a failure.
TEST(ReportRecords, ColumnProfilesAskTheStopPollWithinAColumn) {
  const std::uint64_t rows = 40'000;
  std::vector<OwnedCell> texts;
  std::vector<OwnedCell> numbers;
  for (std::uint64_t row = 0; row < rows; ++row) {
    texts.push_back(row % 3 == 0 ? OwnedCell(Missing{}) : OwnedCell(std::string("ab")));
    numbers.push_back(row % 7 == 0 ? OwnedCell(Missing{}) : OwnedCell(static_cast<std::int64_t>(row)));
  }
  const std::vector<ColumnField> fields = {{"TERM", ColumnKind::Str}, {"N", ColumnKind::Int}};
  std::vector<ColumnBuffer> columns;
  columns.push_back(testing::buffer_of(texts));
  columns.push_back(testing::buffer_of(numbers));
  const std::vector<std::string> names = {"TERM", "N"};
  const std::vector<RowRange> ranges = {{0, 20'000}, {20'000, rows}};
  // Taken with no scope of this test open, this result is what the polled run below must
  // reproduce.
  const auto plain = profile_report_columns(names, fields, columns, rows, ranges);
  // Row 0 is missing in both columns. The multiples of 3 below 40,000 number 39,999 / 3 + 1 =
  // 13,334, and those of 7 number 5,714 + 1 = 5,715.
  ASSERT_TRUE(plain.has_value());
  // Ranges that end inside a word of validity bits count each missing cell once.
  EXPECT_EQ((*plain)[0].missing, 13'334u);
  EXPECT_EQ((*plain)[1].missing, 5'715u);
  // This limit is never reached, so the poll just counts the questions.
  testing::CountingStopPoll never(UINT64_MAX);
  {
    const StopPollScope scope(&never);
    EXPECT_EQ(profile_report_columns(names, fields, columns, rows, ranges), plain);
  }
  // 40,000 rows pass 16,384 twice, which makes 1 + 2 = 3 questions for a column and 6 for both.
  ASSERT_EQ(never.asked, 6u);
  // Stops at each of the six questions in turn. The count must equal the stopping question, which
  // shows that nothing more is asked once a stop was answered.
  for (std::uint64_t stop_from = 1; stop_from <= never.asked; ++stop_from) {
    testing::CountingStopPoll poll(stop_from);
    const StopPollScope scope(&poll);
    EXPECT_FALSE(profile_report_columns(names, fields, columns, rows, ranges)) << stop_from;
    EXPECT_EQ(poll.asked, stop_from);
  }
}

TEST(ReportRecords, ColumnPositionsByName) {
  const std::vector<std::string> columns = {"STUDYID", "USUBJID", "AGE", "AGE"};
  const std::vector<std::string> names = {"AGE", "STUDYID", "AGE"};
  // AGE stands at positions 2 and 3. The first match wins, and a repeated name gets the same
  // position again.
  EXPECT_EQ(column_positions_by_name(names, columns), (std::vector<std::uint64_t>{2, 0, 2}));
  // One unknown name fails the whole lookup, although AGE alone would be found.
  const std::vector<std::string> unknown = {"AGE", "SEX"};
  EXPECT_EQ(column_positions_by_name(unknown, columns),
            std::unexpected(ReportRecordFailure{}));
}

FunctionDefinition project_function(std::string name,
                                    std::vector<std::pair<HostLanguage, std::string>> callables) {
  FunctionDefinition definition;
  definition.name.text = std::move(name);
  for (auto& [language, callable] : callables) {
    ImplementationEntry entry;
    entry.language = language;
    entry.callable = std::move(callable);
    definition.implementations.push_back(std::move(entry));
  }
  return definition;
}

// Two function files, the second declared third in the project file (the
// second entry failed to load).
PreparedProject two_function_project(std::optional<HostLanguage> language) {
  // function_positions leads from a loaded function to its entry among the declared files.
  // Function 1, egfr, has position 2 and so the path functions/egfr.yaml; using 1 directly would
  // name the broken file.
  PreparedProject project;
  project.members.language = language;
  project.members.functions = std::vector<FunctionDefinition>{
      project_function("bmi", {{HostLanguage::Python, "stats.bmi"}, {HostLanguage::R, "stats::bmi"}}),
      project_function("egfr", {{HostLanguage::Python, "renal.egfr"}})};
  project.index.function_names = {"bmi", "egfr"};
  project.index.function_positions = {0, 2};
  std::vector<FunctionPathEntry> declared(3);
  declared[0].path.text = "functions/bmi.yaml";
  declared[1].path.text = "functions/broken.yaml";
  declared[2].path.text = "functions/egfr.yaml";
  project.environment.functions = std::move(declared);
  return project;
}

TEST(ReportRecords, BindingObservationObjects) {
  // The number in an observation is the function's index among the loaded ones. The objects keep
  // the order given here, and the two observations of function 0 are not merged.
  const std::vector<BindingObservation> observations = {{1, BindingOutcome::Rejected},
                                                        {0, BindingOutcome::Bound},
                                                        {0, BindingOutcome::Interrupted}};
  const PreparedProject r_project = two_function_project(HostLanguage::R);
  // egfr has no R entry, so its call is empty; the Python callable does not stand in for it.
  const auto objects = binding_observation_json(r_project, observations);
  ASSERT_TRUE(objects.has_value());
  EXPECT_EQ(objects_text(*objects),
            R"([{"call":"","function":"egfr","outcome":"rejected","source":"functions/egfr.yaml"},)"
            R"({"call":"stats::bmi","function":"bmi","outcome":"bound","source":"functions/bmi.yaml"},)"
            R"({"call":"stats::bmi","function":"bmi","outcome":"interrupted",)"
            R"("source":"functions/bmi.yaml"}])");

  // Without a host language no callable is named, whatever the function has.
  const PreparedProject no_host = two_function_project(std::nullopt);
  const std::vector<BindingObservation> attempted = {{0, BindingOutcome::Attempted}};
  EXPECT_EQ(objects_text(*binding_observation_json(no_host, attempted)),
            R"([{"call":"","function":"bmi","outcome":"attempted","source":"functions/bmi.yaml"}])");

  // The index now says "gfr" where the definition still says "egfr". The two names must match, or
  // no object is written.
  PreparedProject renamed = two_function_project(HostLanguage::Python);
  renamed.index.function_names[1] = "gfr";
  PreparedProject without_functions = two_function_project(HostLanguage::Python);
  without_functions.members.functions.reset();
  // Cutting the declared files to two leaves positions 0 and 1, so egfr's position 2 points past
  // the end.
  PreparedProject without_file = two_function_project(HostLanguage::Python);
  without_file.environment.functions->resize(2);
  const std::vector<BindingObservation> second = {{1, BindingOutcome::Bound}};
  // Two functions take the indexes 0 and 1, so 2 is the first one out of range.
  const std::vector<BindingObservation> out_of_range = {{2, BindingOutcome::Bound}};
  EXPECT_FALSE(binding_observation_json(renamed, second));
  EXPECT_FALSE(binding_observation_json(without_functions, attempted));
  EXPECT_FALSE(binding_observation_json(without_file, second));
  EXPECT_FALSE(binding_observation_json(r_project, out_of_range));
}

}  // namespace
}  // namespace quelt
