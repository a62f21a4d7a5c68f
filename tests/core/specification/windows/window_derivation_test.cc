/*
 * Checks how a window operation node is lowered into a WindowDerivation, and which names that
 * derivation reads. LoweredWindowSpec decodes a specification from text and lowers the derivation
 * of its one column, and window_json flattens the result into one text to compare. The offset
 * parser is also called directly, and collect_window_reads also gets a derivation built by hand,
 * to reach inputs that are awkward to write as a specification.
 */
#include "core/specification/windows/window_derivation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "core/json/json_value.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

// A specification whose column X derives `window`.
struct LoweredWindowSpec {
  Specification spec;
  explicit LoweredWindowSpec(std::string_view window)
      : spec(testing::decode_specification_text(std::string(R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  AE: {path: ae.csv}
columns:
  - name: X
    derivation: )") + std::string(window) + "\n")) {}

  AstNodeId node() const { return spec.columns.at(0).derivation->node; }
  std::optional<WindowDerivation> lower() const { return bind_window_function(spec.tree, node()); }
};

JsonValue window_texts(const std::vector<std::string>& texts) {
  return JsonValue::array(json_string_array_from_texts(texts));
}

// A term reads as name, direction and then the placement of nulls, which is left off when the term
// sets neither first nor last: "AVAL desc last", but "ADT asc".
std::vector<std::string> window_term_texts(const std::vector<WindowTerm>& terms) {
  std::vector<std::string> texts;
  for (const WindowTerm& term : terms) {
    texts.push_back(term.variable + (term.descending ? " desc" : " asc") +
                    (term.nulls == NullsPlacement::First  ? " first"
                     : term.nulls == NullsPlacement::Last ? " last"
                                                          : ""));
  }
  return texts;
}

// The lowered window as compact JSON: the operation with its code and
// parts, the window, and each read with its path.
std::string window_json(const WindowDerivation& window) {
  // The expected texts have their keys in alphabetical order, group_by ahead of operation,
  // although operation is inserted first. The order of the inserts below therefore does not show.
  JsonObject object;
  object.insert("operation", window_texts({std::string(window.operation_name()),
                                           std::to_string(static_cast<int>(window.code()))}));
  object.insert("path", JsonValue::string(window.spec_path));
  // The operation is a variant, so at most one of these three blocks adds its parts; row_number
  // and rank add none.
  if (const auto* row_value = std::get_if<window_operation::RowValue>(&window.operation)) {
    object.insert("offset", JsonValue::integer(row_value->offset));
  }
  if (const auto* locf = std::get_if<window_operation::Locf>(&window.operation)) {
    object.insert("include_current", JsonValue::boolean(locf->include_current));
  }
  if (const auto* baseline = std::get_if<window_operation::BaselineFlag>(&window.operation)) {
    object.insert("inclusive", JsonValue::boolean(baseline->inclusive));
    // Written even when empty, unlike order_by. For a baseline the order ends up here, so its
    // expected text has no order_by key.
    object.insert("eligible_order", window_texts(window_term_texts(baseline->eligible_order)));
  }
  if (!window.group_by.empty()) object.insert("group_by", window_texts(window.group_by));
  if (!window.order_by.empty()) {
    object.insert("order_by", window_texts(window_term_texts(window.order_by)));
  }
  if (window.filter) {
    // A filter that fails to compile stays on the window with the violation in place of the
    // compiled form, so the key tells failure from absence.
    const bool failed = std::holds_alternative<ExpressionPolicyViolation>(window.filter->compiled);
    object.insert("filter", JsonValue::string(failed ? "failed" : "compiled"));
  }
  JsonArray reads;
  // The order of the reads is part of what is checked. Operands come first, then groups, then
  // order terms, except that a baseline puts its eligible order ahead of its groups.
  for (const WindowRead& read : collect_window_reads(window)) {
    reads.push_back(window_texts({std::string(read.name), read.path}));
  }
  object.insert("reads", JsonValue::array(std::move(reads)));
  return to_compact_json(JsonValue::object(std::move(object)));
}

TEST(WindowDerivation, LowersEachOperationWithItsReadsInOrder) {
  const std::string at = "columns.X.derivation";
  struct Case {
    std::string_view window;
    std::string expected;
  };
  // In the rank case AVAL is read once, through order_by: names in the filter are not listed as
  // reads. Method dense changes the code to 2 while the name stays rank. In the baseline case ADT
  // is the date and so leaves the order, but LBSEQ keeps the path order_by[1], its place as
  // written, not its place in the shortened list.
  const Case cases[] = {
      {"{row_number: {window: {group_by: [USUBJID, PARAMCD], order_by: [ADT]}}}",
       R"({"group_by":["USUBJID","PARAMCD"],"operation":["row_number","0"],"order_by":["ADT asc"],)"
       R"("path":")" + at + R"(.row_number","reads":[["USUBJID",")" + at +
           R"(.row_number.window.group_by[0]"],["PARAMCD",")" + at +
           R"(.row_number.window.group_by[1]"],["ADT",")" + at +
           R"(.row_number.window.order_by[0]"]]})"},
      {"{rank: {method: dense, window: {order_by: [{variable: AVAL, direction: desc, nulls: "
       "last}], filter: 'AVAL > 0'}}}",
       R"({"filter":"compiled","operation":["rank","2"],"order_by":["AVAL desc last"],"path":")" +
           at + R"(.rank","reads":[["AVAL",")" + at + R"(.rank.window.order_by[0]"]]})"},
      {"{row_value: {source: AVAL, offset: -2, window: {order_by: [ADT]}}}",
       R"({"offset":-2,"operation":["row_value","3"],"order_by":["ADT asc"],"path":")" + at +
           R"(.row_value","reads":[["AVAL",")" + at + R"(.row_value.source"],["ADT",")" + at +
           R"(.row_value.window.order_by[0]"]]})"},
      {"{locf: {source: AVAL, include_current: false, window: {order_by: [ADT]}}}",
       R"({"include_current":false,"operation":["locf","4"],"order_by":["ADT asc"],"path":")" +
           at + R"(.locf","reads":[["AVAL",")" + at + R"(.locf.source"],["ADT",")" + at +
           R"(.locf.window.order_by[0]"]]})"},
      {"{baseline_flag: {date: ADT, reference: TRTSDT, source: AVAL, inclusive: false, "
       "window: {group_by: [PARAMCD], order_by: [ADT, LBSEQ]}}}",
       R"({"eligible_order":["LBSEQ asc"],"group_by":["PARAMCD"],"inclusive":false,)"
       R"("operation":["baseline_flag","5"],"path":")" + at +
           R"(.baseline_flag","reads":[["ADT",")" + at + R"(.baseline_flag.date"],["TRTSDT",")" +
           at + R"(.baseline_flag.reference"],["AVAL",")" + at +
           R"(.baseline_flag.source"],["LBSEQ",")" + at +
           R"(.baseline_flag.window.order_by[1]"],["PARAMCD",")" + at +
           R"(.baseline_flag.window.group_by[0]"]]})"},
  };
  for (const Case& c : cases) {
    // The spec is a temporary that is gone after this statement, so the lowered window has to own
    // whatever window_json reads from it.
    const std::optional<WindowDerivation> lowered = LoweredWindowSpec(c.window).lower();
    ASSERT_TRUE(lowered.has_value()) << c.window;
    EXPECT_EQ(window_json(*lowered), c.expected) << c.window;
  }
}

TEST(WindowDerivation, OffsetTextsSaturateWhenTheyDoNotRead) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::string_view text;
    std::int64_t offset;
  };
  // Text that is no whole number in range goes to an extreme, and its first character picks which:
  // a leading minus gives the smallest value, anything else the largest. So "-x" gives the
  // smallest, while "+-3" gives the largest because it starts with a plus. Nothing is trimmed or
  // cut short: " 2" does not read as 2, nor "1.5" as 1.
  const Case cases[] = {
      {"1", 1},
      {"-1", -1},
      {"+7", 7},
      {"0", 0},
      {"9223372036854775807", kLargest},
      {"-9223372036854775808", kSmallest},
      {"9223372036854775808", kLargest},
      {"-9223372036854775809", kSmallest},
      {"", kLargest},
      {"-", kSmallest},
      {"+", kLargest},
      {"+-3", kLargest},
      {"1.5", kLargest},
      {"-x", kSmallest},
      {" 2", kLargest},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_offset_from_text(c.text), c.offset) << "'" << c.text << "'";
  }
  // The same rule through a whole specification, which shows that the offset reaches the parser
  // with its sign and all its digits.
  const std::optional<WindowDerivation> beyond =
      LoweredWindowSpec("{row_value: {source: AVAL, offset: -99999999999999999999, window: {order_by: "
                 "[ADT]}}}")
          .lower();
  ASSERT_TRUE(beyond.has_value());
  EXPECT_EQ(std::get<window_operation::RowValue>(beyond->operation).offset, kSmallest);
}

TEST(WindowDerivation, OnlyAWindowOperationNodeLowers) {
  const LoweredWindowSpec window("{row_number: {window: {order_by: [ADT]}}}");
  ASSERT_TRUE(window.lower().has_value());
  // A valid node of another form gives no value, which callers must tell apart from a window with
  // problems.
  const LoweredWindowSpec other("{source: {variable: AGE}}");
  EXPECT_FALSE(other.lower().has_value());
  // An id equal to the node count is one past the last node, so the lookup has to check the range
  // before it reads.
  EXPECT_FALSE(bind_window_function(window.spec.tree, static_cast<AstNodeId>(
                                                          window.spec.tree.nodes.size()))
                   .has_value());
}

TEST(WindowDerivation, ReadsPairWithTheirPathsAndDropTheSurplus) {
  WindowDerivation window;
  // Built by hand because names and paths are kept apart and paired by position: the source comes
  // first, then the groups.
  window.operation = window_operation::Locf{"AVAL", true};
  window.group_by = {"USUBJID"};
  // One path for two names: USUBJID has no partner and is left out rather than given an empty
  // path.
  window.read_paths = {"p.source"};
  EXPECT_EQ(collect_window_reads(window), (std::vector<WindowRead>{{"AVAL", "p.source"}}));
  // Now the paths outnumber the names, and p.extra is the one dropped, so the shorter side sets
  // the length.
  window.read_paths = {"p.source", "p.group", "p.extra"};
  EXPECT_EQ(collect_window_reads(window),
            (std::vector<WindowRead>{{"AVAL", "p.source"}, {"USUBJID", "p.group"}}));
}

}  // namespace
}  // namespace quelt
