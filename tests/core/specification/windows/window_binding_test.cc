/*
 * Checks how a lowered window operation is bound to the columns of a scope, where names become
 * column ids or problems become findings. WindowSpec decodes a specification from text and lowers
 * the derivation of its one column, and the builder declares the columns and makes the scope.
 * bind_window takes both and answers with a BoundWindow or with WindowReported, while the findings
 * gather in the scope. So each case looks at two places, the outcome and scope.findings.
 */
#include "core/specification/finding_cause.h"
#include "core/specification/windows/window_binding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/ast/specification.h"
#include "support/fake_binder_services.h"
#include "support/finding_details.h"
#include "support/front_end_report.h"

namespace quelt {
namespace {

using testing::BindingContextBuilder;
using testing::finding_details;

// A specification whose column X derives `window`.
struct WindowSpec {
  Specification spec;
  // `window` is pasted straight after `derivation: `, so it has to be a YAML value that fits
  // there, such as a mapping in braces.
  explicit WindowSpec(std::string_view window)
      : spec(testing::decode_specification_text(std::string(R"(quelt: "1.0"
type: spec
domain: ADSL
input:
  AE: {path: ae.csv}
columns:
  - name: X
    derivation: )") + std::string(window) + "\n")) {}

  WindowDerivation lower() const {
    std::optional<WindowDerivation> lowered =
        bind_window_function(spec.tree, spec.columns.at(0).derivation->node);
    // An EXPECT because the ASSERT macros work only in functions returning void. The empty
    // derivation returned below keeps a failed lowering from dereferencing an empty optional.
    EXPECT_TRUE(lowered.has_value());
    return lowered ? std::move(*lowered) : WindowDerivation{};
  }
};

// Scope columns USUBJID 0 (str), PARAMCD 1 (str), ADT 2 (date), TRTSDT 3
// (datetime), AVAL 4 (float); LATE is no column of the scope.
void declare_columns(BindingContextBuilder& builder) {
  // The number is a type code, not the id. The ids 0 to 4 match the order of these calls, so
  // reordering them would upset the expected texts below.
  builder.type("USUBJID", 0).type("PARAMCD", 0).type("ADT", 3).type("TRTSDT", 4).type("AVAL", 2);
}

// "op 1 operands groups 0 order 4d filter" reads as no operands, grouped by column 0, ordered by
// column 4 descending. The filter shows just as present, and the offset is left out, so a change
// to either needs a check of its own.
std::string bound_text(const BoundWindow& bound) {
  std::string text = "op " + std::to_string(static_cast<int>(bound.operation)) + " operands";
  for (const std::uint64_t id : bound.operands) text += " " + std::to_string(id);
  text += " groups";
  for (const std::uint64_t id : bound.groups) text += " " + std::to_string(id);
  text += " order";
  for (const WindowOrderBinding& term : bound.order) {
    text += " " + std::to_string(term.id) + (term.descending ? "d" : "a");
  }
  if (bound.filter) text += " filter";
  return text;
}

struct WindowCase {
  const char* name;
  std::string window;
  std::string bound;  // empty when reported
  std::vector<std::string> findings;
};

TEST(BindWindow, ShapesNamesAndBaselineTypes) {
  const std::string at = "columns.X.derivation";
  // In the eligible order case ADT is both date and reference, hence operands 2 2 4, and it is
  // dropped from the order, which leaves USUBJID as 0a. Problems are gathered rather than stopping
  // at the first: offset 0 and the missing order are both reported. The type a reference must have
  // follows the date operand, so datetime against date expects "date".
  const std::vector<WindowCase> cases = {
      {"a rank over a group, ordered",
       "{rank: {window: {group_by: [USUBJID], order_by: [{variable: AVAL, direction: desc}], "
       "filter: 'AVAL > 0'}}}",
       "op 1 operands groups 0 order 4d filter",
       {}},
      {"a baseline with its eligible order",
       "{baseline_flag: {date: ADT, reference: ADT, source: AVAL, window: {group_by: [PARAMCD], "
       "order_by: [ADT, USUBJID]}}}",
       "op 5 operands 2 2 4 groups 1 order 0a",
       {}},
      {"offset 0 and no order",
       "{row_value: {source: AVAL, offset: 0, window: {group_by: [USUBJID]}}}",
       "",
       {"Window(ZeroOffset { path: \"" + at + ".row_value.offset\" })",
        "Window(Order { path: \"" + at + ".row_value.window\", operation: \"row_value\" })"}},
      {"repeated groups at their later positions only",
       "{row_number: {window: {group_by: [USUBJID, PARAMCD, USUBJID, USUBJID], order_by: [ADT]}}}",
       "",
       {"Window(RepeatedGroup { path: \"" + at +
            ".row_number.window.group_by[2]\", identifier: \"USUBJID\" })",
        "Window(RepeatedGroup { path: \"" + at +
            ".row_number.window.group_by[3]\", identifier: \"USUBJID\" })"}},
      {"a baseline whose reference is a datetime against a date",
       "{baseline_flag: {date: ADT, reference: TRTSDT, source: AVAL, window: {order_by: [ADT]}}}",
       "",
       {"Scalar {\"context\":{\"actual\":\"datetime\",\"expected\":\"date\",\"operation\":"
        "\"baseline_flag\",\"source\":\"TRTSDT\"},\"kind\":\"WindowBaselineInputType\","
        "\"spec_paths\":[\"" + at + ".baseline_flag.reference\"]}"}},
      {"a baseline whose date is text",
       "{baseline_flag: {date: USUBJID, reference: ADT, source: AVAL, window: {order_by: "
       "[USUBJID]}}}",
       "",
       {"Scalar {\"context\":{\"actual\":\"str\",\"expected\":\"date or datetime\","
        "\"operation\":\"baseline_flag\",\"source\":\"USUBJID\"},\"kind\":"
        "\"WindowBaselineInputType\",\"spec_paths\":[\"" + at + ".baseline_flag.date\"]}"}},
      {"a filter reading a name it may not read",
       "{rank: {window: {order_by: [AVAL], filter: 'LATE > 0'}}}",
       "",
       {"OutputReference { path: \"" + at +
        ".rank.window.filter\", name: \"LATE\", row: None, finding: UnknownField }"}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared ahead of the scope, so the tree outlives the scope built over it. Builder and scope
    // are new for each case, which keeps findings from carrying over.
    const WindowSpec spec(c.window);
    BindingContextBuilder builder;
    declare_columns(builder);
    binder::DerivationBindingContext scope = builder.column_scope(spec.spec.tree);
    auto outcome = bind_window(spec.lower(), scope);
    // There is a value even when findings were reported; the variant inside tells the two results
    // apart.
    ASSERT_TRUE(outcome.has_value());
    if (c.bound.empty()) {
      EXPECT_TRUE(std::holds_alternative<WindowReported>(*outcome));
    } else {
      ASSERT_TRUE(std::holds_alternative<BoundWindow>(*outcome));
      EXPECT_EQ(bound_text(std::get<BoundWindow>(*outcome)), c.bound);
    }
    // Also compared for windows that bind, where the expected list is empty: a bound window must
    // leave no finding behind.
    EXPECT_EQ(finding_details(scope.findings), c.findings);
  }
}

// An offset that does not read saturates; binding keeps either extreme as
// written and never turns it around.
TEST(BindWindow, OffsetExtremesBindUnchanged) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmallest = std::numeric_limits<std::int64_t>::min();
  // The smallest value has no positive counterpart in 64 bits, so code that negated the offset
  // would overflow on the last two.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"99999999999999999999", kLargest},
      {"-99999999999999999999", kSmallest},
      {"-9223372036854775808", kSmallest},
  };
  for (const auto& [text, offset] : cases) {
    SCOPED_TRACE(text);
    // The order is needed because a row_value without one is reported instead of bound.
    const WindowSpec spec("{row_value: {source: AVAL, offset: " + text +
                          ", window: {order_by: [ADT]}}}");
    BindingContextBuilder builder;
    declare_columns(builder);
    binder::DerivationBindingContext scope = builder.column_scope(spec.spec.tree);
    auto outcome = bind_window(spec.lower(), scope);
    ASSERT_TRUE(outcome.has_value());
    ASSERT_TRUE(std::holds_alternative<BoundWindow>(*outcome));
    EXPECT_EQ(std::get<BoundWindow>(*outcome).offset, offset);
    EXPECT_TRUE(scope.findings.empty());
  }
}

}  // namespace
}  // namespace quelt
