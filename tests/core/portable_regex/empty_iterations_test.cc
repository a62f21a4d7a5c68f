#include "core/portable_regex/empty_iterations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_text.h"
#include "core/portable_regex/portable_regex_parser.h"

namespace quelt {
namespace {

struct RewriteCase {
  std::string pattern;
  std::string engine;
  std::vector<std::uint64_t> groups;
};

EnginePattern rewrite(const std::string& pattern) {
  const auto parsed = parse_portable_pattern(pattern);
  EXPECT_TRUE(parsed.has_value()) << pattern;
  if (!parsed) return {};
  const auto rewritten = exclude_empty_iterations(parsed->engine);
  EXPECT_TRUE(rewritten.has_value()) << pattern;
  return rewritten ? *rewritten : EnginePattern{};
}

// The optional iterations take the body's non-empty paths in their order:
// "(?:|a|)(?:b|)" prefers "b" (after its empty start) to "a" and to "ab".
TEST(PortableRegexEmptyIterations, RepeatsOnlyNonEmptyPathsBeyondTheRequiredIterations) {
  const std::vector<RewriteCase> cases = {
      {"(?:|[a-z])+", "(?:|[\\x{61}-\\x{7A}])[\\x{61}-\\x{7A}]{0,}", {}},
      {"(?:a|){2,3}?", "(?:a|){2}a{0,1}?", {}},
      {"(?:a*?)+", "a{0,}?(?:a{1,}?){0,}", {}},
      {"x(?:(?:|a|)(?:b|))+", "x(?:|a|)(?:b|)(?:b|a(?:b|)){0,}", {}},
      // Assertions and other empty paths are never an optional iteration.
      {"(?:\\b|a|$)*", "a{0,}", {}},
      {"(?:\\b)*c", "c", {}},
      // A group is written once per place it can match in; one that could
      // only match in an empty optional iteration is not written at all.
      {"(a|)+", "(a|)(a){0,}", {1, 1}},
      {"((a*)b?)*c", "((a{1,})b{0,1}|()b){0,}c", {1, 2, 2}},
      {"(\\b)?(x)", "(x)", {2}},
      // Nothing else changes.
      {"a*(?:ab)+(x?){2}", "a{0,}(?:ab){1,}(x{0,1}){2}", {1}},
      {"(?:a|b+)+?", "(?:a|b{1,}){1,}?", {}},
  };
  for (const auto& c : cases) {
    const EnginePattern engine = rewrite(c.pattern);
    EXPECT_EQ(engine.text, c.engine) << "pattern " << c.pattern;
    EXPECT_EQ(engine.pattern_groups, c.groups) << "pattern " << c.pattern;
  }
}

// Bodies whose paths alternate between empty ones with different assertions
// and non-empty ones split into a number of parts that multiplies with each
// iteration of an exact count; past the growth allowance the pattern is
// refused as too large.
TEST(PortableRegexEmptyIterations, RefusesRewritesThatGrowBeyondTheAllowance) {
  EXPECT_EQ(testing::compile_outcome("(?:(?:\\b|a|^|b|$|c){6})*"), "ok");
  EXPECT_EQ(testing::compile_outcome("(?:(?:\\b|a|^|b|$|c){12})*"), "limit regex_size 10485760");
  // A body with one empty path that asserts nothing grows linearly.
  EXPECT_EQ(testing::compile_outcome("(?:(?:a|){1000})*"), "ok");
}

}  // namespace
}  // namespace quelt
